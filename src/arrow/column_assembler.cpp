#include "arrow/column_assembler.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "arrow/arrow_errors.h"

namespace prelk::arrow {

namespace {

constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

// Loads through memcpy: buffers from other producers need not be aligned.
template <typename Value>
Value load(const void* buffer, std::int64_t index) {
    Value value;
    std::memcpy(&value, static_cast<const char*>(buffer) + index * static_cast<std::int64_t>(sizeof(Value)),
                sizeof(Value));
    return value;
}

bool bit_at(const void* bits, std::int64_t index) {
    return (static_cast<const std::uint8_t*>(bits)[index >> 3] >> (index & 7)) & 1;
}

double half_to_double(std::uint16_t half) {
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    double magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<double>(mantissa), -24);
    } else if (exponent == 0x1F) {
        magnitude = mantissa == 0 ? std::numeric_limits<double>::infinity()
                                  : std::numeric_limits<double>::quiet_NaN();
    } else {
        magnitude = std::ldexp(static_cast<double>(mantissa | 0x400), exponent - 25);
    }
    return (half & 0x8000) ? -magnitude : magnitude;
}

// Buffers each layout has, validity included; text views have at least this
// many (their variadic byte buffers and the sizes buffer come on top).
std::int64_t base_buffer_count(ValueKind kind) {
    switch (kind) {
        case ValueKind::Null: return 0;
        case ValueKind::Text32: case ValueKind::Text64: case ValueKind::TextView: return 3;
        default: return 2;
    }
}

// Checks what every array carries and returns the physical position (the
// array's offset applied) of the first row read.
std::int64_t check_array(const ArrowArray& array, std::int64_t start, std::int64_t length,
                         ValueKind kind, bool dictionary, const std::string& column) {
    if (array.length < 0 || array.offset < 0 || array.null_count < -1) {
        throw_invalid_arrow(column, "negative length, offset or null count");
    }
    if (array.offset > kMaxInt64 - array.length) {
        throw_invalid_arrow(column, "offset plus length overflows");
    }
    if (start < 0 || length < 0 || start > array.length || length > array.length - start) {
        throw_invalid_arrow(column, "a child array is shorter than its parent");
    }
    const std::int64_t buffers = base_buffer_count(kind);
    const bool buffer_count_ok =
        kind == ValueKind::TextView ? array.n_buffers >= buffers : array.n_buffers == buffers;
    if (!buffer_count_ok) {
        throw_invalid_arrow(column, "wrong number of buffers (" + std::to_string(array.n_buffers) + ")");
    }
    if (array.n_buffers > 0 && array.buffers == nullptr) throw_invalid_arrow(column, "no buffer list");
    if (array.n_children != 0) throw_invalid_arrow(column, "unexpected child arrays");
    if (dictionary != (array.dictionary != nullptr)) {
        throw_invalid_arrow(column, "dictionary present where the schema has none, or missing");
    }
    // Value buffers may only be missing when nothing is read from them.
    for (std::int64_t buffer = 1; length > 0 && buffer < array.n_buffers; ++buffer) {
        const bool optional_bytes = (kind == ValueKind::Text32 || kind == ValueKind::Text64) && buffer == 2;
        if (array.buffers[buffer] == nullptr && !optional_bytes && kind != ValueKind::TextView) {
            throw_invalid_arrow(column, "a value buffer is missing");
        }
    }
    if (kind == ValueKind::TextView && length > 0 &&
        (array.buffers[1] == nullptr || array.buffers[array.n_buffers - 1] == nullptr)) {
        throw_invalid_arrow(column, "a value buffer is missing");
    }
    return array.offset + start;
}

// Calls emit(row, valid, text) for `valid.size()` rows of a text array from
// physical position `first`. Offsets are checked over the whole range, null
// rows included (the format requires them ordered); a null row's bytes are
// not read.
template <typename Offset, typename Emit>
void read_offset_texts(const ArrowArray& array, std::int64_t first, const std::vector<char>& valid,
                       const std::string& column, const Emit& emit) {
    const auto length = static_cast<std::int64_t>(valid.size());
    if (length == 0) return;
    const void* offsets = array.buffers[1];
    const auto* bytes = static_cast<const char*>(array.buffers[2]);
    std::int64_t begin = load<Offset>(offsets, first);
    if (begin < 0) throw_invalid_arrow(column, "negative text offset");
    const std::int64_t last = load<Offset>(offsets, first + length);
    if (last < begin) throw_invalid_arrow(column, "text offsets decrease");
    if (bytes == nullptr && last != begin) throw_invalid_arrow(column, "a value buffer is missing");
    for (std::int64_t row = 0; row < length; ++row) {
        const std::int64_t end = load<Offset>(offsets, first + row + 1);
        if (end < begin || end > last) throw_invalid_arrow(column, "text offsets decrease");
        const bool is_valid = valid[static_cast<std::size_t>(row)] != 0;
        emit(row, is_valid,
             is_valid ? std::string_view(bytes + begin, static_cast<std::size_t>(end - begin))
                      : std::string_view());
        begin = end;
    }
}

