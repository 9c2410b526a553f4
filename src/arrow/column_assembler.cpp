#include "arrow/column_assembler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "arrow/arrow_errors.h"
#include "arrow/bitmap_words.h"
#include "core/huge_pages.h"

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

bool buffer_count_fits(ValueKind kind, std::int64_t n_buffers) {
    switch (kind) {
        // Producers differ: some give the null type no buffer at all, others
        // its (absent) validity bitmap as one null pointer.
        case ValueKind::Null: return n_buffers == 0 || n_buffers == 1;
        case ValueKind::TextView: return n_buffers >= base_buffer_count(kind);
        default: return n_buffers == base_buffer_count(kind);
    }
}

// A producer may hand a null pointer for any buffer of size zero, so a null
// pointer is refused only where the layout needs bytes. The text bytes of
// offset layouts are checked against their offsets later, and each variadic
// buffer of views against its size when a view points into it.
void check_value_buffers(const ArrowArray& array, std::int64_t length, ValueKind kind,
                         const std::string& column) {
    if (length == 0 || kind == ValueKind::Null) return;
    if (array.buffers[1] == nullptr) throw_invalid_arrow(column, "a value buffer is missing");
    const bool has_variadic_buffers = kind == ValueKind::TextView && array.n_buffers > 3;
    if (has_variadic_buffers && array.buffers[array.n_buffers - 1] == nullptr) {
        throw_invalid_arrow(column, "a value buffer is missing");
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
    if (!buffer_count_fits(kind, array.n_buffers)) {
        throw_invalid_arrow(column, "wrong number of buffers (" + std::to_string(array.n_buffers) + ")");
    }
    if (array.n_buffers > 0 && array.buffers == nullptr) throw_invalid_arrow(column, "no buffer list");
    if (array.n_children != 0) throw_invalid_arrow(column, "unexpected child arrays");
    if (dictionary != (array.dictionary != nullptr)) {
        throw_invalid_arrow(column, "dictionary present where the schema has none, or missing");
    }
    check_value_buffers(array, length, kind, column);
    return array.offset + start;
}

// Whether any of offsets[1..count] is below the one before, given that
// offsets[0] is not negative. Every offset's sign bit and every difference
// are gathered with OR: while all offsets are non-negative a difference is
// negative exactly when they decrease, and a negative offset after a
// non-negative one is a decrease. Plain integer steps over blocks of a fixed
// length, which the compiler turns into vector instructions.
template <typename Offset>
bool offsets_decrease(const Offset* offsets, std::size_t count) {
    using Bits = std::make_unsigned_t<Offset>;
    constexpr std::size_t kBlock = 256;
    Bits seen = 0;
    std::size_t row = 0;
    for (; row + kBlock <= count; row += kBlock) {
        Bits block = 0;
        for (std::size_t idx = row; idx < row + kBlock; ++idx) {
            const auto next = static_cast<Bits>(offsets[idx + 1]);
            block |= next | (next - static_cast<Bits>(offsets[idx]));
        }
        seen |= block;
    }
    for (; row < count; ++row) {
        const auto next = static_cast<Bits>(offsets[row + 1]);
        seen |= next | (next - static_cast<Bits>(offsets[row]));
    }
    return (seen >> (sizeof(Bits) * 8 - 1)) != 0;
}

// The same, the halves of a large run of offsets on two threads at once:
// the check reads every offset and waits on memory, and one core alone does
// not draw all the memory bandwidth. The Arrow import is linked only into
// prelk_interop's module, which may start threads; the helper is joined
// before returning, and where no thread can be started the caller's thread
// checks it all.
template <typename Offset>
bool offsets_decrease_in_halves(const Offset* offsets, std::size_t count) {
    constexpr std::size_t kHalvedFrom = std::size_t{1} << 20;
    if (count < kHalvedFrom || std::thread::hardware_concurrency() < 2) return offsets_decrease(offsets, count);
    const std::size_t half = count / 2;
    bool second_decreases = false;
    std::thread helper;
    try {
        helper = std::thread([&] { second_decreases = offsets_decrease(offsets + half, count - half); });
    } catch (const std::system_error&) {
        return offsets_decrease(offsets, count);
    }
    // The first half's last step reads offsets[half], the second half's base.
    const bool first_decreases = offsets_decrease(offsets, half);
    helper.join();
    return first_decreases || second_decreases;
}

// Checks the text offsets of rows [first, first + length): never negative,
// never decreasing (null rows included: the format requires it). Returns
// whether some null row spans bytes, which a bulk copy must not take along.
template <typename Offset>
bool check_text_offsets(const ArrowArray& array, std::int64_t first, std::int64_t length,
                        const RowValidity& validity, const std::string& column) {
    const void* offsets = array.buffers[1];
    const std::int64_t first_offset = load<Offset>(offsets, first);
    if (first_offset < 0) throw_invalid_arrow(column, "negative text offset");
    std::int64_t begin = first_offset;
    bool null_with_bytes = false;
    const char* at = static_cast<const char*>(offsets) + first * static_cast<std::int64_t>(sizeof(Offset));
    if (validity.all_valid && reinterpret_cast<std::uintptr_t>(at) % alignof(Offset) == 0) {
        // Without nulls, only the order is checked, without a branch per row.
        const auto* typed = reinterpret_cast<const Offset*>(at);
        if (offsets_decrease_in_halves(typed, static_cast<std::size_t>(length))) {
            throw_invalid_arrow(column, "text offsets decrease");
        }
        begin = typed[length];
        length = 0;  // checked
    }
    for (std::int64_t row = 0; row < length; ++row) {
        const std::int64_t end = load<Offset>(offsets, first + row + 1);
        if (end < begin) throw_invalid_arrow(column, "text offsets decrease");
        null_with_bytes |= end != begin && !validity[static_cast<std::size_t>(row)];
        begin = end;
    }
    if (array.buffers[2] == nullptr && begin != first_offset) {
        throw_invalid_arrow(column, "a value buffer is missing");
    }
    return null_with_bytes;
}

// Calls emit(row, valid, text) for `length` rows of a text array from
// physical position `first`; a null row's bytes are not read.
template <typename Offset, typename Emit>
void read_offset_texts(const ArrowArray& array, std::int64_t first, std::int64_t length,
                       const RowValidity& validity, const std::string& column, const Emit& emit) {
    if (length == 0) return;
    check_text_offsets<Offset>(array, first, length, validity, column);
    const void* offsets = array.buffers[1];
    const auto* bytes = static_cast<const char*>(array.buffers[2]);
    for (std::int64_t row = 0; row < length; ++row) {
        const bool is_valid = validity[static_cast<std::size_t>(row)];
        const std::int64_t begin = load<Offset>(offsets, first + row);
        const std::int64_t end = load<Offset>(offsets, first + row + 1);
        emit(row, is_valid,
             is_valid ? std::string_view(bytes + begin, static_cast<std::size_t>(end - begin))
                      : std::string_view());
    }
}

template <typename Emit>
void read_view_texts(const ArrowArray& array, std::int64_t first, std::int64_t length,
                     const RowValidity& validity, const std::string& column, const Emit& emit) {
    const std::int64_t data_buffers = array.n_buffers - 3;
    const void* views = array.buffers[1];
    const void* sizes = array.buffers[array.n_buffers - 1];
    for (std::int64_t row = 0; row < length; ++row) {
        if (!validity[static_cast<std::size_t>(row)]) {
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
void read_texts(const ArrowArray& array, ValueKind kind, std::int64_t first, std::int64_t length,
                const RowValidity& validity, const std::string& column, const Emit& emit) {
    if (kind == ValueKind::Text32) {
        read_offset_texts<std::int32_t>(array, first, length, validity, column, emit);
    } else if (kind == ValueKind::Text64) {
        read_offset_texts<std::int64_t>(array, first, length, validity, column, emit);
    } else {
        read_view_texts(array, first, length, validity, column, emit);
    }
}

// Room for `extra` more elements: doubling when it must grow, so many small
// chunks cost no more than one large one; large room in huge pages, since
// faulting in fresh 4 KiB pages costs as much as the copy itself.
template <typename Vector>
void make_room(Vector& values, std::size_t extra) {
    const std::size_t needed = values.size() + extra;
    if (needed <= values.capacity()) return;
    reserve_in_huge_pages(values, std::max(needed, 2 * values.capacity()));
}

// Offset texts whose null rows hold no bytes, the usual case, move as one
// block of bytes plus shifted offsets. False (nothing appended) when some
// null row spans bytes.
template <typename Offset>
bool append_offset_texts_in_bulk(const ArrowArray& array, std::int64_t first, std::int64_t length,
                                 const RowValidity& validity, const std::string& column,
                                 TextOffsets& offsets_out, TextBytes& bytes_out) {
    if (length == 0) return true;
    if (check_text_offsets<Offset>(array, first, length, validity, column)) return false;
    const void* offsets = array.buffers[1];
    const std::int64_t begin = load<Offset>(offsets, first);
    const std::int64_t end = load<Offset>(offsets, first + length);
    const auto* bytes = static_cast<const char*>(array.buffers[2]);
    make_room(bytes_out, static_cast<std::size_t>(end - begin));
    if (end > begin) bytes_out.insert(bytes_out.end(), bytes + begin, bytes + end);
    const std::int64_t shift = offsets_out.back() - begin;
    const std::size_t old_size = offsets_out.size();
    make_room(offsets_out, static_cast<std::size_t>(length));
    offsets_out.resize(old_size + static_cast<std::size_t>(length));
    std::int64_t* shifted = offsets_out.data() + old_size;
    for (std::int64_t row = 0; row < length; ++row) {
        shifted[row] = static_cast<std::int64_t>(load<Offset>(offsets, first + row + 1)) + shift;
    }
    return true;
}

// Appends `length` values of type Source from physical position `first`,
// converted to Target; null rows get Target's placeholder (0, 0.0).
template <typename Source, typename Target, typename Convert>
Target* append_converted(ValueBuffer<Target>& out, const void* buffer, std::int64_t first,
                         std::int64_t length, const RowValidity& validity, const Convert& convert) {
    const std::size_t old_size = out.size();
    make_room(out, static_cast<std::size_t>(length));
    const char* source = static_cast<const char*>(buffer) + first * static_cast<std::int64_t>(sizeof(Source));
    const bool aligned = reinterpret_cast<std::uintptr_t>(source) % alignof(Target) == 0;
    if constexpr (std::is_same_v<Source, Target>) {
        // Arrow buffers are aligned, so this is one copy, without zeroing
        // the room first.
        if (aligned && length > 0) {
            const auto* typed = reinterpret_cast<const Target*>(source);
            out.insert(out.end(), typed, typed + length);
        }
    }
    if (out.size() == old_size) {
        out.resize(old_size + static_cast<std::size_t>(length));
        for (std::int64_t row = 0; row < length; ++row) {
            out[old_size + static_cast<std::size_t>(row)] = convert(load<Source>(buffer, first + row));
        }
    }
    Target* values = out.data() + old_size;
    if (!validity.all_valid) {
        for (std::size_t word_idx = 0; word_idx < validity.words.size(); ++word_idx) {
            std::uint64_t nulls = ~validity.words[word_idx];
            if (word_idx + 1 == validity.words.size()) nulls &= last_word_bits(static_cast<std::size_t>(length));
            for (; nulls != 0; nulls &= nulls - 1) {
                values[word_idx * 64 + static_cast<std::size_t>(__builtin_ctzll(nulls))] = Target{};
            }
        }
    }
    return values;
}

// True when every null row of `length` values of `width` bytes at `values`
// holds zero bytes, the placeholder a column keeps under a null.
bool null_rows_hold_zeros(const char* values, std::size_t width, std::int64_t length,
                          const RowValidity& validity) {
    if (validity.all_valid) return true;
    for (std::size_t word_idx = 0; word_idx < validity.words.size(); ++word_idx) {
        std::uint64_t nulls = ~validity.words[word_idx];
        if (word_idx + 1 == validity.words.size()) nulls &= last_word_bits(static_cast<std::size_t>(length));
        for (; nulls != 0; nulls &= nulls - 1) {
            const char* value = values + (word_idx * 64 + static_cast<std::size_t>(__builtin_ctzll(nulls))) * width;
            for (std::size_t byte = 0; byte < width; ++byte) {
                if (value[byte] != 0) return false;
            }
        }
    }
    return true;
}

// The first rows of a column, read where they stand when that is the
// column's own layout: aligned, with zeros under the null rows. False, with
// nothing taken, otherwise.
template <typename Value>
bool adopt_values(ValueBuffer<Value>& out, const void* buffer, std::int64_t first, std::int64_t length,
                  const RowValidity& validity, const std::shared_ptr<const void>& owner) {
    if (owner == nullptr || length == 0 || out.capacity() != 0) return false;
    const char* source = static_cast<const char*>(buffer) + first * static_cast<std::int64_t>(sizeof(Value));
    if (reinterpret_cast<std::uintptr_t>(source) % alignof(Value) != 0) return false;
    if (!null_rows_hold_zeros(source, sizeof(Value), length, validity)) return false;
    out = ValueBuffer<Value>::adopt(reinterpret_cast<const Value*>(source), static_cast<std::size_t>(length),
                                    owner);
    return true;
}

template <typename Source, typename Target>
Target* append_cast(ValueBuffer<Target>& out, const void* buffer, std::int64_t first,
                    std::int64_t length, const RowValidity& validity) {
    return append_converted<Source>(out, buffer, first, length, validity,
                                    [](Source value) { return static_cast<Target>(value); });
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

}  // namespace

ColumnAssembler::ColumnAssembler(std::string name, FieldType type)
    : name_(std::move(name)), type_(type) {}

void ColumnAssembler::append(const ArrowArray& array, std::int64_t start, std::int64_t length,
                             ParentValidity parent, const std::shared_ptr<const void>& owner) {
    const std::int64_t first = check_array(array, start, length, type_.kind, type_.dictionary, name_);
    RowValidity validity = row_validity(array, first, length, parent);
    switch (type_.dtype) {
        case DType::INT64:
        case DType::FLOAT64: append_numbers(array, first, length, validity, owner); break;
        case DType::BOOL: append_bools(array, first, length, validity); break;
        case DType::STRING:
            if (type_.dictionary) {
                append_dictionary(array, first, length, validity);
            } else {
                append_texts(array, first, length, validity, owner);
            }
            break;
        default: break;
    }
    append_mask(length, validity);
    rows_ += static_cast<std::size_t>(length);
}

RowValidity ColumnAssembler::row_validity(const ArrowArray& array, std::int64_t first,
                                          std::int64_t length, ParentValidity parent) const {
    RowValidity validity;
    if (type_.kind == ValueKind::Null && !type_.dictionary) {
        validity.all_valid = false;
        validity.words.assign(static_cast<std::size_t>((length + 63) / 64), 0);
        return validity;
    }
    const void* own_bits = array.n_buffers > 0 ? array.buffers[0] : nullptr;
    if (own_bits == nullptr && parent.bits == nullptr) return validity;
    validity.all_valid = false;
    if (own_bits != nullptr) validity.words = gather_bits(own_bits, first, length);
    if (parent.bits != nullptr) {
        std::vector<std::uint64_t> inherited = gather_bits(parent.bits, parent.bit_offset, length);
        if (own_bits == nullptr) {
            validity.words = std::move(inherited);
        } else {
            for (std::size_t word_idx = 0; word_idx < inherited.size(); ++word_idx) {
                validity.words[word_idx] &= inherited[word_idx];
            }
        }
    }
    return validity;
}

void ColumnAssembler::append_numbers(const ArrowArray& array, std::int64_t first,
                                     std::int64_t length, const RowValidity& validity,
                                     const std::shared_ptr<const void>& owner) {
    const void* values = array.buffers[1];
    const bool adopted = (type_.kind == ValueKind::Int64 &&
                          adopt_values(ints_, values, first, length, validity, owner)) ||
                         (type_.kind == ValueKind::Float64 &&
                          adopt_values(floats_, values, first, length, validity, owner));
    if (adopted) return;
    switch (type_.kind) {
        case ValueKind::Int8: append_cast<std::int8_t>(ints_, values, first, length, validity); return;
        case ValueKind::Int16: append_cast<std::int16_t>(ints_, values, first, length, validity); return;
        case ValueKind::Int32: append_cast<std::int32_t>(ints_, values, first, length, validity); return;
        case ValueKind::Int64: append_cast<int64_t>(ints_, values, first, length, validity); return;
        case ValueKind::UInt8: append_cast<std::uint8_t>(ints_, values, first, length, validity); return;
        case ValueKind::UInt16: append_cast<std::uint16_t>(ints_, values, first, length, validity); return;
        case ValueKind::UInt32: append_cast<std::uint32_t>(ints_, values, first, length, validity); return;
        case ValueKind::UInt64: {
            // Copied as int64: a value above the int64 range shows as negative.
            const int64_t* copied = append_cast<int64_t>(ints_, values, first, length, validity);
            for (int64_t row = 0; row < length; ++row) {
                if (copied[row] < 0) {
                    throw_uint64_overflow(name_, static_cast<std::uint64_t>(copied[row]),
                                          rows_ + static_cast<std::size_t>(row));
                }
            }
            return;
        }
        case ValueKind::Float16:
            append_converted<std::uint16_t>(floats_, values, first, length, validity, half_to_double);
            return;
        case ValueKind::Float32: append_cast<float>(floats_, values, first, length, validity); return;
        default: append_cast<double>(floats_, values, first, length, validity); return;
    }
}

void ColumnAssembler::append_bools(const ArrowArray& array, std::int64_t first, std::int64_t length,
                                   const RowValidity& validity) {
    std::vector<std::uint64_t> values = gather_bits(array.buffers[1], first, length);
    if (!validity.all_valid) {
        for (std::size_t word_idx = 0; word_idx < values.size(); ++word_idx) {
            values[word_idx] &= validity.words[word_idx];  // null rows hold false
        }
    }
    append_bits(bools_, values, static_cast<std::size_t>(length), false);
}

template <typename Offset>
bool ColumnAssembler::adopt_offset_texts(const ArrowArray& array, std::int64_t first, std::int64_t length,
                                         const RowValidity& validity,
                                         const std::shared_ptr<const void>& owner) {
    if (owner == nullptr || length == 0 || text_offsets_.capacity() != 0) return false;
    if (check_text_offsets<Offset>(array, first, length, validity, name_)) return false;
    const void* offsets = array.buffers[1];
    const std::int64_t begin = load<Offset>(offsets, first);
    const std::int64_t end = load<Offset>(offsets, first + length);
    const auto rows = static_cast<std::size_t>(length);
    bool offsets_in_place = false;
    if constexpr (std::is_same_v<Offset, std::int64_t>) {
        const char* own_width = static_cast<const char*>(offsets) + first * 8;
        offsets_in_place = begin == 0 && reinterpret_cast<std::uintptr_t>(own_width) % alignof(std::int64_t) == 0;
        if (offsets_in_place) {
            text_offsets_ = TextOffsets::adopt(reinterpret_cast<const std::int64_t*>(own_width), rows + 1, owner);
        }
    }
    if (!offsets_in_place) {
        // Widened, or moved to start at 0: eight bytes a row, against the
        // texts' bytes, which are read in place all the same.
        text_offsets_ = sized_for_overwrite<TextOffsets>(rows + 1);
        for (std::size_t row = 0; row <= rows; ++row) {
            text_offsets_[row] = load<Offset>(offsets, first + static_cast<std::int64_t>(row)) - begin;
        }
    }
    if (end > begin) {
        const char* bytes = static_cast<const char*>(array.buffers[2]) + begin;
        text_bytes_ = TextBytes::adopt(bytes, static_cast<std::size_t>(end - begin), owner);
    }
    return true;
}

void ColumnAssembler::append_texts(const ArrowArray& array, std::int64_t first, std::int64_t length,
                                   const RowValidity& validity, const std::shared_ptr<const void>& owner) {
    const bool adopted =
        (type_.kind == ValueKind::Text32 && adopt_offset_texts<std::int32_t>(array, first, length, validity, owner)) ||
        (type_.kind == ValueKind::Text64 && adopt_offset_texts<std::int64_t>(array, first, length, validity, owner));
    if (adopted) return;
    if (text_offsets_.empty()) text_offsets_.push_back(0);
    const bool in_bulk =
        (type_.kind == ValueKind::Text32 &&
         append_offset_texts_in_bulk<std::int32_t>(array, first, length, validity, name_, text_offsets_,
                                                   text_bytes_)) ||
        (type_.kind == ValueKind::Text64 &&
         append_offset_texts_in_bulk<std::int64_t>(array, first, length, validity, name_, text_offsets_,
                                                   text_bytes_));
    if (in_bulk) return;
    // Views, or null rows spanning bytes: the texts one by one, in two
    // passes over the rows (sizes, then bytes), so the room is sized once.
    std::size_t total = 0;
    read_texts(array, type_.kind, first, length, validity, name_,
               [&total](std::int64_t, bool, std::string_view text) { total += text.size(); });
    make_room(text_offsets_, static_cast<std::size_t>(length));
    make_room(text_bytes_, total);
    std::size_t at = text_bytes_.size();
    text_bytes_.resize(at + total);
    char* bytes = text_bytes_.data();
    read_texts(array, type_.kind, first, length, validity, name_,
               [this, bytes, &at](std::int64_t, bool, std::string_view text) {
                   if (!text.empty()) std::memcpy(bytes + at, text.data(), text.size());
                   at += text.size();
                   text_offsets_.push_back(static_cast<std::int64_t>(at));
               });
}

void ColumnAssembler::append_dictionary(const ArrowArray& array, std::int64_t first,
                                        std::int64_t length, RowValidity& validity) {
    const ArrowArray& dictionary = *array.dictionary;
    const std::int64_t dictionary_first =
        check_array(dictionary, 0, dictionary.length, type_.dictionary_kind, false, name_);
    const RowValidity entry_validity = row_validity(dictionary, dictionary_first, dictionary.length, {});
    std::vector<std::string_view> entries(static_cast<std::size_t>(dictionary.length));
    read_texts(dictionary, type_.dictionary_kind, dictionary_first, dictionary.length, entry_validity,
               name_, [&entries](std::int64_t entry, bool, std::string_view text) {
                   entries[static_cast<std::size_t>(entry)] = text;
               });
    if (text_offsets_.empty()) text_offsets_.push_back(0);
    validity.spell_out(static_cast<std::size_t>(length));  // a null entry makes its rows null
    for (std::int64_t row = 0; row < length; ++row) {
        const auto row_idx = static_cast<std::size_t>(row);
        if (validity[row_idx]) {
            const std::int64_t index = load_integer(array.buffers[1], type_.kind, first + row);
            if (index < 0 || index >= dictionary.length) {
                throw_invalid_arrow(name_, "dictionary index out of range");
            }
            if (entry_validity[static_cast<std::size_t>(index)]) {
                const std::string_view text = entries[static_cast<std::size_t>(index)];
                text_bytes_.insert(text_bytes_.end(), text.begin(), text.end());
            } else {
                validity.set_null(row_idx);
            }
        }
        text_offsets_.push_back(static_cast<std::int64_t>(text_bytes_.size()));
    }
}

void ColumnAssembler::append_mask(std::int64_t length, const RowValidity& validity) {
    const auto rows = static_cast<std::size_t>(length);
    if (validity.all_valid) {
        null_mask_.resize(null_mask_.size() + rows, false);
    } else {
        append_bits(null_mask_, validity.words, rows, true);  // the mask marks nulls
    }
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
