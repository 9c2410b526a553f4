#include "clean/fill_nulls.h"

#include <algorithm>
#include <type_traits>

#include "clean/fill_value.h"
#include "core/huge_pages.h"
#include "core/mask_words.h"
#include "core/visit_values.h"

namespace prelk {

namespace {

// Null rows take `fill`, or the dtype's placeholder when there is nothing to
// fill with (they then stay null); other rows keep their values.
template <typename Values>
Values filled(const Values& values, const NullMask& nulls, const CellValue& fill) {
    using Value = typename Values::value_type;
    const Value replacement = fill.index() == CELL_NULL ? Value() : std::get<Value>(fill);
    auto result = vector_in_huge_pages<Values>(values.size());
    if constexpr (std::is_same_v<Value, bool>) {
        result.assign(values.begin(), values.end());
        for_each_set_bit(nulls, [&](std::size_t row) {
            result[row] = replacement;
            return true;
        });
    } else {
        // 64 rows at a time, copied and then filled while they are in the
        // cache: one pass over memory instead of two.
        const std::uint64_t* words = mask_words(nulls);
        const std::size_t masked_rows = std::min(values.size(), nulls.size());
        for (std::size_t first = 0; first < values.size(); first += kRowsPerWord) {
            const std::size_t end = std::min(values.size(), first + kRowsPerWord);
            result.insert(result.end(), values.begin() + first, values.begin() + end);
            if (first >= masked_rows) continue;
            std::uint64_t word = words[first / kRowsPerWord];
            if (masked_rows - first < kRowsPerWord) word &= last_word_bits(masked_rows);
            for (; word != 0; word &= word - 1) {
                result[first + static_cast<std::size_t>(__builtin_ctzll(word))] = replacement;
            }
        }
    }
    return result;
}

PackedStrings filled(const PackedStrings& values, const NullMask& nulls, const CellValue& fill) {
    const std::string_view replacement =
        fill.index() == CELL_NULL ? std::string_view() : std::get<CELL_STRING>(fill);
    PackedStrings result;
    result.reserve(values.size(), values.byte_count());
    for (std::size_t row = 0; row < nulls.size(); ++row) {
        result.push_back(nulls[row] ? replacement : values[row]);
    }
    return result;
}

Column filled_column(const Column& source, const CellValue& fill) {
    if (source.size() == 0) return Column(source.name(), source.dtype());
    const ColumnData& data = source.data();  // validates, as reading a row would
    const NullMask& nulls = source.null_mask();
    if (source.dtype() == DType::NULL_TYPE) {
        // Only a null fill reaches a NULL_TYPE column, and its cells, having
        // no value, come out null.
        return Column(source.name(), source.dtype(), std::monostate{},
                      NullMask(nulls.size(), true));
    }
    // Nothing to fill: the column as it is, sharing its blocks.
    if (source.null_count() == 0) return source;
    ColumnData values = visit_values(data, [&](const auto& typed) -> ColumnData {
        if constexpr (has_values_v<decltype(typed)>) {
            return filled(typed, nulls, fill);
        } else {
            return std::monostate{};  // NULL_TYPE was handled above
        }
    });
    if (fill.index() == CELL_NULL) {
        return Column(source.name(), source.dtype(),
                      Column::DataBlock::make(std::move(values)),
                      source.null_mask_block());
    }
    return Column(source.name(), source.dtype(), std::move(values), NullMask(nulls.size(), false));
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
