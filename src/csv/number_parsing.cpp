#include "csv/number_parsing.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace prelk {

namespace {

bool is_c_space(char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// Eight ASCII digits at once, read as one little-endian word: the first
// digit is the lowest byte.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool EIGHT_DIGITS_AT_ONCE = true;
#else
constexpr bool EIGHT_DIGITS_AT_ONCE = false;
#endif

std::uint64_t load_eight(const char* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Whether each of the eight bytes is '0' to '9'.
bool are_eight_digits(std::uint64_t word) {
    return ((word & 0xF0F0F0F0F0F0F0F0) |
            (((word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) == 0x3333333333333333;
}

// The value of eight bytes of digit values (0 to 9), the first the most
// significant.
std::uint64_t digit_bytes_value(std::uint64_t word) {
    word = (word * 10) + (word >> 8);  // pairs of digits
    constexpr std::uint64_t MASK = 0x000000FF000000FF;
    constexpr std::uint64_t MUL1 = 100 + (std::uint64_t{1000000} << 32);
    constexpr std::uint64_t MUL2 = 1 + (std::uint64_t{10000} << 32);
    return (((word & MASK) * MUL1) + (((word >> 16) & MASK) * MUL2)) >> 32;
}

// The value of eight digits, the first the most significant.
std::uint64_t eight_digits_value(std::uint64_t word) {
    return digit_bytes_value(word - 0x3030303030303030);
}

// Skips the digits from `pos`; returns where they end.
const char* skip_digits(const char* pos, const char* end) {
    if (EIGHT_DIGITS_AT_ONCE) {
        while (end - pos >= 8 && are_eight_digits(load_eight(pos))) pos += 8;
    }
    while (pos < end && is_digit(*pos)) ++pos;
    return pos;
}

// `value` followed by the digits [pos, end), all of which are digits. Wraps
// around past 2^64; callers count digits to know when that can happen.
std::uint64_t append_digits(std::uint64_t value, const char* pos, const char* end) {
    if (EIGHT_DIGITS_AT_ONCE) {
        for (; end - pos >= 8; pos += 8) value = value * 100000000 + eight_digits_value(load_eight(pos));
    }
    for (; pos < end; ++pos) value = value * 10 + static_cast<std::uint64_t>(*pos - '0');
    return value;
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

// mantissa / 10^scale rounded to the nearest double, for a mantissa above
// 2^53 or a scale above 22: the x87 extended format holds a mantissa below
// 2^63 and 10^scale up to 10^27 exactly and divides with one rounding to 64
// bits. Rounding that to 53 bits gives the correctly rounded double unless it
// lies exactly halfway between two doubles (its 11 lowest bits are
// 10000000000), where the first rounding may have made the tie: false then,
// and where the extended format is missing.
bool divide_with_64_bit_mantissa(std::uint64_t mantissa, unsigned scale, double& result) {
#if defined(__x86_64__) && LDBL_MANT_DIG == 64
    static constexpr long double POWERS_OF_TEN[] = {
        1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
        1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
        1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L,
    };
    if (mantissa >= (std::uint64_t{1} << 63) || scale >= std::size(POWERS_OF_TEN)) return false;
    const long double quotient =
        static_cast<long double>(static_cast<std::int64_t>(mantissa)) / POWERS_OF_TEN[scale];
    std::uint64_t significand = 0;  // the format's first 8 bytes, explicit leading bit included
    std::memcpy(&significand, &quotient, sizeof significand);
    if ((significand & 0x7FF) == 0x400) return false;
    result = static_cast<double>(quotient);
    return true;
#else
    (void)mantissa;
    (void)scale;
    (void)result;
    return false;
#endif
}

// A sign and up to 18 digits filling the text, the common form, read in one
// pass; false (with nothing set) for anything else.
bool parse_plain_integer(std::string_view text, IntegerParse& result) {
    const char* pos = text.data();
    const char* const end = pos + text.size();
    if (pos == end) return false;
    const bool negative = *pos == '-';
    if (negative || *pos == '+') ++pos;
    const char* const digits_start = pos;
    std::uint64_t magnitude = 0;
    for (unsigned digit = 0; pos < end && (digit = static_cast<unsigned char>(*pos) - '0') <= 9; ++pos) {
        magnitude = magnitude * 10 + digit;
    }
    if (pos != end || pos == digits_start || pos - digits_start > 18) return false;
    result.converted = true;
    result.whole_text = true;
    result.in_range = true;
    result.value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// [sign][digits][.digits] filling the text with at most 19 digits, the
// common form, read in one pass; false (with nothing set) for anything else
// and for the rare ties divide_with_64_bit_mantissa leaves open.
bool parse_plain_real(std::string_view text, RealParse& result) {
    const char* pos = text.data();
    const char* const end = pos + text.size();
    if (pos == end) return false;
    const bool negative = *pos == '-';
    if (negative || *pos == '+') ++pos;
    const char* const digits_start = pos;
    std::uint64_t mantissa = 0;
    unsigned digit = 0;
    for (; pos < end && (digit = static_cast<unsigned char>(*pos) - '0') <= 9; ++pos) {
        mantissa = mantissa * 10 + digit;
    }
    const auto integer_digits = static_cast<std::size_t>(pos - digits_start);
    std::size_t scale = 0;
    if (pos < end && *pos == '.') {
        const char* const fraction_start = ++pos;
        for (; pos < end && (digit = static_cast<unsigned char>(*pos) - '0') <= 9; ++pos) {
            mantissa = mantissa * 10 + digit;
        }
        scale = static_cast<std::size_t>(pos - fraction_start);
    }
    if (pos != end || integer_digits + scale == 0 || integer_digits + scale > 19) return false;
    double magnitude = 0.0;
    if (mantissa <= (std::uint64_t{1} << 53) && scale <= 22) {
        // As in parse_real: an exact integer and an exact power of ten give
        // one correctly rounded division, as strtod rounds.
        static constexpr double POWERS_OF_TEN[] = {
            1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
        };
        magnitude = static_cast<double>(mantissa) / POWERS_OF_TEN[scale];
    } else if (mantissa == 0 || !divide_with_64_bit_mantissa(mantissa, static_cast<unsigned>(scale), magnitude)) {
        return false;
    }
    result.converted = true;
    result.whole_text = true;
    result.value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

IntegerParse parse_integer(std::string_view text) {
    IntegerParse plain;
    if (parse_plain_integer(text, plain)) return plain;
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
    pos = skip_digits(significant_start, end);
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

RealParse parse_real(std::string_view text) {
    RealParse plain;
    if (parse_plain_real(text, plain)) return plain;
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
    const char* const integer_end = skip_digits(integer_start, end);
    const char* fraction_start = integer_end;
    const char* fraction_end = integer_end;
    if (fraction_start < end && *fraction_start == '.') {
        ++fraction_start;
        fraction_end = skip_digits(fraction_start, end);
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
