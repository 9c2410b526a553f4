/*
 * Turns the column choice and the keep text into positions and a mode, flags the rows to keep,
 * then selects them.
 */
#include "clean/drop_duplicates.h"

#include <stdexcept>

#include "clean/row_groups.h"
#include "clean/select_rows.h"

namespace prelk {

namespace {

// The match is exact and case-sensitive: "First" throws.
KeepRows parse_keep(const std::string& keep) {
    if (keep == "first") return KeepRows::FIRST;
    if (keep == "last") return KeepRows::LAST;
    if (keep == "none") return KeepRows::NONE;
    throw std::invalid_argument("keep must be 'first', 'last', or 'none'");
}

}  // namespace

Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep) {
    const std::vector<std::size_t> positions = resolve_subset(frame, subset);
    // Must follow the subset lookup, so an unknown column is reported before a bad `keep`; a frame
    // without rows still rejects one.
    const KeepRows mode = parse_keep(keep);
    const std::size_t row_count = frame.num_rows();
    check_key_columns(frame, positions, row_count);
    return select_flagged_rows(frame, kept_rows(frame, positions, row_count, mode));
}

}  // namespace prelk
