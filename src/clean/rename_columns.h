// Renaming columns by a mapping from old to new names.
#pragma once

#include <string>
#include <unordered_map>

#include "core/frame.h"

namespace prelk {

// Every column whose name is a key gets the mapped name; all renames happen at
// once, each by the column's own old name (a->b, b->a swaps; a->b, b->c gives
// b, c). Keys naming no column are ignored; any text is a valid new name, and
// a resulting repeated name indexes its last column. Data and order are kept.
Frame rename_columns(const Frame& frame,
                     const std::unordered_map<std::string, std::string>& mapping);

}  // namespace prelk
