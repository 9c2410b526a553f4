// Rewriting the values of chosen STRING columns, the common shape of
// strip_whitespace and normalize_case.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/frame.h"

namespace prelk {

// A rewrite of texts, as the two operations below give it:
//   bool changes(std::string_view text): whether the rewrite differs from `text`;
//   void append(std::string_view text, PackedStrings& out): appends the
//       rewritten text of `text` to `out`, built in its final place.
//
// A copy of the STRING column `source` with every non-null value replaced by
// its rewrite; nulls stay null and an empty result stays an empty string.
// When no value changes, the result shares the source's blocks; otherwise
// it shares the mask and the rows before the first change are copied as a
// whole. A column that has rows is validated first (std::logic_error when
// dtype and storage disagree).
template <typename Rewrite>
Column rewrite_string_column(const Column& source, const Rewrite& rewrite) {
    if (source.size() == 0) return Column(source.name(), DType::STRING);
    const auto& values = std::get<PackedStrings>(source.data());
    const NullMask& nulls = source.null_mask();
    const std::size_t rows = values.size();
    // A null row comes out as the empty text, whatever it held.
    const auto row_changes = [&](std::size_t row) {
        return nulls[row] ? !values[row].empty() : rewrite.changes(values[row]);
    };
    std::size_t first_change = 0;
    while (first_change < rows && !row_changes(first_change)) ++first_change;
    if (first_change == rows) return source;

    PackedStrings rewritten;
    rewritten.reserve(rows, values.byte_count());
    rewritten.append_rows(values, 0, first_change);
    for (std::size_t row = first_change; row < rows; ++row) {
        if (nulls[row]) {
            rewritten.push_empty();
        } else {
            rewrite.append(values[row], rewritten);
        }
    }
    return Column(source.name(), DType::STRING,
                  Column::DataBlock::make(std::move(rewritten)),
                  source.null_mask_block());
}

// Every column at a position in `selected` whose dtype is STRING is rewritten
// as above; every other column, selected or not, is copied (validated, then
// sharing its blocks). The rewrite is a template parameter so that it is
// inlined into the per-value loop.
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
