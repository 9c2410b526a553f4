// Text to number conversions that behave like the C library's strtoll
// (base 10) and strtod in the default locale, only faster for the common
// plain decimal forms. The number is read as the C functions would read a
// NUL-terminated copy of the text, so a NUL byte ends it; but the whole text
// counts as consumed only when the number reaches its last byte, so a text
// holding a NUL byte is never a whole number. Leading white space (space,
// tab, LF, VT, FF, CR) is skipped; bytes above 127 are never white space,
// digits or signs.
#pragma once

#include <cstdint>
#include <string_view>

#include "csv/plain_numbers.h"

namespace prelk {

struct IntegerParse {
    bool converted = false;   // at least one digit was read
    bool whole_text = false;  // converted, and the digits end at the text's last byte
    bool in_range = false;    // no range error: the value fits int64
    std::int64_t value = 0;   // clamped to the int64 limits on a range error
};

struct RealParse {
    bool converted = false;    // strtod's end pointer moved
    bool whole_text = false;   // converted, and the end pointer is past the text's last byte
    // Overflow to infinity or underflow to zero. strtod also sets ERANGE for
    // a subnormal result, but the double holds that value: no error then.
    bool range_error = false;
    double value = 0.0;
};

// The forms read_plain_integer and read_plain_real leave.
IntegerParse parse_integer_in_general(std::string_view text);
RealParse parse_real_in_general(std::string_view text);

// As strtoll(text, &end, 10), errno included.
inline IntegerParse parse_integer(std::string_view text) {
    std::int64_t value = 0;
    if (read_plain_integer(text, value)) return IntegerParse{true, true, true, value};
    return parse_integer_in_general(text);
}

// As strtod(text, &end), errno included but for subnormal results (see
// RealParse). Plain decimals with a normal or exactly zero result take an
// exact fast path; everything else (hex floats, inf and nan spellings,
// partial numbers, extreme exponents, subnormals) goes to strtod itself.
inline RealParse parse_real(std::string_view text) {
    double value = 0.0;
    if (read_plain_real(text, value)) return RealParse{true, true, false, value};
    return parse_real_in_general(text);
}

}  // namespace prelk
