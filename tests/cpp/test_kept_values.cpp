/*
 * Checks the routines that pack 64 values down to those whose bit is set in a keep word, against a
 * plain bit-by-bit loop. Bit r stands for values[r], and the result keeps row order. The same
 * words go to the portable version and, where it is built and can run, to the AVX2 one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/kept_values.h"

using namespace prelk;

// Both packings give the kept values in order, and their count; the
// four-row one may write scratch past them, but never past 64 values.
TEST(KeptValues, PortableAndFourRowPackingsAgree) {
    std::mt19937_64 random(5);
    // Fixed edge words come first: nothing kept, everything, just row 0, just row 63, alternate
    // rows, runs of four, and all but the two end rows (62 values).
    std::vector<std::uint64_t> keeps = {0, ~0ULL, 1, 0x8000000000000000ULL, 0x5555555555555555ULL,
                                        0xF0F0F0F0F0F0F0F0ULL, 0x7FFFFFFFFFFFFFFEULL};
    for (int draw = 0; draw < 2000; ++draw) keeps.push_back(draw % 2 ? random() : random() | random());
    std::vector<std::uint64_t> values(64);
    for (auto& value : values) value = random();
    for (const std::uint64_t keep : keeps) {
        std::vector<std::uint64_t> expected;
        for (unsigned row = 0; row < 64; ++row) {
            if ((keep >> row) & 1) expected.push_back(values[row]);
        }
        std::vector<std::uint64_t> portable(64, 0);
        ASSERT_EQ(pack_kept_values_portable(values.data(), keep, portable.data()), expected.size()) << std::hex << keep;
        // The buffer has room for 64 values, so it is cut to the kept count before comparing; what
        // lies past the count is not part of the result.
        portable.resize(expected.size());
        ASSERT_EQ(portable, expected) << std::hex << keep;
#if defined(PRELK_HAS_AVX2_PACK)
        if (has_avx2_pack()) {
            // One guard value after the 64 it may write.
            std::vector<std::uint64_t> by_fours(65, 0);
            by_fours[64] = 0x600D;
            ASSERT_EQ(pack_kept_values_avx2(values.data(), keep, by_fours.data()), expected.size()) << std::hex << keep;
            EXPECT_EQ(by_fours[64], 0x600DU) << std::hex << keep;
            by_fours.resize(expected.size());
            ASSERT_EQ(by_fours, expected) << std::hex << keep;
        }
#endif
    }
}
