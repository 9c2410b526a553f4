// Builds one typed column of a CSV file row by row. Each field is classified
// and converted once, as it arrives; the stored values are re-derived from
// the kept texts only when the column's type moves on (at most twice per
// column), so the total work stays linear in the column's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "core/dtype.h"
#include "csv/inference.h"
#include "csv/text_arena.h"

namespace prelk {

class ColumnBuilder {
public:
    // Adds one row; an empty text (or a field the row does not have) is null.
    void append(std::string_view text);

    std::size_t rows() const { return rows_; }

    // The column with the merged type of all rows (STRING when no row had a
    // non-empty field) and the cells of parse_cell under that type. Leaves
    // the builder empty.
    Column build(const std::string& name);

private:
    // Field texts back to back, each behind its length as a base-128 varint:
    // rows are only ever walked in order, and short fields cost one byte.
    void store_text(std::string_view text);
    template <typename Visit>
    void for_each_text(Visit visit) const;

    // Re-derives the typed values of every stored row under `dtype`.
    void retype(DType dtype);
    void append_value(std::string_view text, const FieldClass& field_class);

    TextArena texts_;
    std::size_t rows_ = 0;
    DType dtype_ = DType::NULL_TYPE;
    // Only the vector of the current type is in use; STRING uses none.
    std::vector<std::int64_t> int_values_;
    std::vector<double> float_values_;
    std::vector<bool> bool_values_;
    NullMask nulls_;
};

}  // namespace prelk
