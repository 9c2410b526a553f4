#include "clean/drop_nulls.h"

#include <algorithm>
#include <cstdint>

#include "clean/select_masked_rows.h"
#include "clean/select_rows.h"
#include "core/mask_words.h"

namespace prelk {

namespace {

// Asks each chosen column in turn, stopping at the first null, exactly as
// the rule reads. Only used when a chosen column is shorter than the frame,
// where the order of the questions decides whether Column::is_null throws.
std::vector<std::size_t> rows_without_null_checked(const Frame& frame,
                                                   const std::vector<std::size_t>& positions) {
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < frame.num_rows(); ++row) {
        bool has_null = false;
        for (const std::size_t col_idx : positions) {
            if (frame.column_by_index(col_idx).is_null(row)) {
                has_null = true;
                break;
            }
        }
        if (!has_null) rows.push_back(row);
    }
    return rows;
}

}  // namespace

Frame drop_nulls(const Frame& frame, const Subset& subset) {
    const std::vector<std::size_t> positions = resolve_subset(frame, subset);
    const std::size_t row_count = frame.num_rows();
    const bool all_long_enough =
        std::all_of(positions.begin(), positions.end(), [&](std::size_t col_idx) {
            return frame.column_by_index(col_idx).size() >= row_count;
        });
    if (!all_long_enough) return select_rows(frame, rows_without_null_checked(frame, positions));

    // The kept rows a word at a time: a row goes when any chosen column's
    // mask has it (a repeated position adds nothing; a longer column's extra
    // rows are past the frame's).
    KeptRows kept{std::vector<std::uint64_t>(mask_word_count(row_count), ~std::uint64_t{0}), row_count};
    if (!kept.words.empty()) kept.words.back() = last_word_bits(row_count);
    for (const std::size_t col_idx : selection_set(positions)) {
        const Column& column = frame.column_by_index(col_idx);
        if (column.null_count() == 0) continue;
        const std::uint64_t* nulls = mask_words(column.null_mask());
        for (std::size_t word_idx = 0; word_idx < kept.words.size(); ++word_idx) kept.words[word_idx] &= ~nulls[word_idx];
    }
    return select_masked_rows(frame, kept);
}

}  // namespace prelk
