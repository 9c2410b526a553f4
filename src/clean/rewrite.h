// Rewriting the values of chosen STRING columns, the common shape of
// strip_whitespace and normalize_case.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/frame.h"

namespace prelk {

// A copy of the STRING column `source` with every non-null value replaced by
// its rewrite; nulls stay null and an empty result stays an empty string.
// `rewrite(value, out)` appends the rewritten text of `value` to the vector
// `out` (exactly one string), so that it is built in its final place. A
// column that has rows is validated first (std::logic_error when dtype and
// storage disagree).
template <typename Rewrite>
Column rewrite_string_column(const Column& source, const Rewrite& rewrite) {
    if (source.size() == 0) return Column(source.name(), DType::STRING);
    const auto& values = std::get<CELL_STRING>(source.data());
    const NullMask& nulls = source.null_mask();
    std::vector<std::string> rewritten;
    rewritten.reserve(values.size());
    for (std::size_t row = 0; row < values.size(); ++row) {
        if (nulls[row]) {
            rewritten.emplace_back();
        } else {
            rewrite(values[row], rewritten);
        }
    }
    return Column(source.name(), DType::STRING, std::move(rewritten), nulls);
}

// Every column at a position in `selected` whose dtype is STRING is rewritten
// as above; every other column, selected or not, is a deep copy. The rewrite
// is a template parameter so that it is inlined into the per-value loop.
template <typename Rewrite>
Frame rewrite_string_columns(const Frame& frame, const std::unordered_set<std::size_t>& selected,
                             const Rewrite& rewrite) {
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& source = frame.column_by_index(col_idx);
        if (selected.count(col_idx) != 0 && source.dtype() == DType::STRING) {
            columns.push_back(rewrite_string_column(source, rewrite));
        } else {
            columns.push_back(source.clone());
        }
    }
    return Frame(std::move(columns));
}

}  // namespace prelk
