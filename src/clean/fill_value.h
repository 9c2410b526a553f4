// The strict conversion of a fill value to the dtype of the column it fills.
#pragma once

#include "core/dtype.h"

namespace prelk {

// A null value gives null for every dtype. Otherwise the result holds the
// alternative of `dtype`:
//   STRING  <- text as is; int64 as std::to_string; float64 as "%f";
//              bool as "true"/"false"
//   INT64   <- text that is wholly a base-10 integer (leading whitespace
//              allowed); int64 as is; float64 truncated toward zero;
//              bool as 1/0
//   FLOAT64 <- text that is wholly a strtod number that neither overflows
//              nor underflows to zero (a subnormal is its value); int64 to
//              nearest double; float64 as is; bool as 1.0/0.0
//   BOOL    <- text lowercased byte by byte with tolower (ASCII only in the
//              default locale): "true"/"1" or "false"/"0"; numbers true
//              when not zero (NaN is true); bool as is
// Anything else, every value for NULL_TYPE, and a NaN, infinite or
// out-of-range float for INT64, throws std::invalid_argument
// "Fill value is incompatible with target column type".
CellValue coerce_fill_value(const CellValue& value, DType dtype);

}  // namespace prelk
