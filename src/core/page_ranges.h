// The pages a range of memory lies on, for the calls that act on whole
// pages (madvise). The system rounds a call's length up to whole pages, so
// a call that must not reach past the range (giving memory back, advising
// how to map it) is given only the pages inside it; a call that prepares
// every byte of the range (mapping it ahead of writes) is given every page
// it touches.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace prelk {

// Pages [begin, end) by address; empty where end == begin.
struct PageSpan {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;

    void* data() const { return reinterpret_cast<void*>(begin); }
    std::size_t bytes() const { return static_cast<std::size_t>(end - begin); }
    bool empty() const { return end == begin; }
};

// The whole pages of `page` bytes (a power of two) that lie inside
// [data, data + bytes): every byte of them is the range's.
inline PageSpan whole_pages_inside(const void* data, std::size_t bytes, std::size_t page) {
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t mask = ~(static_cast<std::uintptr_t>(page) - 1);
    const std::uintptr_t begin = (first + page - 1) & mask;
    const std::uintptr_t end = (first + bytes) & mask;
    return end > begin ? PageSpan{begin, end} : PageSpan{begin, begin};
}

// The pages of `page` bytes (a power of two) that hold any byte of
// [data, data + bytes); none for an empty range.
inline PageSpan pages_touching(const void* data, std::size_t bytes, std::size_t page) {
    const auto first = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t mask = ~(static_cast<std::uintptr_t>(page) - 1);
    const std::uintptr_t begin = first & mask;
    if (bytes == 0) return PageSpan{begin, begin};
    return PageSpan{begin, (first + bytes + page - 1) & mask};
}

#if defined(__linux__)
// The size of the pages madvise works on: 4 KiB on most machines, but 16 or
// 64 KiB on some, where rounding to 4 KiB would reach past a range.
inline std::size_t system_page_bytes() {
    static const auto bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return bytes;
}
#endif

}  // namespace prelk
