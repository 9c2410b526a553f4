// Trimming outer whitespace from the values of STRING columns.
#pragma once

#include <string>

#include "clean/subset.h"
#include "core/frame.h"

namespace prelk {

// `text` without leading and trailing bytes from exactly " \t\n\r". Vertical
// tab, form feed and every byte above 127 are kept, also at the ends; inner
// bytes are never touched. All-whitespace text gives "".
std::string strip_text(const std::string& text);

// Chosen STRING columns (all when `subset` is absent) get strip_text on every
// non-null value; other columns are copied. Throws std::out_of_range for an
// unknown name.
Frame strip_whitespace(const Frame& frame, const Subset& subset);

}  // namespace prelk
