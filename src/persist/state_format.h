// The layout of a pickle state, shared by its encoder and its decoder.
//
// A state is a small header plus a list of raw buffers. The header, with
// every integer little-endian:
//   4 bytes  the marker "PRLK"
//   u32      format version (kStateVersion)
//   u8       kind: 0 a frame, 1 a single column
//   u64      column count (exactly 1 for a single column)
//   then per column:
//     u64    name length, then the name's bytes (any bytes)
//     u32    dtype number (see DType)
//     u64    row count
//     u64    byte size of each of the column's buffers, in buffer order
// The buffers, column after column:
//   the null mask: one bit per row, lowest bit of the first byte first, set
//     for null; (rows + 7) / 8 bytes, bits past the last row clear;
//   INT64 and FLOAT64: rows * 8 bytes, the values as stored;
//   BOOL: one bit per row, packed as the mask;
//   STRING: rows + 1 int64 offsets (none at all for no rows), then the bytes;
//   NULL_TYPE: nothing besides the mask.
// Values are stored in the host's byte order, which the build requires to be
// little-endian, so a state moves between any two hosts that build this code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/dtype.h"

namespace prelk::persist {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "pickle states store values as little-endian host memory");

inline constexpr char kStateMarker[4] = {'P', 'R', 'L', 'K'};
inline constexpr std::uint32_t kStateVersion = 1;

enum class StateKind : std::uint8_t {
    FRAME = 0,
    COLUMN = 1,
};

// What the header says about one column.
struct ColumnLayout {
    std::string name;
    DType dtype = DType::NULL_TYPE;
    std::uint64_t rows = 0;
    std::vector<std::uint64_t> buffer_sizes;  // as many as buffer_count(dtype)
};

// Buffers a column of `dtype` has: 1 for NULL_TYPE, 2 for INT64, FLOAT64 and
// BOOL, 3 for STRING; 0 for a number outside 0..4.
std::size_t buffer_count(DType dtype);

// Bytes of `rows` packed bits.
inline std::uint64_t packed_bit_bytes(std::uint64_t rows) { return rows / 8 + (rows % 8 != 0); }

// The prefix of every error about a state that cannot be decoded.
inline constexpr const char* kDamagedState = "Damaged prelk pickle state: ";

}  // namespace prelk::persist
