// A growing byte buffer for field texts. Appends are inline; growth goes
// through realloc, which can extend a large block in place instead of
// copying it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace prelk {

class TextArena {
public:
    TextArena() = default;
    ~TextArena() { std::free(data_); }
    TextArena(TextArena&& other) noexcept
        : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    TextArena& operator=(TextArena&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            other.data_ = nullptr;
            other.size_ = other.capacity_ = 0;
        }
        return *this;
    }
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Room for `count` more bytes; returns where they go. Callers then
    // write them and call commit(count).
    char* reserve_tail(std::size_t count) {
        if (capacity_ - size_ < count) grow(count);
        return data_ + size_;
    }
    void commit(std::size_t count) { size_ += count; }

    void append(const char* bytes, std::size_t count) {
        if (count == 0) return;
        std::memcpy(reserve_tail(count), bytes, count);
        size_ += count;
    }

private:
    void grow(std::size_t count) {
        std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_ * 2;
        while (capacity - size_ < count) capacity *= 2;
        void* grown = std::realloc(data_, capacity);
        if (grown == nullptr) throw std::bad_alloc();
        data_ = static_cast<char*>(grown);
        capacity_ = capacity;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace prelk
