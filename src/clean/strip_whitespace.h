// Trimming outer whitespace from the values of STRING columns.
#pragma once

#include "clean/subset.h"
#include "core/frame.h"

namespace prelk {

// Chosen STRING columns (all when `subset` is absent) lose the leading and
// trailing bytes of exactly " \t\n\r" from every non-null value; inner bytes
// are never touched, and all-whitespace values become "". Vertical tab, form
// feed and every byte above 127 are not whitespace here, also at the ends.
// Other columns are copied. Throws std::out_of_range for an unknown name.
Frame strip_whitespace(const Frame& frame, const Subset& subset);

}  // namespace prelk
