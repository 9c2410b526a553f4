/*
 * Parses a state header from front to back into a StateHeader. One HeaderReader is passed through
 * all the steps and its position carries over, so they must run in the order the fields were
 * written. Each value is checked before anything depends on it: the version before the rest of the
 * layout, the column count before memory is reserved, the dtype before its sizes are read.
 * Comparing row counts and looking for leftover bytes come last, as they need all columns read.
 */
#include "persist/state_header.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "persist/header_bytes.h"

namespace prelk::persist {

namespace {

// Row counts are cast from 64 bits to std::size_t when decoding; a narrower type would cut them
// short after they had passed the checks.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t),
              "row counts and sizes of a state are 64-bit");

// Name length, dtype, row count and the mask's size: the least a column
// takes of the header.
constexpr std::uint64_t kMinColumnHeaderBytes = 8 + 4 + 8 + 8;

[[noreturn]] void damaged(const std::string& what) {
    throw std::invalid_argument(kDamagedState + what);
}

std::string column_text(std::size_t col_idx) { return "column " + std::to_string(col_idx); }

void read_marker_and_version(HeaderReader& reader) {
    // get_bytes throws if fewer than 4 bytes are left, so memcmp stays within the header.
    const std::string_view marker = reader.get_bytes(sizeof(kStateMarker));
    if (std::memcmp(marker.data(), kStateMarker, sizeof(kStateMarker)) != 0) {
        damaged("the header does not start with the prelk state marker");
    }
    const std::uint32_t version = reader.get_u32();
    if (version != kStateVersion) {
        throw std::invalid_argument("Unsupported prelk pickle state version " +
                                    std::to_string(version) + ": this prelk reads version " +
                                    std::to_string(kStateVersion));
    }
}

StateKind read_kind(HeaderReader& reader) {
    const std::uint8_t kind = reader.get_u8();
    // Tested before the cast and relies on COLUMN being the highest kind; a new kind with a higher
    // number has to move this bound.
    if (kind > static_cast<std::uint8_t>(StateKind::COLUMN)) {
        damaged("unknown state kind " + std::to_string(kind));
    }
    return static_cast<StateKind>(kind);
}

std::uint64_t read_column_count(HeaderReader& reader, StateKind kind) {
    const std::uint64_t count = reader.get_u64();
    if (kind == StateKind::COLUMN && count != 1) {
        damaged("a column state holds 1 column, not " + std::to_string(count));
    }
    // Dividing the room left avoids the overflow that multiplying a huge count could cause. With
    // 60 bytes left and at least 28 per column, 2 columns are accepted and 3 rejected.
    if (count > reader.remaining() / kMinColumnHeaderBytes) {
        damaged("the header claims " + std::to_string(count) + " columns but has room for " +
                std::to_string(reader.remaining() / kMinColumnHeaderBytes));
    }
    return count;
}

// Whether `size` bytes are exactly `count` items of 8 bytes (no overflow).
bool holds_words(std::uint64_t size, std::uint64_t count) { return size % 8 == 0 && size / 8 == count; }

// Offsets of `rows` texts: rows + 1 of them, none at all for no rows.
bool holds_offsets(std::uint64_t size, std::uint64_t rows) {
    if (rows == 0) return size == 0;
    // Written as size / 8 - 1 == rows because rows + 1 would wrap to 0 for the largest row count.
    // The test for nonzero keeps the subtraction from wrapping in turn. For 3 rows, a size of 32
    // gives 32 / 8 - 1 = 3.
    return size % 8 == 0 && size / 8 != 0 && size / 8 - 1 == rows;
}

// The size each buffer must have for the row count; a STRING column's bytes
// may have any size (checked against the offsets later), but none for no rows.
void check_declared_sizes(const ColumnLayout& layout, std::size_t col_idx) {
    const std::vector<std::uint64_t>& sizes = layout.buffer_sizes;
    const std::uint64_t rows = layout.rows;
    // sizes[0] is the mask, which every known dtype has; 10 rows need 10 / 8 + 1 = 2 bytes.
    bool fits = sizes[0] == packed_bit_bytes(rows);
    switch (layout.dtype) {
        case DType::INT64:
        case DType::FLOAT64: fits = fits && holds_words(sizes[1], rows); break;
        case DType::BOOL: fits = fits && sizes[1] == packed_bit_bytes(rows); break;
        case DType::STRING:
            fits = fits && holds_offsets(sizes[1], rows) && (rows != 0 || sizes[2] == 0);
            break;
        case DType::NULL_TYPE: break;
    }
    if (!fits) {
        damaged(column_text(col_idx) + " declares buffer sizes that do not fit its " +
                std::to_string(rows) + " rows");
    }
}

ColumnLayout read_column_layout(HeaderReader& reader, std::size_t col_idx) {
    ColumnLayout layout;
    const std::uint64_t name_length = reader.get_u64();
    // The length is compared with the bytes left before the string is built, so an oversized one
    // throws instead of allocating.
    layout.name = std::string(reader.get_bytes(name_length));
    const std::uint32_t dtype = reader.get_u32();
    // NULL_TYPE serves as the highest dtype number. Past this check buffer_count returns at least
    // 1, which check_declared_sizes needs for its indexing.
    if (dtype > static_cast<std::uint32_t>(DType::NULL_TYPE)) {
        damaged(column_text(col_idx) + " has unknown dtype number " + std::to_string(dtype));
    }
    layout.dtype = static_cast<DType>(dtype);
    layout.rows = reader.get_u64();
    for (std::size_t buffer_idx = 0; buffer_idx < buffer_count(layout.dtype); ++buffer_idx) {
        layout.buffer_sizes.push_back(reader.get_u64());
    }
    check_declared_sizes(layout, col_idx);
    return layout;
}

// Starts at column 1 and compares with column 0, so a frame of no columns and a single column both
// pass.
void check_equal_rows(const std::vector<ColumnLayout>& columns) {
    for (std::size_t col_idx = 1; col_idx < columns.size(); ++col_idx) {
        if (columns[col_idx].rows != columns[0].rows) {
            damaged(column_text(col_idx) + " has " + std::to_string(columns[col_idx].rows) +
                    " rows, column 0 has " + std::to_string(columns[0].rows));
        }
    }
}

}  // namespace

StateHeader read_state_header(std::string_view header) {
    HeaderReader reader(header);
    read_marker_and_version(reader);
    StateHeader state;
    state.kind = read_kind(reader);
    const std::uint64_t count = read_column_count(reader, state.kind);
    // The count is already limited by the header's own length, which bounds this allocation.
    state.columns.reserve(static_cast<std::size_t>(count));
    for (std::size_t col_idx = 0; col_idx < count; ++col_idx) {
        state.columns.push_back(read_column_layout(reader, col_idx));
    }
    check_equal_rows(state.columns);
    if (reader.remaining() != 0) {
        damaged(std::to_string(reader.remaining()) + " unexpected bytes after the last column");
    }
    return state;
}

}  // namespace prelk::persist
