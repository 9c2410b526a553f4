// The plain number forms of CSV files, read inline where a reader loops
// over fields: a sign and digits, with a point for reals. Each reader
// either gives exactly what strtoll or strtod give for the text, or false,
// and the caller then takes the general way (number_parsing.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "csv/digit_words.h"

namespace prelk {

// The powers of ten that are exact doubles: with an integer up to 2^53 one
// multiplication or division rounds correctly, as strtod rounds.
inline constexpr double EXACT_POWERS_OF_TEN[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

// magnitude = mantissa / 10^scale correctly rounded, where an exact double
// division cannot give it; false where this cannot be made sure of.
bool divide_with_64_bit_mantissa(std::uint64_t mantissa, unsigned scale, double& magnitude);

// A sign and 1 to 18 digits filling the text: always in range.
inline bool read_plain_integer(std::string_view text, std::int64_t& value) {
    if (text.empty()) return false;
    const bool negative = text[0] == '-';
    const std::size_t sign = negative || text[0] == '+' ? 1 : 0;
    const std::size_t digits = text.size() - sign;
    std::uint64_t magnitude = 0;
    if (digits == 0 || digits > 18 || !digits_value(text.data() + sign, digits, magnitude)) {
        return false;
    }
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// The digits of [digits][.digits] in up to eight bytes, read as one word:
// the first point is found among them and taken out, and what is left must
// be digits. False for anything else.
inline bool read_short_mantissa(const char* pos, std::size_t length, std::uint64_t& mantissa,
                                std::size_t& scale) {
    std::uint64_t word = load_up_to_eight(pos, length);
    // The high bit of each byte that is '.' (exact up to the first one; the
    // zero bytes above the text never match).
    const std::uint64_t xored = word ^ 0x2E2E2E2E2E2E2E2E;
    const std::uint64_t points = (xored - 0x0101010101010101) & ~xored & 0x8080808080808080;
    if (points != 0) {
        const auto integer_digits = static_cast<std::size_t>(__builtin_ctzll(points)) / 8;
        const std::uint64_t before_point = (std::uint64_t{1} << (8 * integer_digits)) - 1;
        word = (word & before_point) | ((word >> 8) & ~before_point);
        --length;
        scale = length - integer_digits;
    }
    return length != 0 && digit_word_value(word, length, mantissa);
}

// The same for any length: the point is found first, and the digits before
// and after it are read as whole numbers; up to 19 digits in all.
inline bool read_long_mantissa(const char* pos, const char* end, std::uint64_t& mantissa,
                               std::size_t& scale) {
    const char* const point = skip_digit_run(pos, end);
    const auto integer_digits = static_cast<std::size_t>(point - pos);
    const std::size_t fraction_digits =
        point == end ? 0 : static_cast<std::size_t>(end - point) - 1;
    if ((point != end && *point != '.') || integer_digits + fraction_digits == 0 ||
        integer_digits + fraction_digits > 19) {
        return false;
    }
    std::uint64_t integer = 0;
    std::uint64_t fraction = 0;
    if ((integer_digits != 0 && !digits_value(pos, integer_digits, integer)) ||
        (fraction_digits != 0 && !digits_value(point + 1, fraction_digits, fraction))) {
        return false;
    }
    mantissa = integer * POWERS_OF_TEN[fraction_digits] + fraction;
    scale = fraction_digits;
    return true;
}

// [sign][digits][.digits] filling the text with 1 to 19 digits, where the
// result is certain; false for anything else.
inline bool read_plain_real(std::string_view text, double& value) {
    if (text.empty()) return false;
    const bool negative = text[0] == '-';
    const std::size_t sign = negative || text[0] == '+' ? 1 : 0;
    const char* const start = text.data() + sign;
    const std::size_t length = text.size() - sign;
    std::uint64_t mantissa = 0;
    std::size_t scale = 0;
    if (length <= 8 ? !read_short_mantissa(start, length, mantissa, scale)
                    : !read_long_mantissa(start, start + length, mantissa, scale)) {
        return false;
    }
    double magnitude = 0.0;
    if (mantissa <= (std::uint64_t{1} << 53) && scale <= 22) {
        // An exact integer divided by an exact power of ten: one correctly
        // rounded division, as strtod rounds.
        magnitude = static_cast<double>(mantissa) / EXACT_POWERS_OF_TEN[scale];
    } else if (mantissa == 0 ||
               !divide_with_64_bit_mantissa(mantissa, static_cast<unsigned>(scale), magnitude)) {
        return false;
    }
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace prelk
