// Where the values of columns live: the memory behind every ValueBuffer.
//
// Large result buffers are the costly ones: the kernel hands out fresh,
// zeroed pages, and faulting them in 4 KiB at a time costs about as much as
// writing them. Every such buffer is allocated here, so that how it is made
// cheaper is decided in one place.
#pragma once

#include <cstddef>

namespace prelk {

// Room for `bytes` bytes, aligned for any value type; nullptr for 0 bytes.
// Throws std::bad_alloc. The contents are unspecified.
void* allocate_value_bytes(std::size_t bytes);

// Gives back room from allocate_value_bytes, with the same byte count.
void free_value_bytes(void* data, std::size_t bytes) noexcept;

}  // namespace prelk
