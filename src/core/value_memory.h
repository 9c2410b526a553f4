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

// Whether freed room may be kept for the next large buffer: yes for the
// storage of a column that goes, no for room left behind as a buffer grows,
// which would only add to the peak of the call that grows it.
enum class Reuse { KEEP, GIVE_BACK };

// Gives back room from allocate_value_bytes, with the same byte count.
//
// Buffers of 1 MiB and more are mappings of their own, from 4 MiB in huge
// pages where the kernel offers them; smaller ones come from malloc. Freed
// buffers from 128 KiB up are kept, up to 1 GiB in all (an eighth of the
// machine's memory, if less), and reused by the next buffers of about their
// size, which then cost no fresh pages. The kernel may take kept mappings'
// pages back any time it runs short (MADV_FREE), and a kept buffer is given
// back by the first allocation or free of a kept size after 2 seconds.
void free_value_bytes(void* data, std::size_t bytes, Reuse reuse = Reuse::KEEP) noexcept;

// Cuts room from allocate_value_bytes(bytes) down to `kept_bytes` (at most
// `bytes`): from then on it is freed with `kept_bytes`. Returns where the
// first `kept_bytes` bytes now are: in place for a mapping, moved for a
// smaller block. A mapping gives its pages past the kept ones back at once
// but stays mapped whole, and is freed or kept whole: the next result sized
// by the same bound then reuses it.
void* shrink_value_bytes(void* data, std::size_t bytes, std::size_t kept_bytes);

// The kept blocks are one store per process: each extension module links
// its own copy of this library, and a block one frees the other allocates.
// The modules hand the first one's store to the others when they load,
// before they allocate: use_kept_blocks_of(kept_blocks() of the first).
// Opaque; null where nothing is kept.
struct KeptBlocks;
KeptBlocks* kept_blocks();
void use_kept_blocks_of(KeptBlocks* other);

}  // namespace prelk
