// The storage of a column's numbers and of its packed texts: a growable
// array of trivially copyable values, like std::vector, with one addition:
// it may hold memory that another library produced ("adopted" memory), kept
// alive by a handle and released when the last buffer that uses it goes.
//
// Adopted memory is never written. Every call that could write through the
// buffer (the non-const accessors, and everything that changes the size or
// the room) first copies the values into memory of the buffer's own, with
// room for exactly the values held, as a vector's copy would have.
//
// Room grows as libstdc++'s std::vector grows its own, step for step, so a
// column's reported memory use is the same as when its storage was a vector.
// Its own memory comes from value_memory.h; so does its cost: large buffers
// may be reused from columns freed a moment before.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/value_memory.h"

namespace prelk {

template <typename T>
class ValueBuffer {
    static_assert(std::is_trivially_copyable_v<T>, "values are moved as bytes");

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;

    ValueBuffer() noexcept = default;
    explicit ValueBuffer(std::size_t count) : ValueBuffer(count, T{}) {}
    ValueBuffer(std::size_t count, const T& value) {
        allocate_exactly(count);
        std::fill_n(data_, count, value);
        size_ = count;
    }
    ValueBuffer(std::initializer_list<T> values) { append_copy(values.begin(), values.size()); }
    template <typename Iterator, typename = std::enable_if_t<!std::is_integral_v<Iterator>>>
    ValueBuffer(Iterator first, Iterator last) {
        assign(first, last);
    }
    // `count` values at `values`, which stay where they are, owned by
    // `owner`: the buffer reads them in place and drops its share of
    // `owner` when it goes. The memory is never written through the buffer.
    static ValueBuffer adopt(const T* values, std::size_t count, std::shared_ptr<const void> owner) {
        ValueBuffer adopted;
        adopted.data_ = const_cast<T*>(values);  // never written: see own()
        adopted.size_ = count;
        adopted.capacity_ = count;
        adopted.owner_ = std::move(owner);
        return adopted;
    }

    // Writes into `capacity` values of room at `room` that belong to
    // another buffer (a slice of it), in place: for a writer that fills its
    // share of one result. The room is never freed through this buffer;
    // growing past it moves the values into memory of the buffer's own.
    static ValueBuffer borrow(T* room, std::size_t capacity) {
        ValueBuffer borrowed;
        borrowed.data_ = room;
        borrowed.capacity_ = capacity;
        borrowed.borrowed_ = true;
        return borrowed;
    }
    // Takes over the room of `other`, a buffer of another value type of the
    // same size, with its values read as this type's (bytes unchanged).
    template <typename Other>
    static ValueBuffer take_room_of(ValueBuffer<Other>&& other) {
        static_assert(sizeof(Other) == sizeof(T), "values keep their slots");
        other.own();
        ValueBuffer taken;
        taken.data_ = reinterpret_cast<T*>(std::exchange(other.data_, nullptr));
        taken.size_ = std::exchange(other.size_, 0);
        taken.capacity_ = std::exchange(other.capacity_, 0);
        taken.borrowed_ = std::exchange(other.borrowed_, false);
        return taken;
    }

