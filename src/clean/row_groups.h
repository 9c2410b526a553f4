// Grouping the rows that repeat each other: rows are split into runs by
// their hashes, grouped run by run, and each group's kept rows flagged.
// What makes two rows equal, and their hashes, come from row_equality.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/frame.h"

namespace prelk {

// Throws what reading the cells of `positions` in rows 0 to rows - 1 with
// Column::at would throw, in the same order: std::logic_error for a column
// whose dtype and storage disagree, std::out_of_range "Column index out of
// range" for a column shorter than `rows`. Nothing is checked when rows is 0.
void check_key_columns(const Frame& frame, const std::vector<std::size_t>& positions,
                       std::size_t rows);

// Which rows of each group of rows with equal keys survive.
enum class KeepRows {
    FIRST,  // the earliest row of every group
    LAST,   // the latest row of every group
    NONE,   // only rows that are alone in their group
};

// One flag per row 0 to rows - 1 of `frame`, 1 for the rows that `keep`
// keeps when rows are grouped by equal keys over `positions` (no position:
// every row is equal). The columns must have passed check_key_columns.
// Linear in rows on average. Row numbers are 32-bit to halve the memory per
// row: frames of 4294967295 rows or more throw std::length_error.
std::vector<std::uint8_t> kept_rows(const Frame& frame, const std::vector<std::size_t>& positions,
                                    std::size_t rows, KeepRows keep);

// kept_rows with the row hashes given, one per row (row_hashes of
// row_equality.h makes them). The flags are right for any hashes under
// which equal keys hash equal: rows whose hashes agree are compared cell by
// cell before they count as equal, so colliding hashes only cost time.
// Tests use this to force collisions.
std::vector<std::uint8_t> kept_rows_by_hash(const Frame& frame,
                                            const std::vector<std::size_t>& positions,
                                            std::size_t rows, KeepRows keep,
                                            const std::vector<std::uint64_t>& hashes);

}  // namespace prelk
