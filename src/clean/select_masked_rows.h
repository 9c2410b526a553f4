// Copying the rows a bit mask keeps, a 64-row word at a time: no list of
// row positions is made, a word whose rows are all kept is copied as one
// run, and one with none is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/frame.h"

namespace prelk {

// The rows of a frame to keep: bit r of word r / 64 (lowest first) keeps
// row r. Bits at and past `rows` are zero.
struct KeptRows {
    std::vector<std::uint64_t> words;
    std::size_t rows = 0;
};

// select_rows (select_rows.h) of the kept rows, in ascending order: the
// same columns, values, nulls and errors.
Frame select_masked_rows(const Frame& frame, const KeptRows& kept);

}  // namespace prelk
