// One named, typed column: name, dtype, storage and null mask, all owned by
// value. A column only grows at its end.
#pragma once

#include <cstddef>
#include <string>

#include "core/dtype.h"

namespace prelk {

// Invariants kept by every member below:
//  1. the row count is the length of the null mask;
//  2. for STRING, INT64, FLOAT64 and BOOL the storage holds the dtype's
//     alternative with one element per row (null rows hold "", 0, 0.0 or false);
//  3. for NULL_TYPE the storage is empty (std::monostate); only the mask grows.
class Column {
public:
    // An empty column. Any dtype number is accepted; one outside 0..4 gets no
    // storage and fails every validating member.
    Column(const std::string& name, DType dtype);

    // Takes over `data` and `null_mask` as they are, without validation.
    // Callers must pass a consistent pair of equal length.
    Column(const std::string& name, DType dtype, ColumnData data, NullMask null_mask);

    const std::string& name() const { return name_; }
    // Only for a column not yet held by a Frame: the frame's index would go stale.
    void set_name(const std::string& name) { name_ = name; }
    DType dtype() const { return dtype_; }
    std::size_t size() const { return null_mask_.size(); }

    // Throws std::out_of_range "Column index out of range" past the end.
    bool is_null(std::size_t row) const;

    // Validates, then range-checks. Null rows, and every row of a NULL_TYPE
    // column, give the null alternative.
    CellValue at(std::size_t row) const;

    // Validates, then hands out the storage (read-only).
    const ColumnData& data() const;
    // Not validated.
    const NullMask& null_mask() const { return null_mask_; }

    // Estimate in bytes from container capacities (validates first).
    std::size_t memory_usage() const;

    // Validating deep copy.
    Column clone() const;

    // Appends one row: `value` converted to this column's dtype (see
    // column.cpp for the table). A string into INT64, FLOAT64 or BOOL, and a
    // NaN, infinite or out-of-range float into INT64, throw
    // std::invalid_argument and leave the column unchanged.
    void push_back(const CellValue& value);

    // Appends a null row holding the dtype's placeholder.
    void push_null();

private:
    // Adds one mask bit; if that fails, removes the storage element just
    // added so the row is either complete or absent.
    void finish_row(bool is_null);
    void drop_last_storage_element();

    std::string name_;
    DType dtype_;
    ColumnData data_;
    NullMask null_mask_;
};

// Text forms used when a value lands in a STRING column.
std::string int64_text(std::int64_t value);   // std::to_string form
std::string float64_text(double value);       // printf "%f" form
std::string bool_text(bool value);            // "true" / "false"

}  // namespace prelk
