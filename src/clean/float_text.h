// Fast text forms of doubles, byte for byte those of the C library's printf
// conversions (and so of std::to_string and of a default-formatted stream).
#pragma once

#include <cstddef>
#include <string>

namespace prelk {

// Room for any "%g" text with six significant digits ("-1.79769e+308").
constexpr std::size_t kGeneralTextCapacity = 32;

// Writes `value` as "%g" would (six significant digits, trailing zeros
// dropped, exponent form below 1e-4 and from 1e+06 on, "-0", "nan", "-nan",
// "inf", "-inf") into `buffer`, which holds kGeneralTextCapacity bytes, and
// returns the length. No terminating NUL is written.
std::size_t write_general_text(double value, char* buffer);

// `value` as "%f" gives it: fixed notation with six digits after the point,
// the form of std::to_string on a double.
std::string fixed_text(double value);

}  // namespace prelk
