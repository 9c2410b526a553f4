// The field texts of one column, in row order. Each text stands behind its
// length as a base-128 varint: rows are only ever walked in order, and a
// short field costs one byte more than its text. The bytes live in chunks
// that never move, so growing never copies what is stored, and consume()
// frees every chunk it has passed: a column's texts and the strings made from
// them are never both whole in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace prelk {

class FieldTexts {
public:
    FieldTexts() = default;
    FieldTexts(FieldTexts&& other) noexcept { take(other); }
    FieldTexts& operator=(FieldTexts&& other) noexcept {
        if (this != &other) take(other);
        return *this;
    }

    std::size_t size() const { return count_; }

    void append(std::string_view text) {
        if (room_ < text.size() + MAX_VARINT_BYTES) add_chunk(text.size() + MAX_VARINT_BYTES);
        char* out = tail_;
        std::size_t length = text.size();
        while (length >= 0x80) {
            *out++ = static_cast<char>((length & 0x7F) | 0x80);
            length >>= 7;
        }
        *out++ = static_cast<char>(length);
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        out += text.size();
        const auto written = static_cast<std::size_t>(out - tail_);
        tail_ = out;
        room_ -= written;
        chunks_.back().used += written;
        ++count_;
    }

    // Calls visit(std::string_view) for every text in order, then leaves the
    // list empty. Each chunk is freed once its texts were visited.
    template <typename Visit>
    void consume(Visit visit) {
        for (Chunk& chunk : chunks_) {
            const char* pos = chunk.bytes.get();
            const char* const end = pos + chunk.used;
            while (pos < end) {
                std::size_t length = 0;
                for (unsigned shift = 0;; shift += 7) {
                    const auto byte = static_cast<unsigned char>(*pos++);
                    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
                    if (byte < 0x80) break;
                }
                visit(std::string_view(pos, length));
                pos += length;
            }
            chunk.bytes.reset();
        }
        *this = FieldTexts();
    }

private:
    static constexpr std::size_t MAX_VARINT_BYTES = 10;  // a 64-bit length
    // Chunks start small, for files of many short columns, and double up to
    // a size where one more allocation per chunk no longer matters.
    static constexpr std::size_t FIRST_CHUNK_BYTES = 256;
    static constexpr std::size_t LARGEST_CHUNK_BYTES = std::size_t{1} << 20;

    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t used = 0;
    };

    // Takes the texts of `other`, which is left empty.
    void take(FieldTexts& other) {
        chunks_ = std::move(other.chunks_);
        tail_ = other.tail_;
        room_ = other.room_;
        count_ = other.count_;
        next_chunk_bytes_ = other.next_chunk_bytes_;
        other.chunks_.clear();
        other.tail_ = nullptr;
        other.room_ = 0;
        other.count_ = 0;
        other.next_chunk_bytes_ = FIRST_CHUNK_BYTES;
    }

    void add_chunk(std::size_t at_least) {
        const std::size_t capacity = std::max(next_chunk_bytes_, at_least);
        next_chunk_bytes_ = std::min(next_chunk_bytes_ * 2, LARGEST_CHUNK_BYTES);
        chunks_.push_back(Chunk{std::unique_ptr<char[]>(new char[capacity]), 0});
        tail_ = chunks_.back().bytes.get();
        room_ = capacity;
    }

    std::vector<Chunk> chunks_;
    char* tail_ = nullptr;      // where the next text goes, in the last chunk
    std::size_t room_ = 0;      // free bytes behind tail_
    std::size_t count_ = 0;
    std::size_t next_chunk_bytes_ = FIRST_CHUNK_BYTES;
};

}  // namespace prelk
