#include "clean/fill_nulls.h"

#include "clean/fill_value.h"

namespace prelk {

namespace {

// Null rows take `fill`, or the dtype's placeholder when there is nothing to
// fill with (they then stay null); other rows keep their values.
template <typename Value>
std::vector<Value> filled(const std::vector<Value>& values, const NullMask& nulls,
                                 const CellValue& fill) {
    const Value replacement = fill.index() == CELL_NULL ? Value() : std::get<Value>(fill);
    std::vector<Value> result = values;
    for (std::size_t row = 0; row < nulls.size(); ++row) {
        if (nulls[row]) result[row] = replacement;
    }
    return result;
}

Column filled_column(const Column& source, const CellValue& fill) {
    if (source.size() == 0) return Column(source.name(), source.dtype());
    const ColumnData& data = source.data();  // validates, as reading a row would
    const NullMask& nulls = source.null_mask();
    NullMask filled_nulls = fill.index() == CELL_NULL ? nulls : NullMask(nulls.size(), false);
    ColumnData values;
    switch (source.dtype()) {
        case DType::STRING: values = filled(std::get<CELL_STRING>(data), nulls, fill); break;
        case DType::INT64: values = filled(std::get<CELL_INT64>(data), nulls, fill); break;
        case DType::FLOAT64: values = filled(std::get<CELL_FLOAT64>(data), nulls, fill); break;
        case DType::BOOL: values = filled(std::get<CELL_BOOL>(data), nulls, fill); break;
        default:
            // Only a null fill reaches a NULL_TYPE column, and its cells,
            // having no value, come out null.
            return Column(source.name(), source.dtype(), std::monostate{},
                          NullMask(nulls.size(), true));
    }
    return Column(source.name(), source.dtype(), std::move(values), std::move(filled_nulls));
}

}  // namespace

Frame fill_nulls(const Frame& frame, const CellValue& value, const Subset& subset) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& source = frame.column_by_index(col_idx);
        if (selected.count(col_idx) == 0) {
            columns.push_back(source.clone());
        } else {
            // Coerced before any row is read: an incompatible column fails
            // even when it holds no null or no row.
            columns.push_back(filled_column(source, coerce_fill_value(value, source.dtype())));
        }
    }
    return Frame(std::move(columns));
}

}  // namespace prelk
