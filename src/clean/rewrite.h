// Rewriting the values of chosen STRING columns, the common shape of
// strip_whitespace and normalize_case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/frame.h"
#include "core/huge_pages.h"
#include "core/mask_words.h"
#include "core/short_text_copy.h"

namespace prelk {

// A rewrite of texts, as the operations give it:
//   bool changes(std::string_view text): whether the rewrite differs from
//       `text`;
// and either, for a rewrite that keeps every text's length,
//   static constexpr bool kSameLength = true;
//   void map_row(const char* in, char* out, std::size_t length): writes the
//       rewrite of one text;
//   static constexpr bool kBytewise: true when each byte maps on its own, so
//       that all of a column's bytes may be mapped in one call;
// or, for one that may shorten texts,
//   std::string_view rewritten(std::string_view text): the rewrite, a part
//       of `text`.

namespace rewrite_detail {

// True when every null row holds the empty text (so a same-length rewrite
// of the whole layout leaves null rows empty, as a rewrite must).
inline bool null_rows_empty(const PackedStrings& values, const NullMask& nulls) {
    const std::int64_t* offsets = values.offsets_data();
    return for_each_set_bit(nulls, [&](std::size_t row) { return offsets[row] == offsets[row + 1]; });
}

// Same length: the offsets stay, the bytes are mapped in place of a copy.
template <typename Rewrite>
PackedStrings map_same_length(const PackedStrings& values, const Rewrite& rewrite) {
    auto bytes = sized_for_overwrite<TextBytes>(values.byte_count());
    if constexpr (Rewrite::kBytewise) {
        rewrite.map_row(values.bytes_data(), bytes.data(), bytes.size());
    } else {
        const std::int64_t* offsets = values.offsets_data();
        for (std::size_t row = 0; row < values.size(); ++row) {
            const auto begin = static_cast<std::size_t>(offsets[row]);
            rewrite.map_row(values.bytes_data() + begin, bytes.data() + begin,
                            static_cast<std::size_t>(offsets[row + 1] - offsets[row]));
        }
    }
    auto offsets = vector_in_huge_pages<TextOffsets>(values.offsets().size());
    offsets.assign(values.offsets().begin(), values.offsets().end());
    return PackedStrings::from_layout(std::move(offsets), std::move(bytes));
}

// Shorter or equal: each rewrite (a part of its text) is copied into place;
// null rows come out empty whatever they held.
template <typename Rewrite>
PackedStrings map_shortening(const PackedStrings& values, const NullMask& nulls,
                             const Rewrite& rewrite) {
    auto offsets = sized_for_overwrite<TextOffsets>(values.size() + 1);
    auto bytes = sized_for_overwrite<TextBytes>(values.byte_count());
    const ShortTextCopier copier(values.bytes_data(), values.byte_count(), bytes.data(), bytes.size());
    std::size_t used = 0;
    offsets[0] = 0;
    for (std::size_t row = 0; row < values.size(); ++row) {
        if (!nulls[row]) {
            const std::string_view text = rewrite.rewritten(values[row]);
            copier.copy(static_cast<std::size_t>(text.data() - values.bytes_data()), used, text.size());
            used += text.size();
        }
        offsets[row + 1] = static_cast<std::int64_t>(used);
    }
    bytes.resize(used);
    return PackedStrings::from_layout(std::move(offsets), std::move(bytes));
}

// The general case for a same-length rewrite whose null rows hold text.
template <typename Rewrite>
PackedStrings map_with_null_texts(const PackedStrings& values, const NullMask& nulls,
                                  const Rewrite& rewrite) {
    PackedStrings result;
    result.reserve(values.size(), values.byte_count());
    for (std::size_t row = 0; row < values.size(); ++row) {
        if (nulls[row]) {
            result.push_empty();
        } else {
            const std::string_view text = values[row];
            char* out = result.push_back_for_rewrite(text);
            rewrite.map_row(text.data(), out, text.size());
        }
    }
    return result;
}

}  // namespace rewrite_detail

// A copy of the STRING column `source` with every non-null value replaced by
// its rewrite; nulls stay null and an empty result stays an empty string.
// When no value changes, the result shares the source's blocks; otherwise
// it shares the mask. A column that has rows is validated first
// (std::logic_error when dtype and storage disagree).
template <typename Rewrite>
Column rewrite_string_column(const Column& source, const Rewrite& rewrite) {
    if (source.size() == 0) return Column(source.name(), DType::STRING);
    const auto& values = std::get<PackedStrings>(source.data());
    const NullMask& nulls = source.null_mask();
    // A null row comes out as the empty text, whatever it held.
    const auto row_changes = [&](std::size_t row) {
        return nulls[row] ? !values[row].empty() : rewrite.changes(values[row]);
    };
    std::size_t first_change = 0;
    while (first_change < values.size() && !row_changes(first_change)) ++first_change;
    if (first_change == values.size()) return source;

    PackedStrings rewritten;
    if constexpr (Rewrite::kSameLength) {
        rewritten = values.size() == nulls.size() && rewrite_detail::null_rows_empty(values, nulls)
                        ? rewrite_detail::map_same_length(values, rewrite)
                        : rewrite_detail::map_with_null_texts(values, nulls, rewrite);
    } else {
        rewritten = rewrite_detail::map_shortening(values, nulls, rewrite);
    }
    return Column(source.name(), DType::STRING, Column::DataBlock::make(std::move(rewritten)),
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
