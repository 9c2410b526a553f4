// Reading a number from the start of a text the way std::stoll and std::stod
// do, without throwing: leading whitespace is skipped and reading stops at the
// first character that cannot continue the number (an embedded NUL byte
// included). Callers decide whether the rest of the text may follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace prelk {

template <typename Number>
struct NumberPrefix {
    Number value;
    std::size_t length;  // characters consumed, skipped whitespace included
};

// Base 10 with an optional sign. Empty when no digit was read or the value
// lies outside int64 (where std::stoll would throw).
std::optional<NumberPrefix<std::int64_t>> int64_prefix(const std::string& text);

// strtod syntax (exponents, hexadecimal, inf, nan). Empty when nothing was
// converted or the number overflows to infinity or underflows to zero (range
// errors where std::stod would throw). A subnormal result is the value, though
// std::stod would throw for it as well.
std::optional<NumberPrefix<double>> float64_prefix(const std::string& text);

}  // namespace prelk
