// Room for large buffers in the kernel's 2 MiB pages. A result column of
// millions of rows is fresh memory, and faulting it in 4 KiB at a time
// costs about as much as writing it; where the kernel offers huge pages on
// request (transparent huge pages in "madvise" mode) one fault then maps
// 512 times as much. Only a hint: nothing changes where it is refused.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/page_ranges.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace prelk {

// Asks for huge pages under the whole 2 MiB pages inside [data, data + bytes),
// before they are first written. Buffers under 4 MiB are left alone.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (data == nullptr || bytes < 2 * kHugePage) return;
    const PageSpan pages = whole_pages_inside(data, bytes, kHugePage);
    if (!pages.empty()) madvise(pages.data(), pages.bytes(), MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Room for `count` elements in `values`, asked for in huge pages where
// offered. What the vector already held was copied into the new room by the
// reserve; the rest is first written by the caller, in huge pages.
// Bits (BitVector) take an eighth of the room and are only reserved.
template <typename Vector>
void reserve_in_huge_pages(Vector& values, std::size_t count) {
    values.reserve(count);
    if constexpr (!std::is_same_v<typename Vector::value_type, bool>) {
        advise_huge_pages(values.data(), values.capacity() * sizeof(typename Vector::value_type));
    }
}

// An empty vector with such room, so that what is put in it is written once.
template <typename Vector>
Vector vector_in_huge_pages(std::size_t count) {
    Vector values;
    reserve_in_huge_pages(values, count);
    return values;
}

// The same vector with `count` elements that the caller writes, every one,
// before reading any: a ValueBuffer leaves them unwritten until then.
template <typename Vector>
Vector sized_for_overwrite(std::size_t count) {
    Vector values = vector_in_huge_pages<Vector>(count);
    if constexpr (std::is_same_v<typename Vector::value_type, bool>) {
        values.resize(count);
    } else {
        values.resize_for_overwrite(count);
    }
    return values;
}

}  // namespace prelk
