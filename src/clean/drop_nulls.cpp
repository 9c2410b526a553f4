#include "clean/drop_nulls.h"

#include "clean/select_rows.h"

namespace prelk {

Frame drop_nulls(const Frame& frame, const Subset& subset) {
    const std::vector<std::size_t> positions = resolve_subset(frame, subset);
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
    return select_rows(frame, rows);
}

}  // namespace prelk
