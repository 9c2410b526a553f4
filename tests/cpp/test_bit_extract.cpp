/*
 * Checks both forms of the bit extract against a plain bit-by-bit loop, on a few edge masks and
 * 2000 seeded random draws; the processor form runs only where it is built in and the CPU reports
 * BMI2.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "core/bit_extract.h"

using namespace prelk;

TEST(BitExtract, PortableAndProcessorExtractAgree) {
    std::mt19937_64 random(7);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 0}, {~0ULL, ~0ULL}, {~0ULL, 0}, {0x8000000000000001ULL, 0x8000000000000001ULL}, {0xF0F0, 0xFF00}};
    for (int draw = 0; draw < 2000; ++draw) cases.emplace_back(random(), random() & random());
    for (const auto& [bits, keep] : cases) {
        std::uint64_t expected = 0;
        int out = 0;
        for (int bit = 0; bit < 64; ++bit) {
            // Kept bits pack downwards in order: 0xF0F0 under 0xFF00 gives 0xF0.
            if ((keep >> bit) & 1) expected |= ((bits >> bit) & 1) << out++;
        }
        ASSERT_EQ(extract_bits_portable(bits, keep), expected) << std::hex << bits << " keep " << keep;
#if defined(PRELK_HAS_BMI2_EXTRACT)
        if (__builtin_cpu_supports("bmi2")) {
            ASSERT_EQ(extract_bits_bmi2(bits, keep), expected) << std::hex << bits << " keep " << keep;
        }
#endif
    }
}
