/*
 * Turns the facts of a failed check into message text and throws it, so wording and exception type
 * are settled here. None of the throwing functions returns, which lets a caller go on after the
 * call as if its check had passed. Unsupported types get their own class, derived from
 * std::invalid_argument, so a handler for that class must come before one for the base.
 */
#include "arrow/arrow_errors.h"

namespace prelk::arrow {

namespace {

std::string quoted(const std::string& column) { return "'" + column + "'"; }

}  // namespace

void throw_invalid_utf8(const std::string& column, std::size_t row) {
    throw std::invalid_argument("Column " + quoted(column) +
                                " holds bytes that are not valid UTF-8 at row " +
                                std::to_string(row) + "; Arrow strings must be UTF-8");
}

void throw_unequal_lengths(const std::string& column, std::size_t rows, const std::string& first,
                           std::size_t first_rows) {
    throw std::invalid_argument("Column " + quoted(column) + " has " + std::to_string(rows) +
                                " rows but column " + quoted(first) + " has " +
                                std::to_string(first_rows) +
                                "; a table needs columns of equal length");
}

void throw_too_large_for_utf8(const std::string& column, std::size_t bytes) {
    throw std::invalid_argument("Column " + quoted(column) + " holds " + std::to_string(bytes) +
                                " bytes of text, more than utf8's 32-bit offsets can address;"
                                " ask for large_utf8 instead");
}

void throw_unsupported_type(const std::string& column, const std::string& type) {
    throw UnsupportedArrowType("Column " + quoted(column) + " has Arrow type " + type +
                               ", which has no prelk dtype");
}

// `value` is the unsigned number, so a caller that copied it as int64 must cast it back: -1 then
// prints as 18446744073709551615. ColumnAssembler passes a row counted from the column's start,
// not the chunk's.
void throw_uint64_overflow(const std::string& column, std::uint64_t value, std::size_t row) {
    throw std::invalid_argument("Column " + quoted(column) + " holds the uint64 value " +
                                std::to_string(value) + " at row " + std::to_string(row) +
                                ", which does not fit in int64");
}

void throw_invalid_arrow(const std::string& column, const std::string& what) {
    throw std::invalid_argument("Invalid Arrow data in column " + quoted(column) + ": " + what);
}

}  // namespace prelk::arrow
