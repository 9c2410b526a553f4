// The chosen columns of a frame read as typed cells that hash and compare
// exactly as their row-key texts (row_key.h) do, without building the texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "clean/float_key.h"
#include "core/frame.h"

namespace prelk {

// One chosen column, read as its key texts compare: a null STRING cell is
// the empty text, a FLOAT64 cell its "%g" class, other nulls differ from
// every value.
struct KeyColumn {
    DType dtype;
    const NullMask* nulls = nullptr;
    const PackedStrings* strings = nullptr;
    const std::vector<std::int64_t>* ints = nullptr;
    const std::vector<double>* floats = nullptr;
    const std::vector<bool>* bools = nullptr;

    // Where the bytes of a STRING cell start, for prefetching.
    const char* text_start(std::size_t row) const {
        return strings->bytes_data() + strings->offsets_data()[row];
    }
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

// Inline: the checks of duplicates call them once per cell.

inline std::string_view key_text(const KeyColumn& key, std::size_t row) {
    if ((*key.nulls)[row]) return std::string_view();
    return (*key.strings)[row];
}

inline std::uint64_t float_code(const KeyColumn& key, std::size_t row) {
    return (*key.nulls)[row] ? kNullFloatKeyCode : float_key_code((*key.floats)[row]);
}

inline bool cells_equal(const KeyColumn& key, std::size_t first, std::size_t second) {
    switch (key.dtype) {
        case DType::STRING: return key_text(key, first) == key_text(key, second);
        case DType::FLOAT64: {
            const bool first_null = (*key.nulls)[first];
            if (first_null != (*key.nulls)[second]) return false;
            if (first_null) return true;
            // The same bits print the same; only different bits need codes.
            const double first_value = (*key.floats)[first];
            const double second_value = (*key.floats)[second];
            if (std::memcmp(&first_value, &second_value, sizeof(double)) == 0) return true;
            return float_key_code(first_value) == float_key_code(second_value);
        }
        default: {
            const bool first_null = (*key.nulls)[first];
            if (first_null != (*key.nulls)[second]) return false;
            if (first_null) return true;
            if (key.dtype == DType::INT64) return (*key.ints)[first] == (*key.ints)[second];
            return (*key.bools)[first] == (*key.bools)[second];
        }
    }
}

inline bool rows_equal(const std::vector<KeyColumn>& keys, std::size_t first, std::size_t second) {
    for (const KeyColumn& key : keys) {
        if (!cells_equal(key, first, second)) return false;
    }
    return true;
}

}  // namespace prelk
