// Builds one typed column of a CSV file row by row. Each field is classified
// and converted once, as it arrives, into the storage of the column's type so
// far; when the type moves on (at most twice per column) the stored values
// are re-derived once, so the total work stays linear in the column's size.
//
// Texts: a STRING column packs each text's bytes, as they arrive, and
// needs the text of every row. With `keep_texts` every field's text of a
// column of another type is kept as well, so any change to STRING can be
// served from memory. Without it (the caller can read the input again) a
// column that turns STRING after numbers or booleans lacks the texts of its
// earlier rows, reports how many in rows_without_text(), and the caller
// supplies them through texts_of_rows_without_text() before build().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "core/dtype.h"
#include "csv/field_texts.h"
#include "csv/inference.h"
#include "csv/null_bits.h"
#include "csv/packed_strings_builder.h"

namespace prelk {

class ColumnBuilder {
public:
    explicit ColumnBuilder(bool keep_texts = true) : keep_texts_(keep_texts) {}

    // A builder whose column is already known to be of type `dtype` (its
    // type from other rows of the same file): texts are converted as that
    // type from the first row. A text that does not fit still moves the
    // column on, as it would with no type known.
    ColumnBuilder(bool keep_texts, DType dtype) : keep_texts_(keep_texts), dtype_(dtype) {}

    // Makes room for about `rows` rows in the storage of this and any later
    // type, so that it does not have to grow step by step.
    void expect_rows(std::size_t rows);

    // Writes this column's values, while it is INT64 or FLOAT64, straight
    // into `capacity` 8-byte slots at `room` (another buffer's), which must
    // hold every row it will be given: a block of a file then fills its
    // share of the file's column in place. Before the first row.
    void write_values_into(std::int64_t* room, std::size_t capacity);

    // The same for the texts, while the column is STRING: their offsets
    // (a 0, then each row's end) and bytes, from the start of each room.
    void write_texts_into(std::int64_t* offsets_room, std::size_t offset_slots, char* bytes_room,
                          std::size_t byte_room);

    // The null flags of a column whose values are all in the room given to
    // write_values_into (INT64 or FLOAT64, in rows() slots from its start)
    // or write_texts_into (STRING),
    // leaving the builder empty; nothing, changing nothing, for any other
    // column, which build() then builds as usual.
    std::optional<NullMask> finish_in_room();

    // Adds one row; an empty text (or a field the row does not have) is null.
    // Inline: it runs once per field of the file.
    void append(std::string_view text) {
        switch (dtype_) {
            case DType::STRING: append_string(text); break;
            case DType::INT64:
                if (!append_plain_integer(text)) append_to_integers(text);
                break;
            case DType::FLOAT64:
                if (!append_plain_real(text)) append_to_reals(text);
                break;
            case DType::BOOL:
                if (!append_plain_bool(text)) append_to_other(text);
                break;
            default: append_to_other(text); break;
        }
        ++rows_;
    }

    std::size_t rows() const { return rows_; }

    // The type of the rows so far: NULL_TYPE while every text was empty.
    DType dtype() const { return dtype_; }

    // Moves the column to `dtype`, the type of the whole file's column, when
    // that can be done from what is held: from NULL_TYPE (only nulls so far)
    // to any type, and from INT64 to FLOAT64. False, changing nothing, when
    // the texts are needed and were not kept; the rows must then be read
    // again into a builder made with that type.
    bool widen_to(DType dtype);

    // The leading rows whose texts this STRING column did not keep.
    std::size_t rows_without_text() const { return rows_without_text_; }
    // Where the caller puts those texts, in row order.
    FieldTexts& texts_of_rows_without_text() { return early_texts_; }

    // The column with the merged type of all rows (STRING when no row had a
    // non-empty field) and the cells of parse_cell under that type. Leaves
    // the builder empty.
    Column build(const std::string& name);

private:
    // The common rows, inline in the caller's loop when no text is kept: an
    // empty field (null), a plain number, a true/false word. False, with
    // nothing added, for any other row. A zero after a minus sign is left
    // out, since strtod reads it as -0.0.
    bool append_plain_integer(std::string_view text) {
        std::int64_t value = 0;
        if (keep_texts_) return false;
        if (text.empty()) return append_null_row(int_values_);
        if (!read_plain_integer(text, value) || (value == 0 && text[0] == '-')) return false;
        int_values_.push_back(value);
        nulls_.push(false);
        return true;
    }
    bool append_plain_real(std::string_view text) {
        double value = 0.0;
        if (keep_texts_) return false;
        if (text.empty()) return append_null_row(float_values_);
        if (!read_plain_real(text, value)) return false;
        float_values_.push_back(value);
        nulls_.push(false);
        return true;
    }
    bool append_plain_bool(std::string_view text) {
        if (keep_texts_) return false;
        if (text.empty()) return append_null_row(bool_values_);
        const bool is_true = is_true_text(text);
        if (!is_true && !is_false_text(text)) return false;
        bool_values_.push_back(is_true);
        nulls_.push(false);
        return true;
    }
    // A null row: a zero (false) under the null flag, as append_null adds.
    template <typename Values>
    bool append_null_row(Values& values) {
        values.emplace_back();
        nulls_.push(true);
        return true;
    }
    // One row of a column of the named current type.
    void append_to_integers(std::string_view text);
    void append_to_reals(std::string_view text);
    void append_to_other(std::string_view text);  // NULL_TYPE or BOOL
    void append_string(std::string_view text) {
        strings_.push_back(text);
        nulls_.push(text.empty());
    }
    // A non-empty text whose class moves the column to another type.
    void append_changing_type(std::string_view text);
    void append_null();
    void append_integer(std::string_view text, const IntegerParse& parsed);
    void append_real(const RealParse& parsed);
    void change_type(DType dtype);
    // Room for the expected rows (at least one more than stored) at once.
    template <typename Values>
    void reserve_values(Values& values) const;
    void integers_to_reals();
    bool values_in_room() const;

    bool keep_texts_;
    std::size_t rows_ = 0;
    std::size_t expected_rows_ = 0;
    DType dtype_ = DType::NULL_TYPE;
    // While not STRING, with keep_texts_: every row's text.
    FieldTexts texts_;
    // While STRING: the rows from rows_without_text_ on (nulls_ too).
    PackedStringsBuilder strings_;
    std::size_t rows_without_text_ = 0;
    FieldTexts early_texts_;
    // Only the vector of the current type is in use; STRING uses none.
    Int64Values int_values_;
    Float64Values float_values_;
    BitVector bool_values_;
    NullBits nulls_;
    // Rows of an INT64 column whose text strtod reads differently from
    // their integer value: out of range (null as INT64, a number as
    // FLOAT64) and negative zero. Kept with their texts for a move to FLOAT64.
    std::vector<std::size_t> unlike_rows_;
    FieldTexts unlike_texts_;
};

}  // namespace prelk
