// Dropping the rows that hold a null in any chosen column.
#pragma once

#include "clean/subset.h"
#include "core/frame.h"

namespace prelk {

// Keeps, in order, every row with no null in the chosen columns (all columns
// when `subset` is absent, none when it is empty); every column stays in the
// result. Only the null mask counts: "", NaN, 0 and false are values.
// Throws std::out_of_range "Column not found: <name>" for an unknown name.
Frame drop_nulls(const Frame& frame, const Subset& subset);

}  // namespace prelk
