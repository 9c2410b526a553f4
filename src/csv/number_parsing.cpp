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

// Leading white space and a sign, as strtod skips them.
struct SignedStart {
    const char* number = nullptr;  // the first byte after them
    bool negative = false;
};

SignedStart skip_space_and_sign(const char* pos, const char* end) {
    while (pos < end && is_c_space(*pos)) ++pos;
    bool negative = false;
    if (pos < end && (*pos == '+' || *pos == '-')) {
        negative = *pos == '-';
        ++pos;
    }
    return SignedStart{pos, negative};
}

// Whether strtod can read a number from `byte` on: a digit, a point, or the
// first letter of a special word (inf, infinity, nan, nan(...), in any
// case), which is left to strtod to read.
bool may_start_number(char byte) {
    return is_digit(byte) || byte == '.' || byte == 'i' || byte == 'I' || byte == 'n' || byte == 'N';
}

// The digits and point of [digits][.digits], and all the digits as one
// integer, exact when at most 19 of them follow the leading zeros.
struct DecimalDigits {
    const char* end = nullptr;            // past the last digit (or the point)
    std::size_t count = 0;                // digits before and after the point
    int fraction_digits = 0;
    std::size_t significant_digits = 0;   // from the first digit that is not 0
    bool mantissa_complete = false;       // at most 19 significant digits
    std::uint64_t mantissa = 0;           // their value, when complete
};

DecimalDigits read_decimal_digits(const char* start, const char* end) {
    const char* const integer_end = skip_digit_run(start, end);
    const char* fraction_start = integer_end;
    const char* fraction_end = integer_end;
    if (fraction_start < end && *fraction_start == '.') {
        ++fraction_start;
        fraction_end = skip_digit_run(fraction_start, end);
    }
    DecimalDigits digits;
    digits.end = fraction_end;
    digits.count = static_cast<std::size_t>((integer_end - start) + (fraction_end - fraction_start));
    digits.fraction_digits = static_cast<int>(fraction_end - fraction_start);
    const char* significant_start = skip_zeros(start, integer_end);
    digits.significant_digits = static_cast<std::size_t>(integer_end - significant_start);
    if (digits.significant_digits == 0) {
        significant_start = skip_zeros(fraction_start, fraction_end);
        digits.significant_digits = static_cast<std::size_t>(fraction_end - significant_start);
    } else {
        digits.significant_digits += static_cast<std::size_t>(digits.fraction_digits);
    }
    digits.mantissa_complete = digits.significant_digits <= 19;
    if (digits.mantissa_complete && digits.significant_digits > 0) {
        if (significant_start < integer_end) {
            digits.mantissa = append_digits(0, significant_start, integer_end);
            digits.mantissa = append_digits(digits.mantissa, fraction_start, fraction_end);
        } else {
            digits.mantissa = append_digits(0, significant_start, fraction_end);
        }
    }
    return digits;
}

// The exponent [e [sign] digits] at `pos`, if there is one; `pos` moves
// past it. False where strtod must read it: an 'e' without digits, or more
// than four digits, which can overflow or underflow.
bool read_exponent(const char*& pos, const char* end, int& exponent) {
    if (pos == end || (*pos != 'e' && *pos != 'E')) return true;
    ++pos;
    bool negative = false;
    if (pos < end && (*pos == '+' || *pos == '-')) negative = *pos++ == '-';
    const char* const digits_start = pos;
    while (pos < end && is_digit(*pos)) ++pos;
    if (pos == digits_start || pos - digits_start > 4) return false;
    for (const char* digit = digits_start; digit < pos; ++digit) exponent = exponent * 10 + (*digit - '0');
    if (negative) exponent = -exponent;
    return true;
}

// The magnitude of a plain decimal, [number, end) without its sign, rounded
// as strtod rounds; false where that is not certain, for strtod to read it.
bool plain_decimal_magnitude(const char* number, const char* end, const DecimalDigits& digits, int exponent,
                             double& magnitude) {
    // Exact operands give one correctly rounded operation, as strtod rounds:
    // an integer up to 2^53 and a power of ten up to 1e22 are both exact
    // doubles, and the result is a normal number.
    const int scale = exponent - digits.fraction_digits;
    if (digits.mantissa_complete && digits.mantissa <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        const auto exact = static_cast<double>(digits.mantissa);
        magnitude = scale < 0 ? exact / EXACT_POWERS_OF_TEN[-scale] : exact * EXACT_POWERS_OF_TEN[scale];
        return true;
    }
    const auto [number_end, error] = std::from_chars(number, end, magnitude, std::chars_format::general);
    // Only a normal result, or an exact zero, is certain to carry no range
    // error; strtod tells subnormal results from underflow to zero.
    return error == std::errc{} && number_end == end &&
           (std::isnormal(magnitude) || (magnitude == 0.0 && digits.significant_digits == 0));
}

}  // namespace

IntegerParse parse_integer_in_general(std::string_view text) {
    const char* const end = text.data() + text.size();
    const SignedStart sign = skip_space_and_sign(text.data(), end);
    const bool negative = sign.negative;
    const char* pos = sign.number;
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
    const char* const end = text.data() + text.size();
    const SignedStart sign = skip_space_and_sign(text.data(), end);
    const char* const number = sign.number;
    // A byte that can start no strtod number: nothing is converted.
    if (number == end || !may_start_number(*number)) return RealParse{};
    // Plain decimal syntax, filling the text: digits [. digits] [e [sign]
    // digits]. Anything else, the special words included, is strtod's.
    const DecimalDigits digits = read_decimal_digits(number, end);
    if (digits.count == 0) return parse_real_with_strtod(text);
    const char* exponent_end = digits.end;
    int exponent = 0;
    if (!read_exponent(exponent_end, end, exponent) || exponent_end != end) return parse_real_with_strtod(text);
    double magnitude = 0.0;
    if (!plain_decimal_magnitude(number, end, digits, exponent, magnitude)) return parse_real_with_strtod(text);
    return RealParse{true, true, false, sign.negative ? -magnitude : magnitude};
}

}  // namespace prelk
