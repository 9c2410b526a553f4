// A NullMask (or any BitVector, such as BOOL storage) read and
// written 64 rows at a time: row `row` is bit row % 64 of word row / 64, the
// lowest bit first. Operations over whole masks (which rows to keep, which to
// fill, gathering rows) then cost a word per 64 rows instead of a bit proxy
// per row.
//
// libstdc++ stores std::vector<bool> as exactly such an array of unsigned
// long; the functions below hand that array out. The bits of the last word
// past size() hold anything (a vector made with `true` fills whole words):
// readers mask the last word with last_word_bits.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bit_vector.h"

#if !defined(__GLIBCXX__)
#error "mask_words.h relies on libstdc++'s std::vector<bool> layout"
#endif

namespace prelk {

static_assert(sizeof(std::_Bit_type) == sizeof(std::uint64_t),
              "std::vector<bool> words are expected to be 64 bits wide");

constexpr std::size_t kRowsPerWord = 64;

inline std::size_t mask_word_count(std::size_t rows) { return (rows + kRowsPerWord - 1) / kRowsPerWord; }

// The words of `bits`, read-only; mask_word_count(bits.size()) of them.
inline const std::uint64_t* mask_words(const BitVector& bits) {
    return reinterpret_cast<const std::uint64_t*>(bits.begin()._M_p);
}

// The same, writable, for a vector sized beforehand.
inline std::uint64_t* mask_words(BitVector& bits) {
    return reinterpret_cast<std::uint64_t*>(bits.begin()._M_p);
}

// The bits of the rows below `rows` in the last of their words: ~0 when
// `rows` fills it.
inline std::uint64_t last_word_bits(std::size_t rows) {
    const std::size_t used = rows % kRowsPerWord;
    return used == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << used) - 1;
}

inline bool mask_bit(const std::uint64_t* words, std::size_t row) {
    return (words[row / kRowsPerWord] >> (row % kRowsPerWord)) & 1;
}

// Calls visit(row) for every set bit, in ascending order, a word at a time:
// the cost follows the set bits (the null rows of a mask), not the rows.
// `visit` returns false to stop early (then this returns false too).
template <typename Visit>
bool for_each_set_bit(const BitVector& bits, const Visit& visit) {
    const std::uint64_t* words = mask_words(bits);
    const std::size_t word_count = mask_word_count(bits.size());
    for (std::size_t word_idx = 0; word_idx < word_count; ++word_idx) {
        std::uint64_t word = words[word_idx];
        if (word_idx + 1 == word_count) word &= last_word_bits(bits.size());
        for (; word != 0; word &= word - 1) {
            const std::size_t row =
                word_idx * kRowsPerWord + static_cast<std::size_t>(__builtin_ctzll(word));
            if (!visit(row)) return false;
        }
    }
    return true;
}

// True when any of the first `rows` bits is set. Reads 8 words (512 rows)
// per step so the compiler can use vector instructions: a mask without a
// set bit, the common case, costs one pass at memory speed.
inline bool any_bit_set(const BitVector& bits) {
    const std::size_t words = mask_word_count(bits.size());
    if (words == 0) return false;
    const std::uint64_t* data = mask_words(bits);
    const std::size_t full_words = words - 1;  // the last one is masked below
    std::size_t word = 0;
    for (; word + 8 <= full_words; word += 8) {
        std::uint64_t any = 0;
        for (std::size_t lane = 0; lane < 8; ++lane) any |= data[word + lane];
        if (any != 0) return true;
    }
    for (; word < full_words; ++word) {
        if (data[word] != 0) return true;
    }
    return (data[full_words] & last_word_bits(bits.size())) != 0;
}

// The set bits of a word, by halves, quarters, ...: a few instructions
// where the builtin would call a library routine (the build assumes no
// population-count instruction).
inline std::size_t bit_count(std::uint64_t word) {
    word = word - ((word >> 1) & 0x5555555555555555ULL);
    word = (word & 0x3333333333333333ULL) + ((word >> 2) & 0x3333333333333333ULL);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::size_t>((word * 0x0101010101010101ULL) >> 56);
}

// The number of set bits among the first bits.size(), a word at a time.
inline std::size_t count_set_bits(const BitVector& bits) {
    const std::size_t words = mask_word_count(bits.size());
    if (words == 0) return 0;
    const std::uint64_t* data = mask_words(bits);
    std::size_t count = 0;
    for (std::size_t word = 0; word + 1 < words; ++word) count += bit_count(data[word]);
    return count + bit_count(data[words - 1] & last_word_bits(bits.size()));
}

// Writes bits.size() bytes at `out`, 1 for a set bit and 0 for a clear one
// (numpy's bool layout), eight bits per step: each byte of a word is spread
// over eight bytes with one multiply.
inline void copy_bits_to_bytes(const BitVector& bits, std::uint8_t* out) {
    constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
    constexpr std::uint64_t kBitOfByte = 0x8040201008040201ULL;  // byte k keeps bit k
    const std::uint64_t* words = mask_words(bits);
    const std::size_t rows = bits.size();
    for (std::size_t first = 0; first < rows; first += 8) {
        const auto byte = static_cast<std::uint64_t>((words[first / kRowsPerWord] >> (first % kRowsPerWord)) & 0xFF);
        // A kept bit makes its byte non-zero; adding 0x7F then sets the
        // byte's top bit, which the shift moves down to its lowest.
        const std::uint64_t spread = ((((byte * kEachByte) & kBitOfByte) + 0x7F * kEachByte) >> 7) & kEachByte;
        std::memcpy(out + first, &spread, std::min<std::size_t>(8, rows - first));
    }
}

}  // namespace prelk
