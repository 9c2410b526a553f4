// Builds one column from Arrow arrays, one array (chunk) after another.
//
// Arrays come from other libraries, or from arbitrary bytes in the fuzz
// target, so every length, offset, buffer count, text offset, view and
// dictionary index is checked before it is used; a violation throws
// std::invalid_argument naming the column. What cannot be checked is the
// size of a buffer behind a pointer: the C data interface does not carry it,
// so buffers are trusted to be as long as the array's own numbers say.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrow/arrow_format.h"
#include "arrow/c_data_interface.h"
#include "core/column.h"

namespace prelk::arrow {

// The validity of a parent struct, whose null rows are null in every child.
struct ParentValidity {
    const std::uint8_t* bits = nullptr;  // none: every parent row is valid
    std::int64_t bit_offset = 0;         // the bit of the first row read
};

// Which of the rows read are valid. Without any bitmap (the common case)
// nothing is stored and every row is valid.
struct RowValidity {
    bool all_valid = true;
    std::vector<std::uint64_t> words;  // when !all_valid: bit `row` set = valid

    bool operator[](std::size_t row) const {
        return all_valid || ((words[row / 64] >> (row % 64)) & 1) != 0;
    }
    // Gives every row its own bit, so single rows can be made null.
    void spell_out(std::size_t rows) {
        if (all_valid) words.assign((rows + 63) / 64, ~std::uint64_t{0});
        all_valid = false;
    }
    void set_null(std::size_t row) { words[row / 64] &= ~(std::uint64_t{1} << (row % 64)); }
};

class ColumnAssembler {
public:
    ColumnAssembler(std::string name, FieldType type);

    // Appends rows [start, start + length) of `array` (positions before the
    // array's own offset is applied). Null rows store the dtype's
    // placeholder ("", 0, 0.0, false), as every column does. On a throw the
    // column under construction is left unusable; callers drop it.
    //
    // `owner` keeps the array's memory alive. Where the first rows' layout
    // is the column's own, they are not copied but read in place, and the
    // column holds `owner` until its last copy goes: int64 and float64
    // values, and the bytes of texts with offsets of either width (64-bit
    // offsets too, when they start at 0). Such memory is never written.
    // Null rows must already hold the placeholder's bytes there (zero, or no
    // text bytes); else the rows are copied, as are bools and null masks,
    // whose bits differ from the column's. Rows of a later array are joined
    // by copying, which also copies out the rows read in place.
    void append(const ArrowArray& array, std::int64_t start, std::int64_t length,
                ParentValidity parent, const std::shared_ptr<const void>& owner);

    Column finish();

private:
    RowValidity row_validity(const ArrowArray& array, std::int64_t first, std::int64_t length,
                             ParentValidity parent) const;
    void append_numbers(const ArrowArray& array, std::int64_t first, std::int64_t length,
                        const RowValidity& validity, const std::shared_ptr<const void>& owner);
    void append_bools(const ArrowArray& array, std::int64_t first, std::int64_t length,
                      const RowValidity& validity);
    void append_texts(const ArrowArray& array, std::int64_t first, std::int64_t length,
                      const RowValidity& validity, const std::shared_ptr<const void>& owner);
    template <typename Offset>
    bool adopt_offset_texts(const ArrowArray& array, std::int64_t first, std::int64_t length,
                            const RowValidity& validity, const std::shared_ptr<const void>& owner);
    void append_dictionary(const ArrowArray& array, std::int64_t first, std::int64_t length,
                           RowValidity& validity);
    void append_mask(std::int64_t length, const RowValidity& validity);

    std::string name_;
    FieldType type_;
    std::size_t rows_ = 0;
    NullMask null_mask_;
    Int64Values ints_;
    Float64Values floats_;
    BitVector bools_;
    TextOffsets text_offsets_;
    TextBytes text_bytes_;
};

}  // namespace prelk::arrow
