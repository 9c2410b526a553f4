/*
 * Implements a column whose storage and mask are shared between copies until one of them is
 * written. at() and memory_usage() read through data(), which checks the storage against the dtype
 * first. Appends get their blocks from own_data() and own_null_mask(), which replace a shared
 * block by a private copy. A stored element goes in before its mask bit, because the mask's length
 * is the row count; finish_row() adds the bit and takes the element back if that fails.
 */
#include "core/column.h"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/errors.h"
#include "core/mask_words.h"
#include "core/visit_values.h"

namespace prelk {

namespace {

// A finite double whose truncation toward zero fits in int64.
bool fits_int64(double value) {
    if (!std::isfinite(value)) return false;
    const double truncated = std::trunc(value);
    // Both bounds are powers of two and exact as doubles. The upper one is excluded because int64
    // ends one below it, while the lower one is itself a valid int64.
    return truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0;
}

// The block, or a copy of it when the column it comes from has it pinned.
Column::DataBlock shareable(const Column::DataBlock& block, bool pinned) {
    return pinned ? Column::DataBlock::make(*block) : block;
}

// Replaces a block that other columns hold by a copy of its own.
template <typename Value>
Value& detach(SharedBlock<Value>& block) {
    // Only this handle moves to the copy; the other holders keep the old block. If the copy
    // throws, the handle still refers to the old block.
    if (!block.held_alone()) block = SharedBlock<Value>::make(*block);
    return block.writable_when_held_alone();
}

}  // namespace

// `bits` is declared before `nulls` and so is initialised first: the count reads the filled
// member, not the moved-from parameter.
CountedMask::CountedMask(NullMask mask) : bits(std::move(mask)), nulls(count_set_bits(bits)) {}

std::string int64_text(std::int64_t value) { return std::to_string(value); }
std::string float64_text(double value) { return std::to_string(value); }
std::string bool_text(bool value) { return value ? "true" : "false"; }

Column::Column(const std::string& name, DType dtype)
    : name_(name),
      dtype_(dtype),
      data_(DataBlock::make(empty_storage(dtype))),
      null_mask_(MaskBlock::make()) {}

Column::Column(const std::string& name, DType dtype, ColumnData data, NullMask null_mask)
    : name_(name),
      dtype_(dtype),
      data_(DataBlock::make(std::move(data))),
      null_mask_(MaskBlock::make(std::move(null_mask))) {}

Column::Column(const std::string& name, DType dtype, DataBlock data, MaskBlock null_mask)
    : name_(name), dtype_(dtype), data_(std::move(data)), null_mask_(std::move(null_mask)) {}

// data_pinned_ is not listed and so starts as false: a copy of a pinned column is itself unpinned.
Column::Column(const Column& other)
    : name_(other.name_),
      dtype_(other.dtype_),
      data_(shareable(other.data_, other.data_pinned_)),
      null_mask_(other.null_mask_) {}

Column& Column::operator=(const Column& other) {
    // The copy is finished before this column is touched, so a failed one changes nothing. The
    // move then also brings over the temporary's cleared pin flag.
    if (this != &other) *this = Column(other);
    return *this;
}

bool Column::is_null(std::size_t row) const {
    if (row >= size()) throw_index_out_of_range();
    return null_mask_->bits[row];
}

CellValue Column::at(std::size_t row) const {
    const ColumnData& values = data();
    if (row >= size()) throw_index_out_of_range();
    // The mask is asked before the storage, since a null row's slot holds a placeholder that would
    // read as a real "" or 0.
    if (null_mask_->bits[row]) return std::monostate{};
    return visit_values(values, [&](const auto& typed) -> CellValue {
        using Values = std::decay_t<decltype(typed)>;
        if constexpr (is_text_v<Values>) {
            return std::string(typed[row]);
        } else if constexpr (std::is_same_v<Values, BitVector>) {
            return static_cast<bool>(typed[row]);
        } else if constexpr (has_values_v<Values>) {
            return typed[row];
        } else {
            // A NULL_TYPE row whose mask bit is clear ends here and still reads as null.
            return std::monostate{};
        }
    });
}

const ColumnData& Column::data() const {
    validate(dtype_, *data_);
    return *data_;
}

Column::DataBlock Column::data_block() const { return shareable(data_, data_pinned_); }

std::size_t Column::memory_usage() const {
    const ColumnData& values = data();
    // Capacities are counted, not sizes, so room reserved for growth is included. A capacity of
    // 1024 comes to 128 bytes for bools and 8192 for int64 values.
    const std::size_t storage = visit_values(values, [](const auto& typed) -> std::size_t {
        using Values = std::decay_t<decltype(typed)>;
        if constexpr (is_text_v<Values>) {
            return typed.offsets_capacity() * 8 + typed.bytes_capacity();
        } else if constexpr (std::is_same_v<Values, BitVector>) {
            return typed.capacity() / 8;
        } else if constexpr (has_values_v<Values>) {
            return typed.capacity() * 8;
        } else {
            return 0;
        }
    });
    return sizeof(Column) + name_.capacity() + null_mask_->bits.capacity() / 8 + storage;
}

Column Column::clone() const {
    validate(dtype_, *data_);
    return Column(*this);
}

ColumnData& Column::pin_data() {
    // Detaching must come before the flag is set: a pinned block may have no other holder, or
    // writes through the handed-out memory would show in other columns. A copy that throws also
    // leaves the flag as it was.
    ColumnData& values = own_data();
    data_pinned_ = true;
    return values;
}

namespace {

// Another library may write into the slots of null rows of memory it lent
// us (Arrow leaves them undefined); a copy of it holds the placeholder
// there again, as every column does.
template <typename Values>
void put_placeholders(ColumnData& data, const CountedMask& mask) {
    // Null when the storage is of another type, so own_data() can call this for both number types
    // and at most one call does any work.
    auto* values = std::get_if<Values>(&data);
    if (values == nullptr || mask.nulls == 0) return;
    auto* slots = values->data();
    for (std::size_t row = 0; row < mask.bits.size(); ++row) {
        if (mask.bits[row]) slots[row] = {};
    }
}

}  // namespace

ColumnData& Column::own_data() {
    // Another library's memory is never written: it is copied like a block
    // that other columns hold.
    if (holds_adopted_memory(*data_)) {
        data_ = DataBlock::make(*data_);
        // The fresh block has a single holder, so detach() copies nothing more and only gives
        // write access.
        ColumnData& copied = detach(data_);
        put_placeholders<Int64Values>(copied, *null_mask_);
        put_placeholders<Float64Values>(copied, *null_mask_);
        return copied;
    }
    return detach(data_);
}

CountedMask& Column::own_null_mask() { return detach(null_mask_); }

void Column::finish_row(bool is_null) {
    try {
        CountedMask& mask = own_null_mask();
        mask.bits.push_back(is_null);
        // Counted only after the bit is in, so a failed push_back cannot leave the count one too
        // high.
        if (is_null) ++mask.nulls;
    } catch (...) {
        // Without this the storage would be one element longer than the mask, and each later
        // append would land one slot past its row.
        drop_last_storage_element();
        throw;
    }
}

void Column::drop_last_storage_element() {
    // Relies on the append just before having detached the storage block, so nothing needs copying
    // while an exception is being handled.
    visit_values(data_.writable_when_held_alone(), [](auto& values) {
        using Values = std::decay_t<decltype(values)>;
        if constexpr (is_text_v<Values>) {
            values.pop_back_unchecked();
        } else if constexpr (has_values_v<Values>) {
            values.pop_back();
        }
    });
}

void Column::push_null() {
    validate(dtype_, *data_);
    // Both blocks are made this column's own before anything is appended,
    // so a failed copy leaves the column as it was.
    own_null_mask();
    // A null row still takes a slot, so that storage index and row number stay equal. NULL_TYPE
    // storage matches neither branch, and only the mask grows.
    visit_values(own_data(), [](auto& values) {
        using Values = std::decay_t<decltype(values)>;
        if constexpr (is_text_v<Values>) {
            values.push_empty();
        } else if constexpr (has_values_v<Values>) {
            values.push_back(typename Values::value_type{});
        }
    });
    finish_row(true);
}

namespace {

// `value` (not null, not a string unless the column is STRING) as the
// element the column's storage type holds.
std::int64_t int64_element(const CellValue& value) {
    switch (value.index()) {
        case CELL_INT64: return std::get<CELL_INT64>(value);
        case CELL_FLOAT64: {
            const double number = std::get<CELL_FLOAT64>(value);
            if (!fits_int64(number)) {
                throw std::invalid_argument(
                    "Cannot store a NaN, infinite or out-of-range float value in a "
                    "column of dtype int64");
            }
            // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2. The check above must
            // come first, as casting an out-of-range double is undefined.
            return static_cast<std::int64_t>(number);
        }
        // Bool is what remains; a null or string passed by mistake would make std::get throw
        // std::bad_variant_access.
        default: return std::get<CELL_BOOL>(value) ? 1 : 0;
    }
}

double float64_element(const CellValue& value) {
    switch (value.index()) {
        // Above 2^53 not every integer has a double: 9007199254740993 is stored as
        // 9007199254740992.
        case CELL_INT64: return static_cast<double>(std::get<CELL_INT64>(value));
        case CELL_FLOAT64: return std::get<CELL_FLOAT64>(value);
        default: return std::get<CELL_BOOL>(value) ? 1.0 : 0.0;
    }
}

bool bool_element(const CellValue& value) {
    switch (value.index()) {
        case CELL_INT64: return std::get<CELL_INT64>(value) != 0;
        // NaN differs from 0.0 and so becomes true, while -0.0 becomes false.
        case CELL_FLOAT64: return std::get<CELL_FLOAT64>(value) != 0.0;
        default: return std::get<CELL_BOOL>(value);
    }
}

// A number or bool in a STRING column.
std::string text_element(const CellValue& value) {
    switch (value.index()) {
        case CELL_INT64: return int64_text(std::get<CELL_INT64>(value));
        // Six decimals are kept: 0.5 gives "0.500000" and 1e-7 gives "0.000000".
        case CELL_FLOAT64: return float64_text(std::get<CELL_FLOAT64>(value));
        default: return bool_text(std::get<CELL_BOOL>(value));
    }
}

}  // namespace

void Column::push_back(const CellValue& value) {
    validate(dtype_, *data_);
    // Nulls leave here, so the element converters below never see one.
    if (value.index() == CELL_NULL) {
        push_null();
        return;
    }
    // This comes before the string check, so a NULL_TYPE column accepts a value of any type, text
    // included.
    if (dtype_ == DType::NULL_TYPE) {
        // A row that is not null but stores nothing; it reads back as null.
        own_null_mask().bits.push_back(false);
        return;
    }
    if (value.index() == CELL_STRING && dtype_ != DType::STRING) {
        throw std::invalid_argument("Cannot store a string value in a column of dtype " +
                                    dtype_to_string(dtype_) + ": text is not parsed on append");
    }
    // Converted before either block is touched: a refused value changes nothing.
    own_null_mask();
    // Detaching the mask above changed no content, so a conversion that throws in here still
    // leaves the rows as they were.
    switch (dtype_) {
        case DType::STRING: {
            PackedStrings& texts = std::get<PackedStrings>(own_data());
            if (value.index() == CELL_STRING) {
                texts.push_back(std::get<CELL_STRING>(value));
            } else {
                texts.push_back(text_element(value));
            }
            break;
        }
        case DType::INT64: {
            // Held in a local so that the conversion, which may throw, is over before own_data()
            // copies the block or the buffer grows.
            const std::int64_t number = int64_element(value);
            std::get<Int64Values>(own_data()).push_back(number);
            break;
        }
        case DType::FLOAT64: {
            const double number = float64_element(value);
            std::get<Float64Values>(own_data()).push_back(number);
            break;
        }
        // NULL_TYPE has returned above and validate() has refused numbers outside the enum, which
        // leaves BOOL.
        default: {  // BOOL
            const bool flag = bool_element(value);
            std::get<BitVector>(own_data()).push_back(flag);
            break;
        }
    }
    finish_row(false);
}

}  // namespace prelk
