#include "csv/column_builder.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/huge_pages.h"

namespace prelk {

namespace {

// The cell of parse_cell for a text strtod read as `parsed`.
bool real_is_null(const RealParse& parsed) { return !parsed.converted || parsed.range_error; }

// The room an estimate asks for is only a hint: when it cannot be had, the
// storage grows step by step as before.
template <typename Values>
void reserve_if_possible(Values& values, std::size_t rows) {
    if (values.capacity() >= rows) return;
    try {
        reserve_in_huge_pages(values, rows);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

// Texts: room for the rows, and for bytes at the average length so far.
void reserve_if_possible(PackedStringsBuilder& texts, std::size_t rows) {
    if (rows <= texts.size()) return;
    const std::size_t more_rows = rows - texts.size();
    const std::size_t average = texts.empty() ? 0 : texts.byte_count() / texts.size() + 1;
    try {
        texts.reserve(more_rows, more_rows <= SIZE_MAX / (average + 1) ? more_rows * average : 0);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

// Gives back the room of a much too high estimate, so the column holds
// about what it needs.
bool far_too_much(std::size_t capacity, std::size_t size) {
    return capacity - size > size / 4 + 4096;
}

template <typename Values>
void release_spare_room(Values& values) {
    if (far_too_much(values.capacity(), values.size())) values.shrink_to_fit();
}

void release_spare_room(PackedStrings& texts) {
    if (far_too_much(texts.offsets_capacity(), texts.size() + 1) ||
        far_too_much(texts.bytes_capacity(), texts.byte_count())) {
        texts.shrink_to_fit();
    }
}

}  // namespace

void ColumnBuilder::expect_rows(std::size_t rows) {
    expected_rows_ = rows;
    switch (dtype_) {
        case DType::INT64: reserve_values(int_values_); break;
        case DType::FLOAT64: reserve_values(float_values_); break;
        case DType::BOOL: reserve_values(bool_values_); break;
        case DType::STRING: reserve_values(strings_); break;
        default: break;
    }
    nulls_.reserve(rows);
}

template <typename Values>
void ColumnBuilder::reserve_values(Values& values) const {
    if constexpr (!std::is_same_v<Values, BitVector> && !std::is_same_v<Values, PackedStringsBuilder>) {
        if (values.is_borrowed()) return;  // the room holds every row
    }
    reserve_if_possible(values, std::max(expected_rows_, rows_ + 1));
}

void ColumnBuilder::write_values_into(std::int64_t* room, std::size_t capacity) {
    int_values_ = Int64Values::borrow(room, capacity);
    // The same slots, read as doubles once the column turns FLOAT64.
    float_values_ = Float64Values::borrow(reinterpret_cast<double*>(room), capacity);
}

void ColumnBuilder::write_texts_into(std::int64_t* offsets_room, std::size_t offset_slots, char* bytes_room,
                                     std::size_t byte_room) {
    strings_.write_into(offsets_room, offset_slots, bytes_room, byte_room);
}

bool ColumnBuilder::values_in_room() const {
    if (dtype_ == DType::STRING) return strings_.in_room() && rows_without_text_ == 0;
    if (dtype_ == DType::INT64) return int_values_.is_borrowed();
    return dtype_ == DType::FLOAT64 && float_values_.is_borrowed();
}

std::optional<NullMask> ColumnBuilder::finish_in_room() {
    if (!values_in_room()) return std::nullopt;
    NullMask nulls = nulls_.to_mask();
    *this = ColumnBuilder(keep_texts_);
    return nulls;
}

void ColumnBuilder::append_to_integers(std::string_view text) {
    if (keep_texts_) texts_.append(text);
    if (text.empty()) {
        append_null();
        return;
    }
    const IntegerParse parsed = parse_integer(text);
    if (parsed.whole_text) {
        append_integer(text, parsed);
    } else {
        append_changing_type(text);
    }
}

void ColumnBuilder::append_to_reals(std::string_view text) {
    if (keep_texts_) texts_.append(text);
    if (text.empty()) {
        append_null();
        return;
    }
    // Every whole-text integer is also a whole-text strtod number, and no
    // true/false text is one, so this one parse decides between staying
    // FLOAT64 and becoming STRING.
    const RealParse parsed = parse_real(text);
    if (parsed.whole_text) {
        append_real(parsed);
    } else {
        append_changing_type(text);
    }
}

void ColumnBuilder::append_to_other(std::string_view text) {
    if (keep_texts_) texts_.append(text);
    if (text.empty()) {
        append_null();
        return;
    }
    if (dtype_ == DType::BOOL) {
        const bool is_true = is_true_text(text);
        if (is_true || is_false_text(text)) {
            bool_values_.push_back(is_true);
            nulls_.push(false);
            return;
        }
    }
    append_changing_type(text);
}

void ColumnBuilder::append_changing_type(std::string_view text) {
    const FieldClass field_class = classify_field(text);
    const DType merged = merge_dtypes(dtype_, field_class.dtype);
    change_type(merged);
    switch (merged) {
        case DType::INT64: append_integer(text, field_class.integer); break;
        case DType::FLOAT64:
            // From NULL_TYPE the text is a float; from INT64 it is one too,
            // since an integer text would have stayed INT64.
            append_real(field_class.real);
            break;
        case DType::BOOL:
            bool_values_.push_back(is_true_text(text));
            nulls_.push(false);
            break;
        default: append_string(text); break;  // STRING
    }
}

void ColumnBuilder::append_null() {
    switch (dtype_) {
        case DType::INT64: int_values_.push_back(0); break;
        case DType::FLOAT64: float_values_.push_back(0.0); break;
        case DType::BOOL: bool_values_.push_back(false); break;
        default: break;  // NULL_TYPE: only the mask grows
    }
    nulls_.push(true);
}

void ColumnBuilder::append_integer(std::string_view text, const IntegerParse& parsed) {
    // strtod reads an in-range integer text as the double nearest to its
    // value, which is what converting the int64 gives, except for the sign
    // of a zero.
    // A one-byte zero ("0") holds no sign: most zeros skip the search.
    if (!parsed.in_range ||
        (parsed.value == 0 && text.size() > 1 && text.find('-') != std::string_view::npos)) {
        unlike_rows_.push_back(rows_);
        unlike_texts_.append(text);
    }
    int_values_.push_back(parsed.in_range ? parsed.value : 0);
    nulls_.push(!parsed.in_range);
}

void ColumnBuilder::append_real(const RealParse& parsed) {
    const bool is_null = real_is_null(parsed);
    float_values_.push_back(is_null ? 0.0 : parsed.value);
    nulls_.push(is_null);
}

void ColumnBuilder::change_type(DType dtype) {
    const DType previous = dtype_;
    dtype_ = dtype;
    if (dtype == DType::STRING) {
        nulls_ = NullBits();
        nulls_.reserve(expected_rows_);
        reserve_values(strings_);
        if (keep_texts_) {
            // The text of the row that changes the type is not kept here:
            // the caller adds its string.
            const std::size_t kept_rows = rows_;
            texts_.consume([&](std::string_view text) {
                if (strings_.size() < kept_rows) append_string(text);
            });
        } else if (previous == DType::NULL_TYPE) {
            for (std::size_t row = 0; row < rows_; ++row) append_string({});  // all were empty
        } else {
            rows_without_text_ = rows_;  // only the caller can fetch them again
        }
        int_values_ = {};
        float_values_ = {};
        bool_values_ = {};
        unlike_rows_ = {};
        unlike_texts_ = FieldTexts();
        return;
    }
    if (previous == DType::INT64) {
        integers_to_reals();  // the only other move between two types
        return;
    }
    // From NULL_TYPE: every earlier row was empty, so only placeholders.
    switch (dtype) {
        case DType::INT64:
            reserve_values(int_values_);
            int_values_.assign(rows_, 0);
            break;
        case DType::FLOAT64:
            reserve_values(float_values_);
            float_values_.assign(rows_, 0.0);
            break;
        case DType::BOOL:
            reserve_values(bool_values_);
            bool_values_.assign(rows_, false);
            break;
        default: break;
    }
}

bool ColumnBuilder::widen_to(DType dtype) {
    if (dtype == dtype_) return rows_without_text_ == 0;
    const bool from_nulls = dtype_ == DType::NULL_TYPE;
    const bool to_reals = dtype_ == DType::INT64 && dtype == DType::FLOAT64;
    // Kept texts hold every row so far, all of which change_type takes.
    const bool texts_at_hand = keep_texts_ && dtype == DType::STRING;
    if (!from_nulls && !to_reals && !texts_at_hand) return false;
    change_type(dtype);
    return true;
}

void ColumnBuilder::integers_to_reals() {
    if (int_values_.is_borrowed() && float_values_.is_borrowed() &&
        static_cast<const void*>(int_values_.data()) == static_cast<const void*>(float_values_.data())) {
        // One room under both: each slot turns from integer to double in
        // place, through copies, since the two types may not alias.
        std::int64_t* slots = int_values_.data();
        for (std::size_t row = 0; row < int_values_.size(); ++row) {
            std::int64_t value = 0;
            std::memcpy(&value, slots + row, sizeof value);
            const auto real = static_cast<double>(value);
            std::memcpy(slots + row, &real, sizeof real);
        }
        float_values_ = Float64Values::borrow(reinterpret_cast<double*>(slots), int_values_.capacity());
        float_values_.resize_for_overwrite(int_values_.size());
    } else {
        reserve_values(float_values_);
        for (const std::int64_t value : int_values_) float_values_.push_back(static_cast<double>(value));
    }
    int_values_ = {};
    std::size_t unlike_idx = 0;
    unlike_texts_.consume([&](std::string_view text) {
        const std::size_t row = unlike_rows_[unlike_idx++];
        const RealParse parsed = parse_real(text);
        const bool is_null = real_is_null(parsed);
        float_values_[row] = is_null ? 0.0 : parsed.value;
        nulls_.set(row, is_null);
    });
    unlike_rows_ = {};
}

Column ColumnBuilder::build(const std::string& name) {
    // Values written into another buffer's room are copied out: a column
    // owns its storage.
    if (int_values_.is_borrowed()) int_values_ = Int64Values(std::as_const(int_values_));
    if (float_values_.is_borrowed()) float_values_ = Float64Values(std::as_const(float_values_));
    ColumnData data;
    NullMask nulls;
    DType dtype = dtype_;
    switch (dtype_) {
        case DType::INT64:
            release_spare_room(int_values_);
            data = std::move(int_values_);
            nulls = nulls_.to_mask();
            break;
        case DType::FLOAT64:
            release_spare_room(float_values_);
            data = std::move(float_values_);
            nulls = nulls_.to_mask();
            break;
        case DType::BOOL:
            release_spare_room(bool_values_);
            data = std::move(bool_values_);
            nulls = nulls_.to_mask();
            break;
        case DType::NULL_TYPE: {
            // Every field empty: a STRING column of nulls.
            dtype = DType::STRING;
            PackedStrings empty_texts;
            empty_texts.reserve(rows_, 0);
            for (std::size_t row = 0; row < rows_; ++row) empty_texts.push_empty();
            data = std::move(empty_texts);
            nulls.assign(rows_, true);
            break;
        }
        default: {
            if (early_texts_.size() != rows_without_text_ ||
                rows_without_text_ + strings_.size() != rows_) {
                throw std::logic_error("CSV column texts do not match its rows");
            }
            PackedStrings strings;
            if (rows_without_text_ == 0) {
                strings = strings_.finish();
                release_spare_room(strings);
                nulls = nulls_.to_mask();
            } else {
                strings.reserve(rows_, strings_.byte_count());
                nulls.assign(rows_, false);
                early_texts_.consume([&](std::string_view text) {
                    if (text.empty()) nulls[strings.size()] = true;
                    strings.push_back(text);
                });
                for (std::size_t later = 0; later < strings_.size(); ++later) {
                    strings.push_back(strings_[later]);
                }
                strings_ = {};
                nulls_.mark_nulls(nulls, rows_without_text_);
            }
            data = std::move(strings);
            break;
        }
    }
    *this = ColumnBuilder(keep_texts_);
    return Column(name, dtype, std::move(data), std::move(nulls));
}

}  // namespace prelk
