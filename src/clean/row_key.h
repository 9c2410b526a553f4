// The text that decides whether two rows repeat each other.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/dtype.h"
#include "core/frame.h"

namespace prelk {

// The text of one cell inside a row key:
//   null (any dtype) -> "" (so a null equals an empty string)
//   STRING           -> its bytes unchanged
//   INT64            -> decimal digits, "-" for negatives
//   FLOAT64          -> default stream form: 6 significant digits, %g-like
//                       (0.1234561 and 0.1234564 both give 0.123456; -0 stays -0)
//   BOOL             -> "T" or "F"
std::string key_cell_text(const CellValue& cell);

// The key of `row` over `positions` (repeats included, in order): each cell
// text preceded by its length in decimal and a ':'. The length prefix keeps
// keys unambiguous whatever bytes the strings hold, so two rows share a key
// exactly when their cell texts agree position by position.
// This is the definition of row equality, written to be read. drop_duplicates
// uses its fast twin, row_equality.h, which hashes and compares typed cells
// without building texts; a change to the rule changes both, and the tests
// in test_clean_row_groups.cpp check that they agree.
std::string row_key(const Frame& frame, std::size_t row, const std::vector<std::size_t>& positions);

}  // namespace prelk
