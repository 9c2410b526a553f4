// Builds a Frame from Arrow data given through the C data or C stream
// interface. A struct (a record batch, a table) gives one column per field,
// in order, repeated names kept; any other type gives a one-column frame
// named after the field. Batches are joined into one column each.
//
// Types: utf8, large_utf8, string_view and dictionary-encoded strings become
// STRING; signed integers and unsigned ones up to 32 bits INT64, uint64 too
// when every value fits (else std::invalid_argument naming the column and
// row); floats of 16, 32 and 64 bits FLOAT64; bool BOOL; null NULL_TYPE.
// Any other type throws UnsupportedArrowType naming the column and type.
//
// Both functions take the structs over: they are released on every path,
// error or not. Neither needs the interpreter. Values and text bytes are
// read in place where they can be (see ColumnAssembler::append); with
// `copy`, never: the frame owns all its memory and the arrays are released
// before the function returns.
#pragma once

#include "arrow/c_data_interface.h"
#include "core/frame.h"

namespace prelk::arrow {

Frame import_stream(ArrowArrayStream& stream, bool copy = false);
Frame import_array(ArrowSchema& schema, ArrowArray& array, bool copy = false);

}  // namespace prelk::arrow
