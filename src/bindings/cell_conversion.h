// Conversions between Python objects and cells. All of them run with the
// interpreter lock held and raise pybind11 / Python errors on failure.
#pragma once

#include <pybind11/pybind11.h>

#include "core/column.h"

namespace prelk::bindings {

// The value's type decides, first match wins: None -> null; exactly bool ->
// bool; int instance -> int64 (pybind11 cast error outside int64); float
// instance -> float64; anything else -> string through pybind11's string
// conversion (str as UTF-8, bytes and bytearray unchanged; cast error for any
// other object or a str that cannot be encoded).
CellValue python_to_cell(pybind11::handle value);

// Row `row` as a Python object: None for a null row (checked before the column
// is validated), else str (strict UTF-8), int, float or bool.
pybind11::object cell_to_python(const Column& column, std::size_t row);

// Every row as a new list; null rows are None. NULL_TYPE and unknown dtypes
// give None for each row without validating the column.
pybind11::list column_to_list(const Column& column);

// Strict UTF-8 decoding of bytes held by the core; raises UnicodeDecodeError.
pybind11::str decode_utf8(std::string_view text);

}  // namespace prelk::bindings
