#include "clean/select_rows.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace prelk {

namespace {

template <typename Values>
Values gather(const Values& source, const std::vector<std::size_t>& rows, bool prefix) {
    if (prefix) return Values(source.begin(), source.begin() + rows.size());
    Values selected;
    selected.reserve(rows.size());
    for (const std::size_t row : rows) selected.push_back(source[row]);
    return selected;
}

Column select_column_rows(const Column& source, const std::vector<std::size_t>& rows,
                          std::size_t last_row, bool prefix) {
    if (rows.empty()) return Column(source.name(), source.dtype());
    // Same checks, in the same order, as reading each row with Column::at.
    const ColumnData& data = source.data();
    if (last_row >= source.size()) throw std::out_of_range("Column index out of range");
    const NullMask& nulls = source.null_mask();
    ColumnData values;
    switch (source.dtype()) {
        case DType::STRING: values = gather(std::get<CELL_STRING>(data), rows, prefix); break;
        case DType::INT64: values = gather(std::get<CELL_INT64>(data), rows, prefix); break;
        case DType::FLOAT64: values = gather(std::get<CELL_FLOAT64>(data), rows, prefix); break;
        case DType::BOOL: values = gather(std::get<CELL_BOOL>(data), rows, prefix); break;
        default:
            // A NULL_TYPE cell has no value to copy: every selected row is null.
            return Column(source.name(), source.dtype(), std::monostate{},
                          NullMask(rows.size(), true));
    }
    return Column(source.name(), source.dtype(), std::move(values), gather(nulls, rows, prefix));
}

}  // namespace

Frame select_rows(const Frame& frame, const std::vector<std::size_t>& rows) {
    const std::size_t last_row = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
    // Strictly ascending rows ending at rows.size() - 1 are 0, 1, ...: a
    // plain prefix copy.
    const bool prefix =
        !rows.empty() && last_row + 1 == rows.size() &&
        std::adjacent_find(rows.begin(), rows.end(), std::greater_equal<>()) == rows.end();
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        columns.push_back(
            select_column_rows(frame.column_by_index(col_idx), rows, last_row, prefix));
    }
    return Frame(std::move(columns));
}

}  // namespace prelk
