// The vocabulary every other part speaks: column types, the value of one
// cell, the typed storage of a column and its null mask.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/bit_vector.h"
#include "core/packed_strings.h"

namespace prelk {

// Numbers are fixed: Python sees them through int() and pickling.
enum class DType : std::int32_t {
    STRING = 0,
    INT64 = 1,
    FLOAT64 = 2,
    BOOL = 3,
    NULL_TYPE = 4,
};

// One cell. The alternative order is relied on (index 0 is null).
// Beware: a string literal converts to bool, so build strings explicitly.
using CellValue = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

enum CellIndex : std::size_t {
    CELL_NULL = 0,
    CELL_STRING = 1,
    CELL_INT64 = 2,
    CELL_FLOAT64 = 3,
    CELL_BOOL = 4,
};

// Storage of a column; the dtype names exactly one alternative. Texts are
// packed (packed_strings.h); a cell read from them is copied into a
// CellValue's own std::string. Numbers and texts may be adopted memory of
// another library (value_buffer.h); bits are always this library's own.
using Int64Values = ValueBuffer<std::int64_t>;
using Float64Values = ValueBuffer<double>;
using ColumnData = std::variant<std::monostate,
                                PackedStrings,
                                Int64Values,
                                Float64Values,
                                BitVector>;

// One bit per row, set for null. Its length is the column's row count.
using NullMask = BitVector;

// The empty storage of `dtype`'s alternative; std::monostate for NULL_TYPE
// and for any number outside 0..4.
ColumnData empty_storage(DType dtype);

// True when the values are another library's memory, read in place.
bool holds_adopted_memory(const ColumnData& data);

// "string", "int64", "float64", "bool", "null"; "unknown" for any other number.
std::string dtype_to_string(DType dtype);

// Exact, case-sensitive match of the four value type names; everything else
// (including "null") gives NULL_TYPE, which callers read as "no such type".
DType dtype_from_string(const std::string& text);

// Throws std::logic_error "Column type inconsistency: dtype does not match
// data variant" unless `data` holds the alternative that `dtype` names.
void validate(DType dtype, const ColumnData& data);

}  // namespace prelk
