#include "clean/float_key.h"

#include <cmath>
#include <cstring>

#include "clean/float_text.h"

namespace prelk {

namespace {

// Code layout: bit 63 the sign, bits 61-62 the kind, bits 20-30 the decimal
// exponent biased by 1024, bits 0-19 the significant digits scaled to
// exactly six (100000 to 999999; 0 for zero). The text is a function of
// these, and they are read back from the text, so equal codes mean equal
// texts.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kInfinityKind = std::uint64_t{1} << 61;
constexpr std::uint64_t kNanKind = std::uint64_t{2} << 61;
constexpr int kExponentBias = 1024;

// `digits` (below 10^7) times ten to `exponent`, in the layout above.
std::uint64_t finite_code(bool negative, std::uint64_t digits, int exponent) {
    if (digits == 0) {
        exponent = 0;
    } else {
        while (digits < 100000) {
            digits *= 10;
            --exponent;
        }
        while (digits > 999999) {  // only trailing zeros go: at most six digits are significant
            digits /= 10;
            ++exponent;
        }
    }
    return (negative ? kSignBit : 0) |
           (static_cast<std::uint64_t>(exponent + kExponentBias) << 20) | digits;
}

// Reads sign, digits and exponent back from a "%g" text.
std::uint64_t code_from_text(const char* text, std::size_t length) {
    std::size_t index = 0;
    const bool negative = length > 0 && text[0] == '-';
    if (negative) ++index;
    if (index < length && text[index] == 'n') return (negative ? kSignBit : 0) | kNanKind;
    if (index < length && text[index] == 'i') return (negative ? kSignBit : 0) | kInfinityKind;
    std::uint64_t digits = 0;
    int fraction_digits = 0;
    bool after_point = false;
    for (; index < length && text[index] != 'e'; ++index) {
        if (text[index] == '.') {
            after_point = true;
            continue;
        }
        digits = digits * 10 + static_cast<std::uint64_t>(text[index] - '0');
        if (after_point) ++fraction_digits;
    }
    int exponent = 0;
    if (index < length) {  // "e+06", "e-05"
        const bool negative_exponent = text[index + 1] == '-';
        for (index += 2; index < length; ++index) exponent = exponent * 10 + (text[index] - '0');
        if (negative_exponent) exponent = -exponent;
    }
    return finite_code(negative, digits, exponent - fraction_digits);
}

// Exact powers of ten: each one is a double without rounding.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};

// 10^(index - 10), only to guess a decade: the negative powers are inexact.
constexpr double kDecadeStarts[] = {1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2,
                                    1e-1,  1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,   1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

// The six significant digits of `magnitude` (positive) by one scaling into
// [100000, 1000000) and a rounding, for magnitudes in [1e-9, 1e15) where the
// scale factor is an exact power of ten. The scaled value is then off the
// exact product by less than 1.2e-10, so its rounding to a whole number is
// that of the exact value unless its fraction lies within 1e-6 of one half;
// there, and where the decade guess misses, the answer is empty.
bool scaled_code(bool negative, double magnitude, std::uint64_t& code) {
    if (!(magnitude >= 1e-9 && magnitude < 1e15)) return false;
    // The decade from the binary exponent: times 0.3 (for log10(2), 0.30103)
    // it lies within one below and two above the decade, which three
    // comparisons then find without a branch. A decade still off near a
    // power of ten lands outside [100000, 1000000) and is refused below.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof(bits));
    const int binary_exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    const int lowest = binary_exponent * 3 / 10 - 1;  // from -10 to 13
    // Index first: a pointer may not step outside the array even on the way.
    const double* starts = kDecadeStarts + (lowest + 10);  // starts[k]: 10^(lowest + k)
    // The starts rise, so the three independent comparisons count the steps.
    const int decade = lowest + static_cast<int>(magnitude >= starts[1]) +
                       static_cast<int>(magnitude >= starts[2]) +
                       static_cast<int>(magnitude >= starts[3]);
    if (decade < -9 || decade > 14) return false;
    const int scale = 5 - decade;  // from -9 to 14
    const double scaled = scale >= 0 ? magnitude * kPowersOfTen[scale]
                                     : magnitude / kPowersOfTen[-scale];
    if (!(scaled >= 100000.0 && scaled < 1000000.0)) return false;
    const auto whole = static_cast<std::uint64_t>(scaled);  // truncation: the floor
    const double fraction = scaled - static_cast<double>(whole);  // exact below 2^20
    if (std::fabs(fraction - 0.5) < 1e-6) return false;
    const std::uint64_t digits = whole + static_cast<std::uint64_t>(fraction > 0.5);  // to 10^6
    code = finite_code(negative, digits, -scale);
    return true;
}

}  // namespace

std::uint64_t float_key_code(double value) {
    // Whole numbers below one million print as their digits: no formatting
    // needed. This covers the zeros too, keeping the sign of -0.
    const double magnitude = std::fabs(value);
    if (magnitude < 1e6) {
        const auto whole = static_cast<std::uint64_t>(magnitude);
        if (static_cast<double>(whole) == magnitude) {
            return finite_code(std::signbit(value), whole, 0);
        }
    }
    std::uint64_t code = 0;
    if (scaled_code(std::signbit(value), magnitude, code)) return code;
    char text[kGeneralTextCapacity];
    const std::size_t length = write_general_text(value, text);
    return code_from_text(text, length);
}

}  // namespace prelk
