#include "clean/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace prelk {

// std::to_chars with an explicit format and precision is defined to give
// printf's text for that conversion in the "C" locale, without its cost.

std::size_t write_general_text(double value, char* buffer) {
    const auto written = std::to_chars(buffer, buffer + kGeneralTextCapacity, value,
                                       std::chars_format::general, 6);
    return static_cast<std::size_t>(written.ptr - buffer);
}

namespace {

// "00" to "99", two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

void put_digit_pair(char* out, std::uint64_t pair) { std::memcpy(out, kDigitPairs + 2 * pair, 2); }

}  // namespace

// By exact integer arithmetic: the value is m * 2^e with m below 2^53, so
// value * 10^6 is m * 10^6 (below 2^73) shifted right by -e, and the bits
// shifted out decide the rounding exactly, half to even, as the C library
// rounds in its default mode.
std::size_t write_short_fixed_text(double value, char* buffer) {
    if (!(std::fabs(value) < 1e12)) return 0;  // NaN and infinities too
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const bool negative = (bits >> 63) != 0;
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;  // subnormal: mantissa * 2^-1074
    if (biased_exponent != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - biased_exponent;  // at least 12 below 1e12
    }
    std::uint64_t millionths = 0;  // value * 10^6, rounded
    if (shift < 80) {
        const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000u;
        millionths = static_cast<std::uint64_t>(scaled >> shift);
        const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (rest > half || (rest == half && (millionths & 1) != 0)) ++millionths;
    }  // else below half a millionth: rounds to zero
    char* out = buffer;
    if (negative) *out++ = '-';  // "-0.000000" too, as the library prints it
    out = std::to_chars(out, out + 20, millionths / 1000000).ptr;
    *out++ = '.';
    const std::uint64_t decimals = millionths % 1000000;
    put_digit_pair(out, decimals / 10000);
    put_digit_pair(out + 2, decimals / 100 % 100);
    put_digit_pair(out + 4, decimals % 100);
    return static_cast<std::size_t>(out + 6 - buffer);
}

std::size_t write_fixed_text(double value, char* buffer) {
    const std::size_t length = write_short_fixed_text(value, buffer);
    if (length != 0) return length;
    const auto written = std::to_chars(buffer, buffer + kFixedTextCapacity, value, std::chars_format::fixed, 6);
    return static_cast<std::size_t>(written.ptr - buffer);
}

std::string fixed_text(double value) {
    char buffer[kFixedTextCapacity];
    return std::string(buffer, write_fixed_text(value, buffer));
}

}  // namespace prelk
