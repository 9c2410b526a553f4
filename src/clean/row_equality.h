// When two rows of a frame are equal for drop_duplicates, and how that is
// found fast: which columns take part, the row hashes, the comparison of
// cells, rows and many row pairs, and the rule for doubles. All of it in one
// place because these parts must agree with each other: rows with equal
// keys must hash equal, and every comparison must give what the key texts
// of row_key.h give.
//
// row_key.h spells the same rule out as texts, cell by cell; it is the
// readable twin of this unit, and a change to the rule changes both (the
// tests in test_clean_row_groups.cpp compare them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "core/frame.h"

namespace prelk {

// One chosen column: its nulls and its typed values. A null STRING cell
// equals the empty text, a FLOAT64 cell is compared by its "%g" text
// (float_key_code), and other nulls differ from every value. Code that
// reads a KeyColumn visits `values` once per column, not once per cell, so
// its loops over rows are typed.
struct KeyColumn {
    using Values = std::variant<const PackedStrings*, const Int64Values*,
                                const Float64Values*, const BitVector*>;

    const NullMask* nulls = nullptr;
    Values values;
};

// One KeyColumn per distinct position whose column has a value type: a
// repeated position adds nothing to equality, and every NULL_TYPE cell has
// the empty key text. Validates those columns (std::logic_error).
std::vector<KeyColumn> key_columns(const Frame& frame, const std::vector<std::size_t>& positions);

// A hash of every row's key over `positions`, for rows 0 to rows - 1 (each
// chosen column must have that many): rows with equal keys get equal
// hashes. No column is read or validated when rows is 0.
std::vector<std::uint64_t> row_hashes(const Frame& frame,
                                      const std::vector<std::size_t>& positions,
                                      std::size_t rows);

// Whether rows `first` and `second` have equal keys over `keys`.
bool rows_equal(const std::vector<KeyColumn>& keys, std::size_t first, std::size_t second);

// A later row of a group, and the first row it was taken to equal.
struct RowPair {
    std::uint32_t row;
    std::uint32_t first;
};

// Whether the two rows of every pair have equal keys over `keys`. Made for
// many pairs whose rows lie anywhere in the frame: it compares a column at
// a time and fetches cells ahead of their comparison.
bool pairs_equal(const std::vector<KeyColumn>& keys, const std::vector<RowPair>& pairs);

// A number standing for the "%g" text of `value` (six significant digits):
// two values get the same code exactly when their texts are equal. So
// 0.1234561 and 0.1234564 share a code, 0 and -0 do not, every NaN of one
// sign shares one, and no code equals kNullFloatKeyCode.
std::uint64_t float_key_code(double value);

constexpr std::uint64_t kNullFloatKeyCode = ~std::uint64_t{0};

}  // namespace prelk
