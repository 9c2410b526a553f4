#include "clean/select_rows.h"

namespace prelk {

Frame select_rows(const Frame& frame, const std::vector<std::size_t>& rows) {
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& source = frame.column_by_index(col_idx);
        Column selected(source.name(), source.dtype());
        for (const std::size_t row : rows) selected.push_back(source.at(row));
        columns.push_back(std::move(selected));
    }
    return Frame(std::move(columns));
}

}  // namespace prelk
