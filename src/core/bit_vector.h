// Bits of columns (null masks and bool values): BitVector, with its
// words in memory from value_memory.h, so that large masks are reused as
// large values are instead of being faulted in afresh for every result.
#pragma once

#include <cstddef>
#include <vector>

#include "core/value_memory.h"

namespace prelk {

template <typename T>
struct ValueAllocator {
    using value_type = T;

    ValueAllocator() noexcept = default;
    template <typename U>
    ValueAllocator(const ValueAllocator<U>&) noexcept {}  // NOLINT: rebinding, as allocators do

    T* allocate(std::size_t count) { return static_cast<T*>(allocate_value_bytes(count * sizeof(T))); }
    void deallocate(T* data, std::size_t count) noexcept { free_value_bytes(data, count * sizeof(T)); }

    template <typename U>
    bool operator==(const ValueAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const ValueAllocator<U>&) const noexcept { return false; }
};

using BitVector = std::vector<bool, ValueAllocator<bool>>;

}  // namespace prelk
