// Replacing the nulls of chosen columns with one fill value.
#pragma once

#include "clean/subset.h"
#include "core/dtype.h"
#include "core/frame.h"

namespace prelk {

// Every chosen column (all when `subset` is absent) gets its nulls replaced by
// coerce_fill_value(value, its dtype); other cells, columns, their order and
// the row count stay as they are. The value is coerced for every chosen
// column before its rows are read, so an incompatible column fails even when
// it holds no null. Unknown names are reported (std::out_of_range) before the
// value is looked at; the first chosen column, in column order, that cannot
// take the value throws std::invalid_argument.
Frame fill_nulls(const Frame& frame, const CellValue& value, const Subset& subset);

}  // namespace prelk
