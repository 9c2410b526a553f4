// Arrow bitmaps (LSB-first bytes, any starting bit) moved 64 bits at a time
// into words, and words appended to a BitVector at any length: the
// validity and bool values of an import cost a few instructions per 64 rows
// instead of a branch per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/mask_words.h"

namespace prelk::arrow {

// Bits [first_bit, first_bit + count) of `bitmap` as words, row r at bit
// r % 64 of word r / 64; bits past `count` in the last word are 0. Reads no
// byte past the one holding bit first_bit + count - 1.
inline std::vector<std::uint64_t> gather_bits(const void* bitmap, std::int64_t first_bit,
                                              std::int64_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(bitmap);
    const auto word_count = static_cast<std::size_t>((count + 63) / 64);
    std::vector<std::uint64_t> words(word_count, 0);
    const std::int64_t end_byte = (first_bit + count + 7) / 8;
    for (std::size_t word_idx = 0; word_idx < word_count; ++word_idx) {
        const std::int64_t bit = first_bit + static_cast<std::int64_t>(word_idx) * 64;
        const std::int64_t byte = bit / 8;
        const int shift = static_cast<int>(bit % 8);
        std::uint8_t window[16] = {};
        const std::int64_t available = end_byte - byte < 9 ? end_byte - byte : 9;
        std::memcpy(window, bytes + byte, static_cast<std::size_t>(available));
        std::uint64_t low, high;
        std::memcpy(&low, window, 8);
        std::memcpy(&high, window + 8, 8);
        words[word_idx] = shift == 0 ? low : (low >> shift) | (high << (64 - shift));
    }
    if (count % 64 != 0) words.back() &= (std::uint64_t{1} << (count % 64)) - 1;
    return words;
}

// Appends `count` bits to `out`, taken from `words` (bits past `count` in
// the last word are ignored), inverted when `invert` is set.
inline void append_bits(BitVector& out, const std::vector<std::uint64_t>& words,
                        std::size_t count, bool invert) {
    const std::size_t start = out.size();
    out.resize(start + count, false);
    if (count == 0) return;
    std::uint64_t* target = mask_words(out);
    const std::size_t target_words = mask_word_count(out.size());
    const std::size_t word_count = (count + 63) / 64;
    const unsigned shift = static_cast<unsigned>(start % 64);
    for (std::size_t word_idx = 0; word_idx < word_count; ++word_idx) {
        std::uint64_t bits = invert ? ~words[word_idx] : words[word_idx];
        if (word_idx + 1 == word_count) bits &= last_word_bits(count);
        const std::size_t at = start / 64 + word_idx;
        target[at] |= bits << shift;
        if (shift != 0 && at + 1 < target_words) target[at + 1] |= bits >> (64 - shift);
    }
}

}  // namespace prelk::arrow
