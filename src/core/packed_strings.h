// The texts of a STRING column, packed: every text's bytes one after another
// in one buffer, and one 64-bit offset per row boundary, so text `row` is
// bytes [offsets[row], offsets[row + 1]). A cell costs its bytes plus 8, with
// no object or heap block of its own, and the layout is the one columnar
// interchange formats call "large string", so it can be handed on as it is.
//
// Texts are bytes: any value, NUL and bytes above 127 included, is kept as is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/huge_pages.h"
#include "core/value_buffer.h"

namespace prelk {

// A text column's row boundaries and bytes.
using TextOffsets = ValueBuffer<std::int64_t>;
using TextBytes = ValueBuffer<char>;

class PackedStrings {
public:
    PackedStrings() = default;

    // Rows held. The offsets stay unallocated until the first row, so an
    // empty column costs nothing.
    std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    bool empty() const { return size() == 0; }

    // The text of `row`, unchecked: `row` must be below size(). The view is
    // valid until the next append.
    std::string_view operator[](std::size_t row) const {
        const auto begin = static_cast<std::size_t>(offsets_[row]);
        const auto end = static_cast<std::size_t>(offsets_[row + 1]);
        return std::string_view(bytes_.data() + begin, end - begin);
    }

    void push_back(std::string_view text) {
        start_offsets();
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        push_boundary();
    }

    void push_empty() {
        start_offsets();
        push_boundary();
    }

    // Removes the last row; only for undoing an append that failed midway.
    void pop_back_unchecked() {
        offsets_.pop_back();
        bytes_.resize(static_cast<std::size_t>(offsets_.back()));
        if (offsets_.size() == 1) offsets_.clear();
    }

    // Room for `rows` more rows holding `bytes` more bytes in all.
    void reserve(std::size_t rows, std::size_t bytes) {
        reserve_in_huge_pages(offsets_, offsets_.size() + rows + (offsets_.empty() ? 1 : 0));
        reserve_in_huge_pages(bytes_, bytes_.size() + bytes);
    }

    // Gives back room far beyond what is held.
    void shrink_to_fit() {
        offsets_.shrink_to_fit();
        bytes_.shrink_to_fit();
    }

    // Appends `text` and returns where its bytes now stand, so the caller can
    // rewrite them in place (same length) before the next append.
    char* push_back_for_rewrite(std::string_view text) {
        const std::size_t begin = bytes_.size();
        push_back(text);
        return bytes_.data() + begin;
    }

    // Takes over a layout built elsewhere, as the raw accessors below show
    // it: no offsets for no rows, else rows + 1 of them, the first 0, never
    // decreasing, the last the number of bytes. Throws std::logic_error
    // when the ends do not fit, so a mistake cannot read out of bounds.
    static PackedStrings from_layout(TextOffsets offsets, TextBytes bytes) {
        // Read through const: the writable accessors would copy adopted memory.
        const TextOffsets& ends = offsets;
        const bool fits = ends.empty() ? bytes.empty()
                                       : ends.front() == 0 &&
                                             ends.back() == static_cast<std::int64_t>(bytes.size());
        if (!fits) throw std::logic_error("Packed text layout does not match its bytes");
        PackedStrings texts;
        texts.offsets_ = std::move(offsets);
        texts.bytes_ = std::move(bytes);
        return texts;
    }

    const TextOffsets& offsets() const { return offsets_; }
    bool holds_adopted_memory() const { return offsets_.is_adopted() || bytes_.is_adopted(); }

    // The raw layout: size() + 1 offsets (none while empty) and the bytes.
    const std::int64_t* offsets_data() const { return offsets_.data(); }
    const char* bytes_data() const { return bytes_.data(); }
    std::size_t byte_count() const { return bytes_.size(); }

    std::size_t offsets_capacity() const { return offsets_.capacity(); }
    std::size_t bytes_capacity() const { return bytes_.capacity(); }

    friend bool operator==(const PackedStrings& left, const PackedStrings& right) {
        return left.size() == right.size() && left.bytes_ == right.bytes_ &&
               (left.empty() || left.offsets_ == right.offsets_);
    }
    friend bool operator!=(const PackedStrings& left, const PackedStrings& right) {
        return !(left == right);
    }

private:
    void start_offsets() {
        if (offsets_.empty()) offsets_.push_back(0);
    }

    // The bytes are already in; if the offset cannot be added, they are
    // taken out again, so a row is either whole or absent.
    void push_boundary() {
        try {
            offsets_.push_back(static_cast<std::int64_t>(bytes_.size()));
        } catch (...) {
            bytes_.resize(static_cast<std::size_t>(offsets_.back()));
            if (offsets_.size() == 1) offsets_.clear();
            throw;
        }
    }

    TextOffsets offsets_;
    TextBytes bytes_;
};

}  // namespace prelk
