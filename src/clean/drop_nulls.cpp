#include "clean/drop_nulls.h"

#include <algorithm>
#include <cstdint>

#include "clean/select_rows.h"
#include "core/mask_words.h"

namespace prelk {

namespace {

// Asks each chosen column in turn, stopping at the first null, exactly as
// the rule reads. Only used when a chosen column is shorter than the frame,
// where the order of the questions decides whether Column::is_null throws.
std::vector<std::size_t> rows_without_null_checked(const Frame& frame,
                                                   const std::vector<std::size_t>& positions) {
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < frame.num_rows(); ++row) {
        bool has_null = false;
        for (const std::size_t col_idx : positions) {
            if (frame.column_by_index(col_idx).is_null(row)) {
                has_null = true;
                break;
            }
        }
        if (!has_null) rows.push_back(row);
    }
    return rows;
}

}  // namespace

Frame drop_nulls(const Frame& frame, const Subset& subset) {
    const std::vector<std::size_t> positions = resolve_subset(frame, subset);
    const std::size_t row_count = frame.num_rows();
    const bool all_long_enough =
        std::all_of(positions.begin(), positions.end(), [&](std::size_t col_idx) {
            return frame.column_by_index(col_idx).size() >= row_count;
        });
    if (!all_long_enough) return select_rows(frame, rows_without_null_checked(frame, positions));

    // Column by column over the masks, visiting only null rows, 64 rows to
    // a word; a repeated position adds nothing.
    std::vector<std::uint8_t> kept(row_count, 1);
    for (const std::size_t col_idx : selection_set(positions)) {
        for_each_set_bit(frame.column_by_index(col_idx).null_mask(), [&](std::size_t row) {
            if (row >= row_count) return false;  // a longer column's extra rows
            kept[row] = 0;
            return true;
        });
    }
    return select_flagged_rows(frame, kept);
}

}  // namespace prelk
