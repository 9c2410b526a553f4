// The texts of a STRING column while it is read, laid out as PackedStrings
// lays them out and handed over as one when the column is built. Appending
// a text of up to 16 bytes costs a few moves instead of a library call: the
// byte buffer holds room beyond the bytes in use, zeroed a step at a time
// just before texts are copied over it, while the step is in cache.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/huge_pages.h"
#include "core/packed_strings.h"

namespace prelk {

class PackedStringsBuilder {
public:
    std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    bool empty() const { return size() == 0; }
    std::size_t byte_count() const { return used_; }

    // The text of `row`, which must be below size(); valid until the next append.
    std::string_view operator[](std::size_t row) const {
        const auto begin = static_cast<std::size_t>(offsets_[row]);
        const auto end = static_cast<std::size_t>(offsets_[row + 1]);
        return std::string_view(bytes_.data() + begin, end - begin);
    }

    // Room for `rows` more rows holding `bytes` more bytes in all.
    void reserve(std::size_t rows, std::size_t bytes) {
        if (!offsets_.is_borrowed()) {
            reserve_in_huge_pages(offsets_, offsets_.size() + rows + (offsets_.empty() ? 1 : 0));
        }
        if (!bytes_.is_borrowed()) reserve_in_huge_pages(bytes_, used_ + bytes);
    }

    // Writes the offsets (the first 0, then each row's end) into
    // `offset_slots` slots at `offsets_room` and the bytes into `byte_room`
    // bytes at `bytes_room`, both another buffer's, in place. Before the
    // first row. Texts that outgrow the room move to the builder's own.
    void write_into(std::int64_t* offsets_room, std::size_t offset_slots, char* bytes_room, std::size_t byte_room) {
        offsets_ = TextOffsets::borrow(offsets_room, offset_slots);
        bytes_ = TextBytes::borrow(bytes_room, byte_room);
    }

    // Whether every text so far is in the room given to write_into.
    bool in_room() const { return offsets_.is_borrowed() && bytes_.is_borrowed(); }

    // A row is added whole or not at all.
    void push_back(std::string_view text) {
        if (offsets_.empty()) offsets_.push_back(0);
        if (bytes_.size() - used_ < text.size()) make_room(text.size());
        const std::size_t end = used_ + text.size();
        offsets_.push_back(static_cast<std::int64_t>(end));
        copy_text(bytes_.data() + used_, text.data(), text.size());
        used_ = end;
    }

    // The texts as a column holds them; leaves the builder empty.
    PackedStrings finish() {
        if (offsets_.empty()) return PackedStrings();
        // A column owns its storage: texts written into another buffer's
        // room are copied out.
        if (offsets_.is_borrowed()) offsets_ = TextOffsets(std::as_const(offsets_));
        if (bytes_.is_borrowed()) {
            bytes_.resize(used_);
            bytes_ = TextBytes(std::as_const(bytes_));
        }
        bytes_.resize(used_);
        PackedStrings texts = PackedStrings::from_layout(std::move(offsets_), std::move(bytes_));
        *this = PackedStringsBuilder();
        return texts;
    }

private:
    // Room grows with the bytes in use, so a small column stays small, and
    // a step at most this large, so it is still in cache when written.
    static constexpr std::size_t LARGEST_ROOM_STEP = std::size_t{64} << 10;
    static constexpr std::size_t SMALLEST_ROOM_STEP = 64;

    void make_room(std::size_t bytes) {
        std::size_t step = std::clamp(used_, SMALLEST_ROOM_STEP, LARGEST_ROOM_STEP);
        // Within reserved room that holds the text, a step never makes the
        // buffer move to a larger one.
        const std::size_t spare = bytes_.capacity() - used_;
        if (spare >= bytes) step = std::min(step, spare);
        bytes_.resize(used_ + std::max(bytes, step));
    }

    // Copies `count` bytes touching no byte outside [from, from + count) or
    // [to, to + count): two overlapping moves cover any count up to 16.
    static void copy_text(char* to, const char* from, std::size_t count) {
        if (count > 16) {
            std::memcpy(to, from, count);
        } else if (count >= 8) {
            copy_overlapping<std::uint64_t>(to, from, count);
        } else if (count >= 4) {
            copy_overlapping<std::uint32_t>(to, from, count);
        } else if (count != 0) {
            to[0] = from[0];
            to[count / 2] = from[count / 2];
            to[count - 1] = from[count - 1];
        }
    }

    template <typename Word>
    static void copy_overlapping(char* to, const char* from, std::size_t count) {
        Word first = 0;
        Word last = 0;
        std::memcpy(&first, from, sizeof first);
        std::memcpy(&last, from + count - sizeof last, sizeof last);
        std::memcpy(to, &first, sizeof first);
        std::memcpy(to + count - sizeof last, &last, sizeof last);
    }

    TextOffsets offsets_;  // none until the first row, then size() + 1
    TextBytes bytes_;            // the texts, then zeroed room
    std::size_t used_ = 0;               // bytes holding texts
};

}  // namespace prelk