template <typename Emit>
void read_view_texts(const ArrowArray& array, std::int64_t first, const std::vector<char>& valid,
                     const std::string& column, const Emit& emit) {
    const std::int64_t data_buffers = array.n_buffers - 3;
    const void* views = array.buffers[1];
    const void* sizes = array.buffers[array.n_buffers - 1];
    const auto length = static_cast<std::int64_t>(valid.size());
    for (std::int64_t row = 0; row < length; ++row) {
        if (valid[static_cast<std::size_t>(row)] == 0) {
            emit(row, false, std::string_view());
            continue;
        }
        const char* view = static_cast<const char*>(views) + (first + row) * 16;
        const auto size = load<std::int32_t>(view, 0);
        if (size < 0) throw_invalid_arrow(column, "negative text length in a view");
        if (size <= 12) {
            emit(row, true, std::string_view(view + 4, static_cast<std::size_t>(size)));
            continue;
        }
        const auto buffer_idx = load<std::int32_t>(view + 8, 0);
        const auto offset = load<std::int32_t>(view + 12, 0);
        if (buffer_idx < 0 || buffer_idx >= data_buffers || offset < 0) {
            throw_invalid_arrow(column, "a text view points outside its buffers");
        }
        const auto buffer_size = load<std::int64_t>(sizes, buffer_idx);
        const auto* data = static_cast<const char*>(array.buffers[2 + buffer_idx]);
        if (data == nullptr || buffer_size < 0 || static_cast<std::int64_t>(offset) + size > buffer_size) {
            throw_invalid_arrow(column, "a text view points outside its buffers");
        }
        emit(row, true, std::string_view(data + offset, static_cast<std::size_t>(size)));
    }
}

template <typename Emit>
void read_texts(const ArrowArray& array, ValueKind kind, std::int64_t first,
                const std::vector<char>& valid, const std::string& column, const Emit& emit) {
    if (kind == ValueKind::Text32) {
        read_offset_texts<std::int32_t>(array, first, valid, column, emit);
    } else if (kind == ValueKind::Text64) {
        read_offset_texts<std::int64_t>(array, first, valid, column, emit);
    } else {
        read_view_texts(array, first, valid, column, emit);
    }
}

// An integer of any accepted width at physical position `index`, widened.
// Unsigned 64-bit values above the int64 range come back negative; the
// caller checks them.
std::int64_t load_integer(const void* buffer, ValueKind kind, std::int64_t index) {
    switch (kind) {
        case ValueKind::Int8: return load<std::int8_t>(buffer, index);
        case ValueKind::Int16: return load<std::int16_t>(buffer, index);
        case ValueKind::Int32: return load<std::int32_t>(buffer, index);
        case ValueKind::UInt8: return load<std::uint8_t>(buffer, index);
        case ValueKind::UInt16: return load<std::uint16_t>(buffer, index);
        case ValueKind::UInt32: return load<std::uint32_t>(buffer, index);
        default: return load<std::int64_t>(buffer, index);
    }
}

double load_float(const void* buffer, ValueKind kind, std::int64_t index) {
    switch (kind) {
        case ValueKind::Float16: return half_to_double(load<std::uint16_t>(buffer, index));
        case ValueKind::Float32: return load<float>(buffer, index);
        default: return load<double>(buffer, index);
    }
}

}  // namespace

ColumnAssembler::ColumnAssembler(std::string name, FieldType type)
    : name_(std::move(name)), type_(type) {}

void ColumnAssembler::append(const ArrowArray& array, std::int64_t start, std::int64_t length,
                             ParentValidity parent) {
    const std::int64_t first = check_array(array, start, length, type_.kind, type_.dictionary, name_);
    std::vector<char> valid = row_validity(array, first, length, parent);
    switch (type_.dtype) {
        case DType::INT64:
        case DType::FLOAT64: append_numbers(array, first, valid); break;
        case DType::BOOL: append_bools(array, first, valid); break;
        case DType::STRING:
            if (type_.dictionary) {
                append_dictionary(array, first, valid);
            } else {
                append_texts(array, first, valid);
            }
            break;
        default: break;
    }
    append_mask(valid);
    rows_ += valid.size();
}

std::vector<char> ColumnAssembler::row_validity(const ArrowArray& array, std::int64_t first,
                                                std::int64_t length, ParentValidity parent) const {
    if (type_.kind == ValueKind::Null && !type_.dictionary) {
        return std::vector<char>(static_cast<std::size_t>(length), 0);
    }
    std::vector<char> valid(static_cast<std::size_t>(length), 1);
    const void* own_bits = array.n_buffers > 0 ? array.buffers[0] : nullptr;
    for (std::int64_t row = 0; row < length; ++row) {
        const bool own = own_bits == nullptr || bit_at(own_bits, first + row);
        const bool inherited = parent.bits == nullptr || bit_at(parent.bits, parent.bit_offset + row);
        valid[static_cast<std::size_t>(row)] = own && inherited;
    }
    return valid;
}

