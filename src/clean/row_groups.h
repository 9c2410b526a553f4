// Grouping rows whose row keys (row_key.h) are equal, without building the
// key texts: cells are hashed and compared as typed values whose equality
// is exactly that of their key texts.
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

struct RowGroups {
    // Per row, its group; groups are numbered in the order of their first row.
    std::vector<std::uint32_t> group_of_row;
    std::size_t group_count = 0;
};

// Groups rows 0 to rows - 1 of `frame` by equal keys over `positions`, whose
// columns have passed check_key_columns. Linear in rows on average.
// Group numbers are 32-bit to halve the memory per row: frames of
// 4294967295 rows or more throw std::length_error.
RowGroups group_rows(const Frame& frame, const std::vector<std::size_t>& positions,
                     std::size_t rows);

}  // namespace prelk
