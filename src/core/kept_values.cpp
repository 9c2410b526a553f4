/*
 * Moves the 8-byte values chosen by a 64-bit mask to the front of the output, in row order. The
 * portable version walks the set bits one by one; the AVX2 version takes four mask bits at a time
 * and looks up a lane order in a table built at compile time.
 */
#include "core/kept_values.h"

#include <cstring>

#if defined(PRELK_HAS_AVX2_PACK)
#include <immintrin.h>
#endif

namespace prelk {

std::size_t pack_kept_values_portable(const void* values, std::uint64_t keep, void* out) {
    const auto* from = static_cast<const char*>(values);
    auto* to = static_cast<char*>(out);
    std::size_t count = 0;
    // Clearing the lowest set bit moves on to the next kept row: keep = 0b1010 copies row 1 to
    // slot 0, then row 3 to slot 1.
    for (; keep != 0; keep &= keep - 1, ++count) {
        std::memcpy(to + count * 8, from + static_cast<std::size_t>(__builtin_ctzll(keep)) * 8, 8);
    }
    return count;
}

#if defined(PRELK_HAS_AVX2_PACK)

namespace {

// For each choice of four rows (bit k: row k kept), the 32-bit lanes that
// move the kept 64-bit values to the front, in order.
struct PackLanes {
    // The aligned load of a table row needs this 32-byte alignment.
    alignas(32) std::uint32_t lanes[16][8];
};

constexpr PackLanes make_pack_lanes() {
    PackLanes table{};
    for (unsigned choice = 0; choice < 16; ++choice) {
        unsigned to = 0;
        for (unsigned row = 0; row < 4; ++row) {
            if ((choice >> row & 1) == 0) continue;
            // A 64-bit value is two 32-bit lanes: choice 0b1010 gives lanes 2, 3, 6, 7, and the
            // remaining zeros only fill scratch slots.
            table.lanes[choice][2 * to] = 2 * row;
            table.lanes[choice][2 * to + 1] = 2 * row + 1;
            ++to;
        }
    }
    return table;
}

constexpr PackLanes kPackLanes = make_pack_lanes();

}  // namespace

__attribute__((target("avx2,popcnt"))) std::size_t pack_kept_values_avx2(const void* values, std::uint64_t keep,
                                                                          void* out) {
    const auto* from = static_cast<const char*>(values);
    auto* to = static_cast<char*>(out);
    std::size_t count = 0;
    for (unsigned group = 0; group < 16; ++group, keep >>= 4) {
        const auto choice = static_cast<unsigned>(keep & 0xF);
        const __m256i four = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + group * 32));
        const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPackLanes.lanes[choice]));
        // Stores four values whatever the choice; the next store starts at the new count and
        // overwrites the scratch. As count is at most 4 * group, no store passes value 64.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + count * 8), _mm256_permutevar8x32_epi32(four, lanes));
        count += static_cast<std::size_t>(__builtin_popcount(choice));
    }
    return count;
}

#endif

}  // namespace prelk