void ColumnAssembler::append_numbers(const ArrowArray& array, std::int64_t first,
                                     const std::vector<char>& valid) {
    const auto length = static_cast<std::int64_t>(valid.size());
    const void* values = array.buffers[1];
    if (type_.dtype == DType::FLOAT64) {
        floats_.reserve(floats_.size() + valid.size());
        for (std::int64_t row = 0; row < length; ++row) {
            floats_.push_back(valid[static_cast<std::size_t>(row)] ? load_float(values, type_.kind, first + row) : 0.0);
        }
        return;
    }
    ints_.reserve(ints_.size() + valid.size());
    for (std::int64_t row = 0; row < length; ++row) {
        if (!valid[static_cast<std::size_t>(row)]) {
            ints_.push_back(0);
            continue;
        }
        const std::int64_t value = load_integer(values, type_.kind, first + row);
        if (type_.kind == ValueKind::UInt64 && value < 0) {
            throw_uint64_overflow(name_, static_cast<std::uint64_t>(value),
                                  rows_ + static_cast<std::size_t>(row));
        }
        ints_.push_back(value);
    }
}

void ColumnAssembler::append_bools(const ArrowArray& array, std::int64_t first,
                                   const std::vector<char>& valid) {
    const auto length = static_cast<std::int64_t>(valid.size());
    const void* bits = array.buffers[1];
    bools_.reserve(bools_.size() + valid.size());
    for (std::int64_t row = 0; row < length; ++row) {
        bools_.push_back(valid[static_cast<std::size_t>(row)] && bit_at(bits, first + row));
    }
}

void ColumnAssembler::append_texts(const ArrowArray& array, std::int64_t first,
                                   const std::vector<char>& valid) {
    if (text_offsets_.empty()) text_offsets_.push_back(0);
    text_offsets_.reserve(text_offsets_.size() + valid.size());
    read_texts(array, type_.kind, first, valid, name_,
               [this](std::int64_t, bool, std::string_view text) {
                   text_bytes_.insert(text_bytes_.end(), text.begin(), text.end());
                   text_offsets_.push_back(static_cast<std::int64_t>(text_bytes_.size()));
               });
}

void ColumnAssembler::append_dictionary(const ArrowArray& array, std::int64_t first,
                                        std::vector<char>& valid) {
    const ArrowArray& dictionary = *array.dictionary;
    const std::int64_t dictionary_first =
        check_array(dictionary, 0, dictionary.length, type_.dictionary_kind, false, name_);
    std::vector<char> entry_valid = row_validity(dictionary, dictionary_first, dictionary.length, {});
    std::vector<std::string_view> entries(entry_valid.size());
    read_texts(dictionary, type_.dictionary_kind, dictionary_first, entry_valid, name_,
               [&entries](std::int64_t entry, bool, std::string_view text) {
                   entries[static_cast<std::size_t>(entry)] = text;
               });
    if (text_offsets_.empty()) text_offsets_.push_back(0);
    const auto length = static_cast<std::int64_t>(valid.size());
    for (std::int64_t row = 0; row < length; ++row) {
        auto& row_valid = valid[static_cast<std::size_t>(row)];
        if (row_valid) {
            const std::int64_t index = load_integer(array.buffers[1], type_.kind, first + row);
            if (index < 0 || index >= dictionary.length) {
                throw_invalid_arrow(name_, "dictionary index out of range");
            }
            row_valid = entry_valid[static_cast<std::size_t>(index)];
            const std::string_view text = row_valid ? entries[static_cast<std::size_t>(index)] : "";
            text_bytes_.insert(text_bytes_.end(), text.begin(), text.end());
        }
        text_offsets_.push_back(static_cast<std::int64_t>(text_bytes_.size()));
    }
}

void ColumnAssembler::append_mask(const std::vector<char>& valid) {
    null_mask_.reserve(null_mask_.size() + valid.size());
    for (const char row_valid : valid) null_mask_.push_back(row_valid == 0);
}

Column ColumnAssembler::finish() {
    ColumnData data = empty_storage(type_.dtype);
    switch (type_.dtype) {
        case DType::INT64: data = std::move(ints_); break;
        case DType::FLOAT64: data = std::move(floats_); break;
        case DType::BOOL: data = std::move(bools_); break;
        case DType::STRING:
            if (rows_ > 0) {
                data = PackedStrings::from_layout(std::move(text_offsets_), std::move(text_bytes_));
            }
            break;
        default: break;
    }
    return Column(name_, type_.dtype, std::move(data), std::move(null_mask_));
}

}  // namespace prelk::arrow
