// Packing the chosen bits of a word together (the rows kept by a selection,
// from a mask or a bool column): bit k of `keep` chooses bit k of `bits`,
// and the chosen ones come out in order from bit 0, the rest zero.
#pragma once

#include <cstdint>

namespace prelk {

// One chosen bit at a time: any processor.
inline std::uint64_t extract_bits_portable(std::uint64_t bits, std::uint64_t keep) {
    std::uint64_t packed = 0;
    for (unsigned out = 0; keep != 0; keep &= keep - 1, ++out) {
        packed |= ((bits >> __builtin_ctzll(keep)) & 1) << out;
    }
    return packed;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define PRELK_HAS_BMI2_EXTRACT 1

// One instruction (BMI2's PEXT). Only where has_fast_bit_extract() says so.
__attribute__((target("bmi2"))) inline std::uint64_t extract_bits_bmi2(std::uint64_t bits, std::uint64_t keep) {
    return __builtin_ia32_pext_di(bits, keep);
}

// True where PEXT exists and is fast: not on the first two Zen generations,
// which run it in microcode, slower than the portable loop.
inline bool has_fast_bit_extract() {
    static const bool fast =
        __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2");
    return fast;
}
#endif

}  // namespace prelk
