// The null flags of a column being built: one bit per row, 64 to a word, so
// that adding a row costs a shift and an or. The word being filled stays
// out of the vector until it is full, so a row touches the vector only once
// in 64. Turned into the column's NullMask once, at the end.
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
            words_.reserve(rows / 64);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }

    void push(bool is_null) {
        filling_ |= static_cast<std::uint64_t>(is_null) << (size_ % 64);
        if (++size_ % 64 == 0) {
            words_.push_back(filling_);
            filling_ = 0;
        }
    }

    void set(std::size_t row, bool is_null) {
        std::uint64_t& word = row / 64 < words_.size() ? words_[row / 64] : filling_;
        const std::uint64_t bit = std::uint64_t{1} << (row % 64);
        if (is_null) {
            word |= bit;
        } else {
            word &= ~bit;
        }
    }

    NullMask to_mask() const {
        NullMask mask(size_, false);
        mark_nulls(mask, 0);
        return mask;
    }

    // Sets mask[first_row + row] for every null row.
    void mark_nulls(NullMask& mask, std::size_t first_row) const {
        for (std::size_t word_idx = 0; word_idx <= words_.size(); ++word_idx) {
            const std::size_t word_start = first_row + word_idx * 64;
            std::uint64_t word = word_idx < words_.size() ? words_[word_idx] : filling_;
            for (; word != 0; word &= word - 1) {
                mask[word_start + static_cast<std::size_t>(__builtin_ctzll(word))] = true;
            }
        }
    }

private:
    std::vector<std::uint64_t> words_;  // the full words
    std::uint64_t filling_ = 0;         // rows from words_.size() * 64 on
    std::size_t size_ = 0;
};

}  // namespace prelk
