// Deciding a column's type from its field texts and turning a field text into
// a cell. Pure functions; none of them throws. Number syntax is that of
// strtoll (base 10) and strtod in the default locale: leading white space is
// allowed, trailing white space is not, and a text holding a NUL byte is never
// a number (the C functions would stop at it and lose the rest).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/dtype.h"
#include "csv/number_parsing.h"

namespace prelk {

// The class of one field text, first match wins: empty gives NULL_TYPE;
// "true"/"false" in any ASCII letter case give BOOL; a whole-text base-10
// integer (range not checked) gives INT64; a whole-text strtod number (hex,
// inf and nan included) gives FLOAT64; anything else gives STRING.
DType infer_cell_type(const std::string& text);

// The column type after one more field class: equal types stay, NULL_TYPE
// yields the other side, INT64 with FLOAT64 gives FLOAT64, anything else
// STRING. Commutative and associative.
DType merge_dtypes(DType current, DType next);

// The cell of `text` in a column of `dtype`: empty text is null; STRING keeps
// the text; INT64 and FLOAT64 convert like std::stoll / std::stod, null when
// nothing converts or on a range error (out of int64; a float overflowing to
// infinity or underflowing to zero; a subnormal float is its value); BOOL is
// true exactly for "true" in any ASCII case; NULL_TYPE (or any other number)
// is null.
CellValue parse_cell(const std::string& text, DType dtype);

// infer_cell_type together with the number it read on the way, so callers
// need not parse the text twice: `integer` is set for INT64, `real` for
// FLOAT64.
struct FieldClass {
    DType dtype = DType::NULL_TYPE;
    IntegerParse integer;
    RealParse real;
};
FieldClass classify_field(std::string_view text);

// ASCII case-insensitive comparison with "true" (what tolower gives for every
// byte in the default locale; bytes above 127 never match).
// Setting bit 5 maps exactly the ASCII capitals onto the small letters and
// no other byte onto a letter, so the words are compared 4 bytes at once.
inline bool is_true_text(std::string_view text) {
    if (text.size() != 4) return false;
    std::uint32_t word = 0;
    std::uint32_t lower = 0;
    std::memcpy(&word, text.data(), 4);
    std::memcpy(&lower, "true", 4);
    return (word | 0x20202020u) == lower;
}
inline bool is_false_text(std::string_view text) {
    if (text.size() != 5) return false;
    std::uint32_t word = 0;
    std::uint32_t lower = 0;
    std::memcpy(&word, text.data(), 4);
    std::memcpy(&lower, "fals", 4);
    return (word | 0x20202020u) == lower && (text[4] | 0x20) == 'e';
}

}  // namespace prelk
