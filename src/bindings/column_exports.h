// Bookkeeping for numpy arrays that share a column's storage. While any such
// array (or a view of it, which keeps it alive) exists, the column must not
// grow: growing may move the storage and leave the array dangling.
#pragma once

#include <pybind11/pybind11.h>

#include "core/column.h"

namespace prelk::bindings {

// Records `array` as sharing the storage of `column` until it is collected;
// when the last such array of the column goes, the column's storage is
// unpinned.
// `owner` is the Python object of `column`, kept alive until then.
void track_shared_array(Column& column, pybind11::handle owner, pybind11::handle array);

// Raises BufferError while an array shares the storage of `column`.
void ensure_column_can_grow(const Column& column);

}  // namespace prelk::bindings
