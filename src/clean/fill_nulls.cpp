#include "clean/fill_nulls.h"

#include "clean/fill_value.h"

namespace prelk {

Frame fill_nulls(const Frame& frame, const CellValue& value, const Subset& subset) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& source = frame.column_by_index(col_idx);
        if (selected.count(col_idx) == 0) {
            columns.push_back(source.clone());
            continue;
        }
        const CellValue fill = coerce_fill_value(value, source.dtype());
        Column filled(source.name(), source.dtype());
        for (std::size_t row = 0; row < source.size(); ++row) {
            filled.push_back(source.is_null(row) ? fill : source.at(row));
        }
        columns.push_back(std::move(filled));
    }
    return Frame(std::move(columns));
}

}  // namespace prelk
