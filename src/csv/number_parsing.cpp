#include "csv/number_parsing.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <string>

namespace prelk {

namespace {

bool is_c_space(char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

RealParse parse_real_with_strtod(std::string_view text) {
    const std::string copy(text);  // strtod needs the terminating NUL
    // Its first NUL ends the text for strtod, as in the caller's string.
    const char* begin = copy.c_str();
    char* end = nullptr;
    const int saved_errno = errno;
    errno = 0;
    const double value = std::strtod(begin, &end);
    RealParse result;
    result.range_error = errno == ERANGE;
    errno = saved_errno;
    result.converted = end != begin;
    result.whole_text = result.converted && *end == '\0';
    result.value = value;
    return result;
}

}  // namespace

IntegerParse parse_integer(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && is_c_space(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::size_t digits_start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    std::size_t significant_start = digits_start;
    while (significant_start < pos && text[significant_start] == '0') ++significant_start;
    // Up to 19 digits fit in uint64 (10^19 - 1 < 2^64); more are out of
    // range for int64 anyway.
    const std::size_t significant_digits = pos - significant_start;
    bool overflow = significant_digits > 19;
    std::uint64_t magnitude = 0;
    if (!overflow) {
        for (std::size_t digit_pos = significant_start; digit_pos < pos; ++digit_pos) {
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[digit_pos] - '0');
        }
        // The limit is 2^63 - 1 for positive values and 2^63 for negative ones.
        const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : INT64_MAX;
        overflow = magnitude > limit;
    }
    IntegerParse result;
    if (pos == digits_start) return result;  // strtoll converted nothing
    result.converted = true;
    // A NUL byte is where the C function's text ends.
    result.whole_text = pos == text.size() || text[pos] == '\0';
    result.in_range = !overflow;
    if (overflow) {
        result.value = negative ? INT64_MIN : INT64_MAX;
    } else if (negative) {
        result.value = static_cast<std::int64_t>(0 - magnitude);
    } else {
        result.value = static_cast<std::int64_t>(magnitude);
    }
    return result;
}

RealParse parse_real(std::string_view text) {
    // No NUL scan needed: a NUL byte breaks the plain syntax below, and
    // strtod on the fallback copy stops at it just as on the original.
    const std::size_t size = text.size();
    std::size_t pos = 0;
    while (pos < size && is_c_space(text[pos])) ++pos;
    bool negative = false;
    if (pos < size && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::size_t number_start = pos;
    // A byte that can start no strtod number: nothing is converted.
    if (pos == size || !(is_digit(text[pos]) || text[pos] == '.' || text[pos] == 'i' ||
                         text[pos] == 'I' || text[pos] == 'n' || text[pos] == 'N')) {
        return RealParse{};
    }
    // Plain decimal syntax: digits [. digits] [e [sign] digits], whole text.
    // On the way, the first 19 significant digits are gathered as an integer.
    std::size_t mantissa_digits = 0;
    std::uint64_t mantissa = 0;
    int significant_digits = 0;
    bool mantissa_complete = true;
    int fraction_digits = 0;
    auto take_digit = [&](char byte) {
        ++mantissa_digits;
        const auto digit = static_cast<std::uint64_t>(byte - '0');
        if (mantissa == 0 && digit == 0) return;  // leading zeros
        if (significant_digits == 19) {
            mantissa_complete = false;
            return;
        }
        mantissa = mantissa * 10 + digit;
        ++significant_digits;
    };
    for (; pos < size && is_digit(text[pos]); ++pos) take_digit(text[pos]);
    if (pos < size && text[pos] == '.') {
        for (++pos; pos < size && is_digit(text[pos]); ++pos, ++fraction_digits) take_digit(text[pos]);
    }
    if (mantissa_digits == 0) return parse_real_with_strtod(text);
    int exponent = 0;
    if (pos < size && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negative_exponent = false;
        if (pos < size && (text[pos] == '+' || text[pos] == '-')) negative_exponent = text[pos++] == '-';
        const std::size_t exponent_start = pos;
        while (pos < size && is_digit(text[pos])) ++pos;
        // Long exponents can overflow or underflow: leave those to strtod.
        if (pos == exponent_start || pos - exponent_start > 4) return parse_real_with_strtod(text);
        for (std::size_t digit_pos = exponent_start; digit_pos < pos; ++digit_pos) {
            exponent = exponent * 10 + (text[digit_pos] - '0');
        }
        if (negative_exponent) exponent = -exponent;
    }
    if (pos != size) return parse_real_with_strtod(text);
    const bool nonzero_digit = mantissa != 0;

    RealParse result;
    result.converted = true;
    result.whole_text = true;
    // Exact operands give one correctly rounded operation, as strtod rounds:
    // an integer up to 2^53 and a power of ten up to 1e22 are both exact
    // doubles, and the result is a normal number.
    static constexpr double POWERS_OF_TEN[] = {
        1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
    };
    const int scale = exponent - fraction_digits;
    if (mantissa_complete && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        const auto exact = static_cast<double>(mantissa);
        const double magnitude = scale < 0 ? exact / POWERS_OF_TEN[-scale] : exact * POWERS_OF_TEN[scale];
        result.value = negative ? -magnitude : magnitude;
        return result;
    }

    double magnitude = 0.0;
    const auto [end, error] = std::from_chars(text.data() + number_start, text.data() + size,
                                              magnitude, std::chars_format::general);
    if (error != std::errc{} || end != text.data() + size) return parse_real_with_strtod(text);
    // Only a normal result, or an exact zero, is certain to carry no range
    // error; subnormal and underflowed results follow strtod's own rules.
    if (!(std::isnormal(magnitude) || (magnitude == 0.0 && !nonzero_digit))) {
        return parse_real_with_strtod(text);
    }
    result.value = negative ? -magnitude : magnitude;
    return result;
}

}  // namespace prelk
