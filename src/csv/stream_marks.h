// What a stream's first read gave, kept small enough to compare a second
// read with it byte for byte: a running hash, with its value at every
// MARK_SPAN bytes and where the first read stopped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/byte_hash.h"

namespace prelk {

constexpr std::size_t MARK_SPAN = std::size_t{1} << 20;

struct FirstRead {
    std::vector<std::uint64_t> marks;  // the hash of the first k * MARK_SPAN bytes
    std::uint64_t size = 0;            // the bytes read
    std::uint64_t hash = 0;            // their hash
    bool reached_end = false;
};

// Adds bytes to `hash`, calling at_mark(mark index, hash value) wherever
// the bytes hashed reach a multiple of MARK_SPAN.
template <typename AtMark>
void add_marked(ByteHash& hash, const char* data, std::size_t count, const AtMark& at_mark) {
    while (count > 0) {
        const std::uint64_t to_mark = MARK_SPAN - hash.size() % MARK_SPAN;
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, to_mark));
        hash.add(data, taken);
        data += taken;
        count -= taken;
        if (hash.size() % MARK_SPAN == 0) at_mark(static_cast<std::size_t>(hash.size() / MARK_SPAN) - 1, hash.value());
    }
}

// Records a first read as its bytes go by.
class FirstReadRecorder {
public:
    void add(const char* data, std::size_t count) {
        add_marked(hash_, data, count, [this](std::size_t, std::uint64_t value) { read_.marks.push_back(value); });
        read_.size = hash_.size();
        read_.hash = hash_.value();
    }
    void end() { read_.reached_end = true; }
    const FirstRead& read() const { return read_; }

private:
    ByteHash hash_;
    FirstRead read_;
};

}  // namespace prelk
