// One named, typed column: name, dtype, storage and null mask. A column only
// grows at its end.
//
// Storage and mask live in reference-counted blocks that copies share: a
// copy costs two counter increments, whatever the column holds. A block is
// never written while another column holds it: the first append to a shared
// block copies it for this column alone ("detaches" it), then writes. So no
// write through one column is ever visible through another.
//
// Storage may also be adopted memory of another library (value_buffer.h):
// it is shared like a block and copied before any write in the same way.
//
// The one exception to "blocks are read-only" is a pinned data block: a
// caller that hands out writable memory over the values (numpy arrays) pins
// the block first. Pinning detaches a shared block, and while the block is
// pinned every copy of the column copies the values instead of sharing them,
// so the block keeps exactly one owner and writes through that memory reach
// this column only.
#pragma once

#include <cstddef>
#include <string>

#include "core/dtype.h"
#include "core/shared_block.h"

namespace prelk {

// A null mask with the number of its set bits (the nulls), kept together so
// that columns sharing the mask share the count: asking whether a column has
// nulls then costs nothing.
struct CountedMask {
    CountedMask() = default;
    // Counts the mask's set bits, a word at a time.
    explicit CountedMask(NullMask mask);

    NullMask bits;
    std::size_t nulls = 0;
};

// Invariants kept by every member below:
//  1. the row count is the length of the null mask;
//  2. for STRING, INT64, FLOAT64 and BOOL the storage holds the dtype's
//     alternative with one element per row (null rows hold "", 0, 0.0 or false);
//  3. for NULL_TYPE the storage is empty (std::monostate); only the mask grows.
class Column {
public:
    using DataBlock = SharedBlock<ColumnData>;
    using MaskBlock = SharedBlock<CountedMask>;

    // An empty column. Any dtype number is accepted; one outside 0..4 gets no
    // storage and fails every validating member.
    Column(const std::string& name, DType dtype);

    // Takes over `data` and `null_mask` as they are, without validation.
    // Callers must pass a consistent pair of equal length.
    Column(const std::string& name, DType dtype, ColumnData data, NullMask null_mask);

    // Shares the given blocks (neither may be empty), without validation; the
    // same contract as above.
    Column(const std::string& name, DType dtype, DataBlock data, MaskBlock null_mask);

    // Copies share both blocks, except a pinned data block, whose values are
    // copied. Neither validates.
    Column(const Column& other);
    Column& operator=(const Column& other);
    Column(Column&& other) noexcept = default;
    Column& operator=(Column&& other) noexcept = default;

    const std::string& name() const { return name_; }
    // Only for a column not yet held by a Frame: the frame's index would go stale.
    void set_name(const std::string& name) { name_ = name; }
    DType dtype() const { return dtype_; }
    std::size_t size() const { return null_mask_->bits.size(); }
    // Null rows: the set bits of the mask, kept as the column changes.
    std::size_t null_count() const { return null_mask_->nulls; }

    // Throws std::out_of_range "Column index out of range" past the end.
    bool is_null(std::size_t row) const;

    // Validates, then range-checks. Null rows, and every row of a NULL_TYPE
    // column, give the null alternative.
    CellValue at(std::size_t row) const;

    // Validates, then hands out the storage (read-only).
    const ColumnData& data() const;
    // Not validated.
    const NullMask& null_mask() const { return null_mask_->bits; }

    // The blocks, for a result or an export that keeps them. No later write
    // to this column can reach them: a pinned data block is copied.
    DataBlock data_block() const;
    MaskBlock null_mask_block() const { return null_mask_; }

    // Estimate in bytes from container capacities (validates first). A block
    // shared with other columns counts in full for each of them.
    std::size_t memory_usage() const;

    // Validating copy (sharing blocks as the copy constructor does).
    Column clone() const;

    // Appends one row: `value` converted to this column's dtype (see
    // column.cpp for the table). A string into INT64, FLOAT64 or BOOL, and a
    // NaN, infinite or out-of-range float into INT64, throw
    // std::invalid_argument and leave the column unchanged.
    void push_back(const CellValue& value);

    // Appends a null row holding the dtype's placeholder.
    void push_null();

    // The storage, writable, in a block that this column alone holds and
    // that stays pinned (see above) until unpin_data(). Not validated.
    ColumnData& pin_data();
    void unpin_data() { data_pinned_ = false; }

private:
    // This column's own storage and mask, detached first when shared.
    ColumnData& own_data();
    CountedMask& own_null_mask();
    // Adds one mask bit; if that fails, removes the storage element just
    // added so the row is either complete or absent.
    void finish_row(bool is_null);
    void drop_last_storage_element();

    std::string name_;
    DType dtype_;
    // Never empty. Written only while this column holds them alone.
    DataBlock data_;
    MaskBlock null_mask_;
    bool data_pinned_ = false;
};

// Text forms used when a value lands in a STRING column.
std::string int64_text(std::int64_t value);   // std::to_string form
std::string float64_text(double value);       // printf "%f" form
std::string bool_text(bool value);            // "true" / "false"

}  // namespace prelk
