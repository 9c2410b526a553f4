// Copying many short texts into a buffer in ascending order, the inner loop
// of gathering and rewriting packed texts. A library call per text costs
// more than the copy itself for texts of a few bytes, so a text of up to
// `Move` bytes (16 by default) goes as one fixed move of that size when both
// buffers have that many bytes left at its place: the bytes written past its
// end are overwritten by the texts that follow, or lie beyond the last one,
// in room the target owns.
#pragma once

#include <cstddef>
#include <cstring>

namespace prelk {

template <std::size_t Move = 16>
class ShortTextCopier {
public:
    ShortTextCopier(const char* source, std::size_t source_size, char* target, std::size_t target_size)
        : source_(source), source_size_(source_size), target_(target), target_size_(target_size) {}

    // Copies `length` bytes from source offset `from` to target offset `to`.
    // Targets must come in ascending order, each after the previous text.
    void copy(std::size_t from, std::size_t to, std::size_t length) const {
        if (has_room(from, to)) {
            copy_unchecked(from, to, length);
        } else if (length != 0) {
            std::memcpy(target_ + to, source_ + from, length);
        }
    }

    // Whether both buffers hold `Move` bytes from `from` and from `to`: a
    // caller that knows it for the last text of a batch may copy them all
    // with copy_unchecked.
    bool has_room(std::size_t from, std::size_t to) const {
        return from + Move <= source_size_ && to + Move <= target_size_;
    }

    // copy(), unchecked: has_room(from, to) must hold.
    void copy_unchecked(std::size_t from, std::size_t to, std::size_t length) const {
        if (length <= Move) {
            char chunk[Move];
            std::memcpy(chunk, source_ + from, Move);
            std::memcpy(target_ + to, chunk, Move);
        } else {
            std::memcpy(target_ + to, source_ + from, length);
        }
    }

private:
    const char* source_;
    std::size_t source_size_;
    char* target_;
    std::size_t target_size_;
};

}  // namespace prelk
