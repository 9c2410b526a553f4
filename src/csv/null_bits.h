// The null flags of a column being built: one bit per row, 64 to a word, so
// that adding a row costs a shift and an or. Turned into the column's
// NullMask once, at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "core/dtype.h"

namespace prelk {

class NullBits {
public:
    std::size_t size() const { return size_; }

    // Room for `rows` rows; only a hint, ignored when it cannot be had.
    void reserve(std::size_t rows) {
        try {
            words_.reserve((rows + 63) / 64);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }

    void push(bool is_null) {
        const std::size_t bit = size_ % 64;
        if (bit == 0) words_.push_back(0);
        words_.back() |= static_cast<std::uint64_t>(is_null) << bit;
        ++size_;
    }

    void set(std::size_t row, bool is_null) {
        const std::uint64_t bit = std::uint64_t{1} << (row % 64);
        if (is_null) {
            words_[row / 64] |= bit;
        } else {
            words_[row / 64] &= ~bit;
        }
    }

    NullMask to_mask() const {
        NullMask mask(size_, false);
        mark_nulls(mask, 0);
        return mask;
    }

    // Sets mask[first_row + row] for every null row.
    void mark_nulls(NullMask& mask, std::size_t first_row) const {
        for (std::size_t word_idx = 0; word_idx < words_.size(); ++word_idx) {
            for (std::uint64_t word = words_[word_idx]; word != 0; word &= word - 1) {
                mask[first_row + word_idx * 64 + static_cast<std::size_t>(__builtin_ctzll(word))] = true;
            }
        }
    }

private:
    std::vector<std::uint64_t> words_;
    std::size_t size_ = 0;
};

}  // namespace prelk
