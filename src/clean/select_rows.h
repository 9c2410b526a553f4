// Copying chosen rows of every column into a new frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/frame.h"

namespace prelk {

// A frame with all of `frame`'s columns (names, dtypes, order) holding only
// `rows`, in list order; callers pass ascending positions without repeats.
// A column whose rows are reached is validated (std::logic_error when its
// dtype and storage disagree); a position past a column's end throws
// std::out_of_range "Column index out of range". Rows of a NULL_TYPE column
// come out null, as appending their null cell would make them.
Frame select_rows(const Frame& frame, const std::vector<std::size_t>& rows);

// select_rows of the positions whose flag is not 0, in ascending order.
Frame select_flagged_rows(const Frame& frame, const std::vector<std::uint8_t>& flags);

}  // namespace prelk
