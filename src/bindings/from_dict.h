// Building frames from Python dictionaries of value lists.
#pragma once

#include <pybind11/pybind11.h>

#include "core/frame.h"

namespace prelk::bindings {

// The dtype of a list without a hint: decided by its first non-None element
// (exactly bool -> BOOL, int instance -> INT64, float instance -> FLOAT64,
// anything else -> STRING); STRING when there is none.
DType infer_list_dtype(const pybind11::list& values);

// A column of `dtype` holding one row per element. Elements are read only
// while they are in the list: Python code run by a conversion may change it.
Column column_from_list(const std::string& name, DType dtype, const pybind11::list& values);

// One column per entry of `cols_dict`, in its iteration order; a hint in
// `dtype_hints` (a DType) overrides inference for its column.
Frame frame_from_dict(const pybind11::dict& cols_dict, const pybind11::dict& dtype_hints);

}  // namespace prelk::bindings
