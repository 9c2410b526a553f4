// Text to number conversions that behave exactly like the C library's
// strtoll (base 10) and strtod in the default locale, only faster for the
// common plain decimal forms. The text is read as the C functions would read
// a NUL-terminated copy of it: a NUL byte ends it. Leading white space
// (space, tab, LF, VT, FF, CR) is skipped; bytes above 127 are never white
// space, digits or signs.
#pragma once

#include <cstdint>
#include <string_view>

namespace prelk {

struct IntegerParse {
    bool converted = false;   // at least one digit was read
    bool whole_text = false;  // converted, and nothing follows the digits
    bool in_range = false;    // no range error: the value fits int64
    std::int64_t value = 0;   // clamped to the int64 limits on a range error
};

struct RealParse {
    bool converted = false;    // strtod's end pointer moved
    bool whole_text = false;   // converted, and the end pointer is the text's end
    bool range_error = false;  // strtod set errno to ERANGE (overflow or underflow)
    double value = 0.0;
};

// As strtoll(text, &end, 10).
IntegerParse parse_integer(std::string_view text);

// As strtod(text, &end), errno included. Plain decimals with a normal or
// exactly zero result take an exact fast path; everything else (hex floats,
// inf and nan spellings, partial numbers, extreme exponents, subnormals)
// goes to strtod itself.
RealParse parse_real(std::string_view text);

}  // namespace prelk
