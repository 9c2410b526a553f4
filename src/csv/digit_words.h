// Reading decimal digits eight at a time: up to eight bytes of a text are
// loaded into one little-endian word, the first byte lowest, and judged and
// converted together. Loads never reach outside the text, so any text
// wherever it lies can be read this way, and a run's length decides only
// how many words are read, not a branch per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace prelk {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool LITTLE_ENDIAN_WORDS = true;
#else
constexpr bool LITTLE_ENDIAN_WORDS = false;
#endif

constexpr std::uint64_t ASCII_ZEROS = 0x3030303030303030;

// 10^k for every k whose power fits 64 bits.
inline constexpr std::uint64_t POWERS_OF_TEN[] = {
    1,
    10,
    100,
    1000,
    10000,
    100000,
    1000000,
    10000000,
    100000000,
    1000000000,
    10000000000,
    100000000000,
    1000000000000,
    10000000000000,
    100000000000000,
    1000000000000000,
    10000000000000000,
    100000000000000000,
    1000000000000000000,
    10000000000000000000u,
};

// Four and eight bytes as words, the first byte lowest on any machine.
inline std::uint32_t load_four(const char* pos) {
    std::uint32_t word = 0;
    std::memcpy(&word, pos, sizeof word);
    return LITTLE_ENDIAN_WORDS ? word : __builtin_bswap32(word);
}
inline std::uint64_t load_eight(const char* pos) {
    std::uint64_t word = 0;
    std::memcpy(&word, pos, sizeof word);
    return LITTLE_ENDIAN_WORDS ? word : __builtin_bswap64(word);
}

// The bytes [pos, pos + count) for count 0 to 8, zero above them. Two
// overlapping 4-byte loads or three single bytes: no loop, no library call.
inline std::uint64_t load_up_to_eight(const char* pos, std::size_t count) {
    if (count >= 4) {
        // The overlapping bytes are the same in both halves.
        const std::uint64_t last_four = load_four(pos + count - 4);
        return load_four(pos) | (last_four << (8 * (count - 4)));
    }
    if (count == 0) return 0;
    const auto byte_at = [pos](std::size_t idx) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(pos[idx])) << (8 * idx);
    };
    return byte_at(0) | byte_at(count / 2) | byte_at(count - 1);
}

// The bytes of `values` (bytes xor '0') that came from no digit have bits
// in their high half. A digit xor '0' is 0 to 9: nothing in its high half,
// even after adding 6. A carry out of a byte starts only at a non-digit and
// changes only the bytes after it.
inline std::uint64_t non_digit_bits(std::uint64_t values) {
    return (values | (values + 0x0606060606060606)) & 0xF0F0F0F0F0F0F0F0;
}

// How many bytes of `word`, from the first, are '0' to '9'.
inline unsigned leading_digit_count(std::uint64_t word) {
    const std::uint64_t non_digits = non_digit_bits(word ^ ASCII_ZEROS);
    return non_digits == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(non_digits)) / 8;
}

// The first `count` (1 to 8) bytes of `word` xor '0', moved to the top: zero
// bytes before them stand for leading zeros, and the bytes after them are gone.
inline std::uint64_t leading_values_on_top(std::uint64_t word, std::size_t count) {
    return (word ^ ASCII_ZEROS) << (8 * (8 - count));
}

// The value of eight bytes of digit values (0 to 9), the first byte the most
// significant.
inline std::uint64_t digit_bytes_value(std::uint64_t word) {
    word = (word * 10) + (word >> 8);  // pairs of digits
    constexpr std::uint64_t MASK = 0x000000FF000000FF;
    constexpr std::uint64_t MUL1 = 100 + (std::uint64_t{1000000} << 32);
    constexpr std::uint64_t MUL2 = 1 + (std::uint64_t{10000} << 32);
    return (((word & MASK) * MUL1) + (((word >> 16) & MASK) * MUL2)) >> 32;
}

// The value of the first `count` (1 to 8) bytes of `word`; false when any
// of them is no digit.
inline bool digit_word_value(std::uint64_t word, std::size_t count, std::uint64_t& value) {
    const std::uint64_t values = leading_values_on_top(word, count);
    if (non_digit_bits(values) != 0) return false;
    value = digit_bytes_value(values);
    return true;
}

// The value of the 1 to 3 bytes [pos, pos + count); false when any of them
// is no digit. Cheaper than a word for the many short counts and codes.
inline bool few_digits_value(const char* pos, std::size_t count, std::uint64_t& value) {
    // The first, middle and last byte: for fewer than three some coincide,
    // and the weights count each place once.
    static constexpr unsigned FIRST_WEIGHT[] = {0, 1, 10, 100};
    static constexpr unsigned MIDDLE_WEIGHT[] = {0, 0, 0, 10};
    static constexpr unsigned LAST_WEIGHT[] = {0, 0, 1, 1};
    const unsigned first = static_cast<unsigned char>(pos[0]) - unsigned{'0'};
    const unsigned middle = static_cast<unsigned char>(pos[count / 2]) - unsigned{'0'};
    const unsigned last = static_cast<unsigned char>(pos[count - 1]) - unsigned{'0'};
    if (first > 9 || middle > 9 || last > 9) return false;
    value = first * FIRST_WEIGHT[count] + middle * MIDDLE_WEIGHT[count] + last * LAST_WEIGHT[count];
    return true;
}

// The value of the 1 to 8 bytes [pos, pos + count); false when any of them
// is no digit.
inline bool short_digits_value(const char* pos, std::size_t count, std::uint64_t& value) {
    if (count <= 3) return few_digits_value(pos, count, value);
    return digit_word_value(load_up_to_eight(pos, count), count, value);
}

// The same for 9 to 24 bytes, wrapping around past 2^64 (callers count
// digits). The last eight bytes make the low word, the eight before them
// the middle one.
inline bool long_digits_value(const char* pos, std::size_t count, std::uint64_t& value) {
    std::uint64_t high = 0;
    std::uint64_t middle = 0;
    std::uint64_t low = 0;
    if (!digit_word_value(load_eight(pos + count - 8), 8, low)) return false;
    if (count <= 16) {
        if (!short_digits_value(pos, count - 8, high)) return false;
        value = high * POWERS_OF_TEN[8] + low;
        return true;
    }
    if (!short_digits_value(pos, count - 16, high) ||
        !digit_word_value(load_eight(pos + count - 16), 8, middle)) {
        return false;
    }
    value = high * POWERS_OF_TEN[16] + middle * POWERS_OF_TEN[8] + low;
    return true;
}

// The value of the 1 to 24 bytes [pos, pos + count); false when any of them
// is no digit. Inline even where a reader reads two numbers: a call costs
// about as much as reading a word.
[[gnu::always_inline]] inline bool digits_value(const char* pos, std::size_t count,
                                                std::uint64_t& value) {
    if (count <= 8) return short_digits_value(pos, count, value);
    return long_digits_value(pos, count, value);
}

// Where the run of digits at `pos` (up to `end`) ends.
inline const char* skip_digit_run(const char* pos, const char* end) {
    for (;;) {
        const auto left = static_cast<std::size_t>(end - pos);
        const unsigned count = leading_digit_count(load_up_to_eight(pos, left < 8 ? left : 8));
        pos += count;  // no more than `left`: zeros follow the loaded bytes
        if (count < 8) return pos;
    }
}

}  // namespace prelk
