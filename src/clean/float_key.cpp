#include "clean/float_key.h"

#include <cmath>

#include "clean/float_text.h"

namespace prelk {

namespace {

// Code layout: bit 63 the sign, bits 61-62 the kind, bits 20-30 the decimal
// exponent biased by 1024, bits 0-19 the significant digits without
// trailing zeros (at most 999999). The text is a function of these, and
// they are read back from the text, so equal codes mean equal texts.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kInfinityKind = std::uint64_t{1} << 61;
constexpr std::uint64_t kNanKind = std::uint64_t{2} << 61;
constexpr int kExponentBias = 1024;

std::uint64_t finite_code(bool negative, std::uint64_t digits, int exponent) {
    if (digits == 0) {
        exponent = 0;
    } else {
        while (digits % 10 == 0) {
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

}  // namespace

std::uint64_t float_key_code(double value) {
    // Whole numbers below one million print as their digits: no formatting
    // needed. This covers the zeros too, keeping the sign of -0.
    const double magnitude = std::fabs(value);
    if (magnitude < 1e6 && magnitude == std::trunc(magnitude)) {
        return finite_code(std::signbit(value), static_cast<std::uint64_t>(magnitude), 0);
    }
    char text[kGeneralTextCapacity];
    const std::size_t length = write_general_text(value, text);
    return code_from_text(text, length);
}

}  // namespace prelk
