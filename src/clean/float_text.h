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

// Room for the "%f" text of any double below 1e12 in magnitude (sign,
// twelve digits, point and six decimals).
constexpr std::size_t kShortFixedTextCapacity = 32;

// Room for the "%f" text of any double: the largest has 309 integer digits.
constexpr std::size_t kFixedTextCapacity = 330;

// Writes `value` as "%f" gives it (fixed notation with six digits after the
// point, the form of std::to_string on a double) into `buffer`, which holds
// kFixedTextCapacity bytes, and returns the length. No NUL is written.
std::size_t write_fixed_text(double value, char* buffer);

// The same for a finite value below 1e12 in magnitude, into a buffer of
// kShortFixedTextCapacity bytes; returns 0, having written nothing, for any
// other value.
std::size_t write_short_fixed_text(double value, char* buffer);

// `value` as "%f" gives it.
std::string fixed_text(double value);

}  // namespace prelk
