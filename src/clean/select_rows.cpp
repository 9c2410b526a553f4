#include "clean/select_rows.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "clean/select_masked_rows.h"
#include "core/errors.h"
#include "core/huge_pages.h"
#include "core/mask_words.h"
#include "core/short_text_copy.h"
#include "core/visit_values.h"

namespace prelk {

namespace {

// Rows given as positions; `prefix` when they are exactly 0, 1, 2, ...
template <typename Values, typename Row>
Values gather(const Values& source, const std::vector<Row>& rows, bool prefix) {
    if (prefix) return Values(source.begin(), source.begin() + rows.size());
    auto selected = sized_for_overwrite<Values>(rows.size());
    for (std::size_t out_row = 0; out_row < rows.size(); ++out_row) {
        selected[out_row] = source[rows[out_row]];
    }
    return selected;
}

// Texts: the offsets first, which size the bytes exactly, then one copy per
// row into place.
template <typename Row>
PackedStrings gather(const PackedStrings& source, const std::vector<Row>& rows, bool) {
    const std::int64_t* from = source.offsets_data();
    auto offsets = sized_for_overwrite<TextOffsets>(rows.size() + 1);
    offsets[0] = 0;
    for (std::size_t out_row = 0; out_row < rows.size(); ++out_row) {
        const Row row = rows[out_row];
        offsets[out_row + 1] = offsets[out_row] + (from[row + 1] - from[row]);
    }
    auto bytes = sized_for_overwrite<TextBytes>(static_cast<std::size_t>(offsets.back()));
    ShortTextCopier copier(source.bytes_data(), source.byte_count(), bytes.data(), bytes.size());
    for (std::size_t out_row = 0; out_row < rows.size(); ++out_row) {
        copier.copy(static_cast<std::size_t>(from[rows[out_row]]), static_cast<std::size_t>(offsets[out_row]),
                    static_cast<std::size_t>(offsets[out_row + 1] - offsets[out_row]));
    }
    return PackedStrings::from_layout(std::move(offsets), std::move(bytes));
}

// Bits: a whole copy is a copy of words; otherwise each kept bit is placed
// into words of the result, 64 rows to a word.
template <typename Row>
BitVector gather(const BitVector& source, const std::vector<Row>& rows,
                         bool prefix) {
    if (prefix && rows.size() == source.size()) return source;
    if (prefix) return BitVector(source.begin(), source.begin() + rows.size());
    BitVector selected(rows.size(), false);
    const std::uint64_t* in = mask_words(source);
    std::uint64_t* out = mask_words(selected);
    // Each word is put together in a register and stored once.
    for (std::size_t word_idx = 0; word_idx < mask_word_count(rows.size()); ++word_idx) {
        const std::size_t first = word_idx * kRowsPerWord;
        const std::size_t count = std::min(kRowsPerWord, rows.size() - first);
        std::uint64_t word = 0;
        for (std::size_t bit = 0; bit < count; ++bit) {
            word |= static_cast<std::uint64_t>(mask_bit(in, rows[first + bit])) << bit;
        }
        out[word_idx] = word;
    }
    return selected;
}

template <typename Row>
Column select_column_rows(const Column& source, const std::vector<Row>& rows,
                          std::size_t last_row, bool prefix) {
    if (rows.empty()) return Column(source.name(), source.dtype());
    // Same checks, in the same order, as reading each row with Column::at.
    const ColumnData& data = source.data();
    if (last_row >= source.size()) throw_index_out_of_range();
    if (source.dtype() == DType::NULL_TYPE) {
        // A NULL_TYPE cell has no value to copy: every selected row is null.
        return Column(source.name(), source.dtype(), std::monostate{},
                      NullMask(rows.size(), true));
    }
    // Every row, in order: the column as it is, sharing its blocks.
    if (prefix && rows.size() == source.size()) return source;
    ColumnData values = visit_values(data, [&](const auto& typed) -> ColumnData {
        if constexpr (has_values_v<decltype(typed)>) {
            return gather(typed, rows, prefix);
        } else {
            return std::monostate{};  // NULL_TYPE was handled above
        }
    });
    return Column(source.name(), source.dtype(), std::move(values),
                  gather(source.null_mask(), rows, prefix));
}

template <typename Row>
Frame select_listed_rows(const Frame& frame, const std::vector<Row>& rows) {
    const std::size_t last_row =
        rows.empty() ? 0 : static_cast<std::size_t>(*std::max_element(rows.begin(), rows.end()));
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

// The flags as a mask of kept rows, 64 to a word.
KeptRows kept_of_flags(const std::vector<std::uint8_t>& flags) {
    KeptRows kept{std::vector<std::uint64_t>(mask_word_count(flags.size()), 0), flags.size()};
    for (std::size_t word_idx = 0; word_idx < kept.words.size(); ++word_idx) {
        const std::size_t first = word_idx * kRowsPerWord;
        const std::size_t count = std::min(kRowsPerWord, flags.size() - first);
        std::uint64_t word = 0;
        for (std::size_t bit = 0; bit < count; ++bit) {
            word |= static_cast<std::uint64_t>(flags[first + bit] != 0) << bit;
        }
        kept.words[word_idx] = word;
    }
    return kept;
}

}  // namespace

Frame select_rows(const Frame& frame, const std::vector<std::size_t>& rows) {
    return select_listed_rows(frame, rows);
}

Frame select_flagged_rows(const Frame& frame, const std::vector<std::uint8_t>& flags) {
    return select_masked_rows(frame, kept_of_flags(flags));
}

}  // namespace prelk
