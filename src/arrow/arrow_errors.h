// Error texts of the Arrow hand-off, made in one place. Every one names the
// column concerned, as callers see the frame, not the Arrow structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace prelk::arrow {

// Thrown for an Arrow type that has no column dtype; the Python binding
// raises it as TypeError, every other error here as ValueError.
class UnsupportedArrowType : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// std::invalid_argument "Column '<name>' holds bytes that are not valid UTF-8
// at row <row>; Arrow strings must be UTF-8".
[[noreturn]] void throw_invalid_utf8(const std::string& column, std::size_t row);

// std::invalid_argument "Column '<name>' has <rows> rows but column '<first>'
// has <first_rows>; a table needs columns of equal length".
[[noreturn]] void throw_unequal_lengths(const std::string& column, std::size_t rows,
                                        const std::string& first, std::size_t first_rows);

// std::invalid_argument: more text bytes than 32-bit offsets can address.
[[noreturn]] void throw_too_large_for_utf8(const std::string& column, std::size_t bytes);

// UnsupportedArrowType "Column '<name>' has Arrow type <type>, which has no
// prelk dtype".
[[noreturn]] void throw_unsupported_type(const std::string& column, const std::string& type);

// std::invalid_argument "Column '<name>' holds the uint64 value <value> at row
// <row>, which does not fit in int64".
[[noreturn]] void throw_uint64_overflow(const std::string& column, std::uint64_t value,
                                        std::size_t row);

// std::invalid_argument "Invalid Arrow data in column '<name>': <what>", for
// structures that break the Arrow format's own rules.
[[noreturn]] void throw_invalid_arrow(const std::string& column, const std::string& what);

}  // namespace prelk::arrow
