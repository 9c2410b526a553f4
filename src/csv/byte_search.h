// Finding the next byte of a small set in a buffer, 16 bytes at a time with
// SSE2 (part of every x86-64 processor), byte by byte elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace prelk {

// Up to four bytes to look for (repeat one to look for fewer). Bytes above
// 127 are matched like any other byte.
class ByteSet {
public:
    ByteSet(char first, char second, char third, char fourth)
#if defined(__SSE2__)
        : first_(_mm_set1_epi8(first)),
          second_(_mm_set1_epi8(second)),
          third_(_mm_set1_epi8(third)),
          fourth_(_mm_set1_epi8(fourth)) {
    }
#else
        : bytes_{first, second, third, fourth} {
    }
#endif

    // Bit k set when data[k] is in the set, for the 16 bytes at `data`. All
    // 16 must be readable, also those past the caller's end.
    std::uint32_t match_16(const char* data) const {
#if defined(__SSE2__)
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, first_), _mm_cmpeq_epi8(chunk, second_)),
            _mm_or_si128(_mm_cmpeq_epi8(chunk, third_), _mm_cmpeq_epi8(chunk, fourth_)));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
#else
        std::uint32_t mask = 0;
        for (unsigned byte_idx = 0; byte_idx < 16; ++byte_idx) {
            const char byte = data[byte_idx];
            if (byte == bytes_[0] || byte == bytes_[1] || byte == bytes_[2] || byte == bytes_[3]) {
                mask |= 1u << byte_idx;
            }
        }
        return mask;
#endif
    }

    // The position of the first byte of the set in [pos, end), or `end`.
    // Reads up to 15 bytes past `end`, which must be readable.
    std::size_t find(const char* data, std::size_t pos, std::size_t end) const {
        for (; pos < end; pos += 16) {
            std::uint32_t mask = match_16(data + pos);
            if (end - pos < 16) mask &= (1u << (end - pos)) - 1;
            if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
        }
        return end;
    }

private:
#if defined(__SSE2__)
    __m128i first_, second_, third_, fourth_;
#else
    char bytes_[4];
#endif
};

// Bytes a 16-byte look-up may read past the end of the data it searches.
constexpr std::size_t BYTE_SEARCH_PADDING = 16;

}  // namespace prelk
