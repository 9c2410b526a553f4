// Dropping repeated rows.
#pragma once

#include <string>

#include "clean/subset.h"
#include "core/frame.h"

namespace prelk {

// Rows repeat each other when their row keys (row_key.h) over the chosen
// columns are equal (all columns when `subset` is absent; an empty subset
// makes every row equal). `keep`: "first" keeps the earliest row of each
// group, "last" the latest, "none" only rows whose key occurs once. Kept rows
// stay in frame order with every column.
// Throws std::out_of_range for an unknown name, then std::invalid_argument
// "keep must be 'first', 'last', or 'none'" for any other `keep`.
Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep);

}  // namespace prelk
