// The null flags of a column being built: one bit per row, 64 to a word.
// Words are added only as far as the last null row, so a row that is not
// null costs one count and nothing else. Turned into the column's NullMask
// once, at the end.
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
        if (is_null) mark(size_);
        ++size_;
    }

    void set(std::size_t row, bool is_null) {
        if (is_null) {
            mark(row);
        } else if (row / 64 < words_.size()) {
            words_[row / 64] &= ~(std::uint64_t{1} << (row % 64));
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
            const std::size_t word_start = first_row + word_idx * 64;
            for (std::uint64_t word = words_[word_idx]; word != 0; word &= word - 1) {
                mask[word_start + static_cast<std::size_t>(__builtin_ctzll(word))] = true;
            }
        }
    }

private:
    void mark(std::size_t row) {
        if (row / 64 >= words_.size()) words_.resize(row / 64 + 1);
        words_[row / 64] |= std::uint64_t{1} << (row % 64);
    }

    std::vector<std::uint64_t> words_;  // up to the word of the last null row
    std::size_t size_ = 0;
};

}  // namespace prelk
