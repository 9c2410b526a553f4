/*
 * Rebuilds columns from a state header and its raw buffers. Both public decoders go through
 * decode_columns, which parses the header, compares the buffers given with it, and only then walks
 * the columns. For each column the null mask is unpacked first, because decoding the values needs
 * it for the row count and for finding null rows. The copying helpers do not check lengths
 * themselves, so they must run after check_buffers.
 */
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/huge_pages.h"
#include "core/mask_words.h"
#include "persist/bit_packing.h"
#include "persist/frame_state.h"
#include "persist/state_header.h"

namespace prelk::persist {

namespace {

[[noreturn]] void damaged(const std::string& what) {
    throw std::invalid_argument(kDamagedState + what);
}

std::string column_text(std::size_t col_idx) { return "column " + std::to_string(col_idx); }

// The buffers' count and sizes against the header, before anything is copied.
void check_buffers(const StateHeader& header, const std::vector<std::string_view>& buffers) {
    // The total has to match before the loop below, which indexes `buffers` by the header's layout
    // and would otherwise run past its end.
    std::size_t expected = 0;
    for (const ColumnLayout& layout : header.columns) expected += layout.buffer_sizes.size();
    if (buffers.size() != expected) {
        damaged(std::to_string(buffers.size()) + " buffers given, the header describes " +
                std::to_string(expected));
    }
    std::size_t buffer_idx = 0;
    for (const ColumnLayout& layout : header.columns) {
        for (const std::uint64_t size : layout.buffer_sizes) {
            // read_state_header has already matched the declared sizes to the row count, so
            // equality here ties the real bytes to it too: an INT64 column of 3 rows has exactly
            // 24 bytes to copy.
            if (buffers[buffer_idx].size() != size) {
                damaged("buffer " + std::to_string(buffer_idx) + " holds " +
                        std::to_string(buffers[buffer_idx].size()) + " bytes, the header says " +
                        std::to_string(size));
            }
            ++buffer_idx;
        }
    }
}

// Copies first: every check below reads this process's own copy, which no
// other holder of the buffer can change in between.
// The room is fresh memory in huge pages where offered, written once: an
// aligned buffer (the usual case) is copied without zeroing the room first.
template <typename Value>
ValueBuffer<Value> copy_values(std::string_view bytes, std::size_t rows) {
    auto values = vector_in_huge_pages<ValueBuffer<Value>>(rows);
    if (rows == 0) return values;
    // Reading a Value through a misaligned pointer is undefined behaviour, so such a buffer takes
    // the memcpy branch, which needs the elements to exist first and therefore resizes.
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(Value) == 0) {
        const auto* typed = reinterpret_cast<const Value*>(bytes.data());
        values.insert(values.end(), typed, typed + rows);
    } else {
        values.resize(rows);
        std::memcpy(values.data(), bytes.data(), rows * sizeof(Value));
    }
    return values;
}

template <typename Value>
ValueBuffer<Value> numbers_with_placeholders(std::string_view bytes, const NullMask& nulls) {
    ValueBuffer<Value> values = copy_values<Value>(bytes, nulls.size());
    for_each_set_bit(nulls, [&](std::size_t row) {
        values[row] = Value();
        return true;
    });
    return values;
}

// Clears the value bit of each null row a whole word at a time: value bits 1011 with null bits
// 0010 become 1001. Both vectors have the same row count, so their words line up.
BitVector bools_with_placeholders(std::string_view bytes, const NullMask& nulls,
                                          std::size_t col_idx) {
    BitVector values = unpack_bits(bytes, nulls.size(), column_text(col_idx) + " values");
    std::uint64_t* value_words = mask_words(values);
    const std::uint64_t* null_words = mask_words(nulls);
    for (std::size_t word_idx = 0; word_idx < mask_word_count(nulls.size()); ++word_idx) {
        value_words[word_idx] &= ~null_words[word_idx];
    }
    return values;
}

// Together the three checks keep every offset within 0..byte_count. Offsets 0, 3, 3, 7 over 7
// bytes pass and give texts of 3, 0 and 4 bytes; 0, 5, 3 fails with a decrease after row 1.
void check_offsets(const TextOffsets& offsets, std::size_t byte_count,
                   std::size_t col_idx) {
    // A column without rows has no offsets, and front() and back() need at least one.
    if (offsets.empty()) return;
    if (offsets.front() != 0) damaged(column_text(col_idx) + " text offsets do not start at 0");
    for (std::size_t row = 0; row + 1 < offsets.size(); ++row) {
        if (offsets[row + 1] < offsets[row]) {
            damaged(column_text(col_idx) + " text offsets decrease after row " + std::to_string(row));
        }
    }
    // The cast loses nothing: the offsets start at 0 and never decrease, so the last one is not
    // negative.
    if (static_cast<std::uint64_t>(offsets.back()) != byte_count) {
        damaged(column_text(col_idx) + " text offsets end at " + std::to_string(offsets.back()) +
                ", not at the byte count " + std::to_string(byte_count));
    }
}

PackedStrings texts(std::string_view offset_bytes, std::string_view text_bytes,
                    const NullMask& nulls, std::size_t col_idx) {
    const std::size_t rows = nulls.size();
    // Row r spans offsets[r] to offsets[r + 1], hence one more offset than rows, except that no
    // rows means no offsets.
    TextOffsets offsets = copy_values<std::int64_t>(offset_bytes, rows == 0 ? 0 : rows + 1);
    check_offsets(offsets, text_bytes.size(), col_idx);
    for_each_set_bit(nulls, [&](std::size_t row) {
        if (offsets[row] != offsets[row + 1]) {
            damaged(column_text(col_idx) + " null row " + std::to_string(row) + " holds a text");
        }
        return true;
    });
    auto bytes = vector_in_huge_pages<TextBytes>(text_bytes.size());
    bytes.insert(bytes.end(), text_bytes.begin(), text_bytes.end());
    return PackedStrings::from_layout(std::move(offsets), std::move(bytes));
}

// `buffers` points at the column's value buffers (those after its mask).
ColumnData column_values(DType dtype, const std::string_view* buffers, const NullMask& nulls,
                         std::size_t col_idx) {
    switch (dtype) {
        case DType::INT64: return numbers_with_placeholders<std::int64_t>(buffers[0], nulls);
        case DType::FLOAT64: return numbers_with_placeholders<double>(buffers[0], nulls);
        case DType::BOOL: return bools_with_placeholders(buffers[0], nulls, col_idx);
        case DType::STRING: return texts(buffers[0], buffers[1], nulls, col_idx);
        // A NULL_TYPE column has no value buffer, so `buffers` may point one past the end here and
        // must not be read.
        case DType::NULL_TYPE: break;
    }
    return std::monostate{};
}

std::vector<Column> decode_columns(std::string_view header_bytes,
                                   const std::vector<std::string_view>& buffers, StateKind kind) {
    const StateHeader header = read_state_header(header_bytes);
    // A state of the other kind may be well formed, so the kind needs its own check;
    // decode_column_state also relies on it for having exactly one column.
    if (header.kind != kind) {
        damaged(kind == StateKind::FRAME ? "a frame was expected, the state holds a column"
                                         : "a column was expected, the state holds a frame");
    }
    check_buffers(header, buffers);
    std::vector<Column> columns;
    columns.reserve(header.columns.size());
    std::size_t buffer_idx = 0;
    for (std::size_t col_idx = 0; col_idx < header.columns.size(); ++col_idx) {
        const ColumnLayout& layout = header.columns[col_idx];
        // The mask is the first of a column's buffers, so the value buffers start at buffer_idx +
        // 1.
        NullMask nulls = unpack_bits(buffers[buffer_idx], static_cast<std::size_t>(layout.rows),
                                     column_text(col_idx) + " null mask");
        ColumnData values =
            column_values(layout.dtype, buffers.data() + buffer_idx + 1, nulls, col_idx);
        // `nulls` can be moved only now, after column_values has read it.
        columns.emplace_back(layout.name, layout.dtype, std::move(values), std::move(nulls));
        // Steps over the mask and the value buffers together: an INT64 column at buffer 0 puts the
        // next column at 2, and if that one is STRING, the one after starts at 5.
        buffer_idx += layout.buffer_sizes.size();
    }
    return columns;
}

}  // namespace

Frame decode_frame_state(std::string_view header, const std::vector<std::string_view>& buffers) {
    return Frame(decode_columns(header, buffers, StateKind::FRAME));
}

Column decode_column_state(std::string_view header, const std::vector<std::string_view>& buffers) {
    std::vector<Column> columns = decode_columns(header, buffers, StateKind::COLUMN);
    // front() exists because the header reader rejects a column state whose count is not 1.
    return std::move(columns.front());
}

}  // namespace prelk::persist
