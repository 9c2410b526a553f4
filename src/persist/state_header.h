// Reading a state header (layout in state_format.h) into plain values, with
// every check that needs the header alone.
#pragma once

#include <string_view>
#include <vector>

#include "persist/state_format.h"

namespace prelk::persist {

struct StateHeader {
    StateKind kind = StateKind::FRAME;
    std::vector<ColumnLayout> columns;
};

// Checks the marker, the version, the kind, the column count (one for a
// column; for a frame no more than the header has room for, so a huge count
// fails before anything is allocated), each column's dtype number, that each
// declared buffer size fits the row count, that a frame's columns have equal
// row counts, and that nothing follows the last column. Throws
// std::invalid_argument "Damaged prelk pickle state: ..." or
// "Unsupported prelk pickle state version <n>: ...".
StateHeader read_state_header(std::string_view header);

}  // namespace prelk::persist