    // A copy is always the copy's own memory, with room for its values.
    ValueBuffer(const ValueBuffer& other) { append_copy(other.data_, other.size_); }
    ValueBuffer(ValueBuffer&& other) noexcept { take(other); }
    ValueBuffer& operator=(const ValueBuffer& other) {
        if (this != &other) assign(other.data_, other.data_ + other.size_);
        return *this;
    }
    ValueBuffer& operator=(ValueBuffer&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~ValueBuffer() { release(); }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    static constexpr std::size_t max_size() { return std::numeric_limits<std::ptrdiff_t>::max() / sizeof(T); }
    // True while the values are another library's memory.
    bool is_adopted() const { return owner_ != nullptr; }
    // True while the values are written into another buffer's room.
    bool is_borrowed() const { return borrowed_; }

    const T* data() const { return data_; }
    const T& operator[](std::size_t index) const { return data_[index]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    const T& front() const { return data_[0]; }
    const T& back() const { return data_[size_ - 1]; }

    // Writable access: adopted values are copied to own memory first.
    T* data() { return own(); }
    T& operator[](std::size_t index) { return own()[index]; }
    T* begin() { return own(); }
    T* end() { return own() + size_; }
    T& front() { return own()[0]; }
    T& back() { return own()[size_ - 1]; }

    void push_back(T value) {
        if (size_ == capacity_ || is_adopted()) grow_to(grown_capacity(1));
        data_[size_++] = value;
    }
    void emplace_back() { push_back(T{}); }
    void pop_back() {
        own();
        --size_;
    }
    void clear() {
        own();
        size_ = 0;
    }

    void reserve(std::size_t count) {
        if (count > max_size()) throw std::length_error("vector::reserve");
        if (count > capacity_) {
            grow_to(count);
        } else {
            own();
        }
    }
    void shrink_to_fit() {
        if (capacity_ != size_ && !is_adopted()) grow_to(size_);
    }

    // Keeps the first `count` values (at most size()) and gives back the
    // room past them at once, as if the buffer had been made with room for
    // exactly `count`: for a writer that sizes a result by a bound and
    // learns its size as it writes. The values may move.
    void cut_to(std::size_t count) {
        own();
        data_ = static_cast<T*>(shrink_value_bytes(data_, capacity_ * sizeof(T), count * sizeof(T)));
        size_ = count;
        capacity_ = count;
    }

    void resize(std::size_t count) { resize(count, T{}); }
    // By value: `value` may be one of this buffer's own, which growing moves.
    void resize(std::size_t count, T value) {
        if (count > size_) {
            make_room(count - size_);
            std::fill(data_ + size_, data_ + count, value);
        } else {
            own();
        }
        size_ = count;
    }

    // The same as resize(count), but the values added are left as they
    // are, for a caller that writes every one of them before any is read:
    // fresh results are then written once, not zeroed first.
    void resize_for_overwrite(std::size_t count) {
        if (count > size_) {
            make_room(count - size_);
        } else {
            own();
        }
        size_ = count;
    }

    // Appends [first, last), which must not lie inside this buffer. Only the
    // end is a valid position.
    template <typename Iterator>
    void insert(const T* position, Iterator first, Iterator last) {
        if (position != data_ + size_) throw std::logic_error("ValueBuffer inserts only at its end");
        const auto count = static_cast<std::size_t>(std::distance(first, last));
        if (count == 0) return;
        make_room(count);
        std::copy(first, last, data_ + size_);
        size_ += count;
    }

    template <typename Iterator, typename = std::enable_if_t<!std::is_integral_v<Iterator>>>
    void assign(Iterator first, Iterator last) {
        const auto count = static_cast<std::size_t>(std::distance(first, last));
        own();
        if (count > capacity_) {
            ValueBuffer fresh;
            fresh.allocate_exactly(count);
            std::copy(first, last, fresh.data_);
            fresh.size_ = count;
            *this = std::move(fresh);
            return;
        }
        std::copy(first, last, data_);
        size_ = count;
    }
    void assign(std::size_t count, T value) {
        own();
        if (count > capacity_) {
            *this = ValueBuffer(count, value);
            return;
        }
        std::fill_n(data_, count, value);
        size_ = count;
    }

    friend bool operator==(const ValueBuffer& left, const ValueBuffer& right) {
        return left.size_ == right.size_ && std::equal(left.begin(), left.end(), right.begin());
    }
    friend bool operator!=(const ValueBuffer& left, const ValueBuffer& right) { return !(left == right); }

private:
    // The room libstdc++ gives a vector that must take `extra` more values.
    std::size_t grown_capacity(std::size_t extra) const {
        if (max_size() - size_ < extra) throw std::length_error("vector::_M_realloc_append");
        const std::size_t grown = size_ + std::max(size_, extra);
        return grown < size_ || grown > max_size() ? max_size() : grown;
    }

    void make_room(std::size_t extra) {
        if (extra > capacity_ - size_) {
            grow_to(grown_capacity(extra));
        } else {
            own();
        }
    }

    // The values, writable: copied out of adopted memory first.
    T* own() {
        if (__builtin_expect(is_adopted(), 0)) grow_to(size_);
        return data_;
    }

    // Moves the values into own memory with room for `count` (at least size_).
    void grow_to(std::size_t count) {
        T* fresh = static_cast<T*>(allocate_value_bytes(count * sizeof(T)));
        if (size_ > 0) std::memcpy(fresh, data_, size_ * sizeof(T));
        release_memory_only(Reuse::GIVE_BACK);
        data_ = fresh;
        capacity_ = count;
    }

    void allocate_exactly(std::size_t count) {
        if (count > max_size()) throw std::length_error("cannot create std::vector larger than max_size()");
        if (count > 0) {
            data_ = static_cast<T*>(allocate_value_bytes(count * sizeof(T)));
            capacity_ = count;
        }
    }

    void append_copy(const T* values, std::size_t count) {
        allocate_exactly(count);
        if (count > 0) std::memcpy(data_, values, count * sizeof(T));
        size_ = count;
    }

    template <typename Other>
    friend class ValueBuffer;

    void take(ValueBuffer& other) noexcept {
        borrowed_ = std::exchange(other.borrowed_, false);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        owner_ = std::move(other.owner_);
    }

    void release_memory_only(Reuse reuse = Reuse::KEEP) noexcept {
        if (owner_ != nullptr) {
            owner_.reset();
        } else if (borrowed_) {
            borrowed_ = false;
        } else if (data_ != nullptr) {
            free_value_bytes(data_, capacity_ * sizeof(T), reuse);
        }
        data_ = nullptr;
    }

    void release() noexcept {
        release_memory_only();
        size_ = 0;
        capacity_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::shared_ptr<const void> owner_;  // set while data_ is adopted memory
    bool borrowed_ = false;              // data_ is room of another buffer
};

}  // namespace prelk
