// Converting columns to other dtypes through the text of their cells.
#pragma once

#include <string>
#include <unordered_map>

#include "core/dtype.h"
#include "core/frame.h"

namespace prelk {

// The text a non-null cell is cast through: a string as is, an int64 as
// std::to_string, a float64 as "%f" (six decimals), a bool as "true"/"false".
// A cell without value (the null alternative) gives "".
std::string cell_text(const CellValue& cell);

// Every column whose name is a key is converted to the dtype named by the
// mapped text ("string", "int64", "float64" or "bool", exact). Non-null cells
// are written with cell_text and read back leniently: int64 and float64 take
// the leading number of the text (like std::stoll / std::stod, the rest
// ignored) and become null when there is none or it is out of range (for a
// float: overflow to infinity or underflow to zero; a subnormal is a value);
// bool is true for "true" in any ASCII letter case or "1", false otherwise.
// Nulls stay null. A column mapped to the dtype it already has is copied unchanged.
// Keys naming no column are ignored. Throws std::invalid_argument
// "Unknown target dtype for column '<name>': <text>" when a column with an
// unknown target text is reached.
Frame cast_types(const Frame& frame, const std::unordered_map<std::string, std::string>& mapping);

}  // namespace prelk
