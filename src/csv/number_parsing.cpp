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

// `value` followed by the 0 to 19 digits [pos, end), all of which are
// digits; the result must fit 64 bits, which callers make sure of.
std::uint64_t append_digits(std::uint64_t value, const char* pos, const char* end) {
    const auto count = static_cast<std::size_t>(end - pos);
    std::uint64_t digits = 0;
    if (count != 0) digits_value(pos, count, digits);
    return value * POWERS_OF_TEN[count] + digits;
}

// Where the leading '0' bytes of [pos, end) end.
const char* skip_zeros(const char* pos, const char* end) {
    while (pos < end && *pos == '0') ++pos;
    return pos;
}

// Whether strtod's ERANGE lost the value: only a result of infinity
// (overflow) or zero (underflow) does; a subnormal result is the number.
bool value_lost_to_range(int error, double value) {
    return error == ERANGE && (value == 0.0 || std::isinf(value));
}

RealParse parse_real_with_strtod(std::string_view text) {
    const std::string copy(text);  // strtod needs the terminating NUL
    // Its first NUL ends the number for strtod, as in the caller's string;
    // the bytes after it still belong to the text.
    const char* begin = copy.c_str();
    char* end = nullptr;
    const int saved_errno = errno;
    errno = 0;
    const double value = std::strtod(begin, &end);
    RealParse result;
    result.range_error = value_lost_to_range(errno, value);
    errno = saved_errno;
    result.converted = end != begin;
    result.whole_text = result.converted && end == begin + copy.size();
    result.value = value;
    return result;
}

}  // namespace

IntegerParse parse_integer_in_general(std::string_view text) {
    const char* pos = text.data();
    const char* const end = pos + text.size();
    while (pos < end && is_c_space(*pos)) ++pos;
    bool negative = false;
    if (pos < end && (*pos == '+' || *pos == '-')) {
        negative = *pos == '-';
        ++pos;
    }
    const char* const digits_start = pos;
    const char* const significant_start = skip_zeros(pos, end);
    pos = skip_digit_run(significant_start, end);
    IntegerParse result;
    if (pos == digits_start) return result;  // strtoll converted nothing
    // Up to 19 digits fit in uint64 (10^19 - 1 < 2^64); more are out of
    // range for int64 anyway.
    bool overflow = pos - significant_start > 19;
    std::uint64_t magnitude = 0;
    if (!overflow) {
        magnitude = append_digits(0, significant_start, pos);
        // The limit is 2^63 - 1 for positive values and 2^63 for negative ones.
        const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : INT64_MAX;
        overflow = magnitude > limit;
    }
    result.converted = true;
    // strtoll would stop at a NUL byte too, but the bytes after it are part
    // of the text: it is not a whole integer.
    result.whole_text = pos == end;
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

RealParse parse_real_in_general(std::string_view text) {
    // No NUL scan needed: a NUL byte breaks the plain syntax below, and the
    // fallback to strtod tells its number from the whole text.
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
    const char* const data = text.data();
    const char* const end = data + size;
    const char* const integer_start = data + pos;
    const char* const integer_end = skip_digit_run(integer_start, end);
    const char* fraction_start = integer_end;
    const char* fraction_end = integer_end;
    if (fraction_start < end && *fraction_start == '.') {
        ++fraction_start;
        fraction_end = skip_digit_run(fraction_start, end);
    }
    pos = static_cast<std::size_t>(fraction_end - data);
    const std::size_t mantissa_digits =
        static_cast<std::size_t>((integer_end - integer_start) + (fraction_end - fraction_start));
    const int fraction_digits = static_cast<int>(fraction_end - fraction_start);
    // The mantissa: all digits as one integer, exact when at most 19 of
    // them follow the leading zeros.
    const char* significant_start = skip_zeros(integer_start, integer_end);
    std::size_t significant_digits = static_cast<std::size_t>(integer_end - significant_start);
    if (significant_digits == 0) {
        significant_start = skip_zeros(fraction_start, fraction_end);
        significant_digits = static_cast<std::size_t>(fraction_end - significant_start);
    } else {
        significant_digits += static_cast<std::size_t>(fraction_digits);
    }
    const bool mantissa_complete = significant_digits <= 19;
    std::uint64_t mantissa = 0;
    if (mantissa_complete && significant_digits > 0) {
        if (significant_start < integer_end) {
            mantissa = append_digits(0, significant_start, integer_end);
            mantissa = append_digits(mantissa, fraction_start, fraction_end);
        } else {
            mantissa = append_digits(0, significant_start, fraction_end);
        }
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
    const bool nonzero_digit = significant_digits != 0;

    RealParse result;
    result.converted = true;
    result.whole_text = true;
    // Exact operands give one correctly rounded operation, as strtod rounds:
    // an integer up to 2^53 and a power of ten up to 1e22 are both exact
    // doubles, and the result is a normal number.
    const int scale = exponent - fraction_digits;
    if (mantissa_complete && mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        const auto exact = static_cast<double>(mantissa);
        const double magnitude = scale < 0 ? exact / EXACT_POWERS_OF_TEN[-scale] : exact * EXACT_POWERS_OF_TEN[scale];
        result.value = negative ? -magnitude : magnitude;
        return result;
    }

    double magnitude = 0.0;
    const auto [number_end, error] =
        std::from_chars(data + number_start, end, magnitude, std::chars_format::general);
    if (error != std::errc{} || number_end != end) return parse_real_with_strtod(text);
    // Only a normal result, or an exact zero, is certain to carry no range
    // error; strtod tells subnormal results from underflow to zero.
    if (!(std::isnormal(magnitude) || (magnitude == 0.0 && !nonzero_digit))) {
        return parse_real_with_strtod(text);
    }
    result.value = negative ? -magnitude : magnitude;
    return result;
}

}  // namespace prelk
