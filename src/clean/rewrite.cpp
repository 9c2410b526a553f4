/*
 * Builds a new frame in column order, passing the non-null texts of selected STRING columns
 * through a callable and cloning the other columns.
 */
#include "clean/rewrite.h"

namespace prelk {

Frame rewrite_string_columns(const Frame& frame, const std::unordered_set<std::size_t>& selected,
                             const std::function<std::string(const std::string&)>& rewrite) {
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& source = frame.column_by_index(col_idx);
        // A selected column of another dtype is cloned, not refused; an index past the last column
        // has no effect.
        if (selected.count(col_idx) == 0 || source.dtype() != DType::STRING) {
            columns.push_back(source.clone());
            continue;
        }
        Column rewritten(source.name(), DType::STRING);
        for (std::size_t row = 0; row < source.size(); ++row) {
            // Nulls bypass the callable, which therefore needs no null case.
            if (source.is_null(row)) {
                rewritten.push_null();
            } else {
                rewritten.push_back(rewrite(std::get<CELL_STRING>(source.at(row))));
            }
        }
        columns.push_back(std::move(rewritten));
    }
    return Frame(std::move(columns));
}

}  // namespace prelk
