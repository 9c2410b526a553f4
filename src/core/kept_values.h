// Packing the kept values of a word of rows together, for 8-byte values
// (int64, float64): value k of the 64 at `values` is kept when
// bit k of `keep` is set; the kept ones are written in order from `out`, and
// their number is returned.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prelk {

// One kept value at a time: any processor. Writes the kept values only, and
// reads only them.
std::size_t pack_kept_values_portable(const void* values, std::uint64_t keep, void* out);

#if defined(__x86_64__) && defined(__GNUC__)
#define PRELK_HAS_AVX2_PACK 1

// Four rows at a time with AVX2's lane permute: no branch per value. Reads
// all 64 values, and writes whole groups of four: up to 64 values at `out`,
// those past the kept ones being scratch. Only where has_avx2_pack() says so.
std::size_t pack_kept_values_avx2(const void* values, std::uint64_t keep, void* out);

inline bool has_avx2_pack() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

}  // namespace prelk
