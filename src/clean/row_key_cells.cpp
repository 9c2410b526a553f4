#include "clean/row_key_cells.h"

#include <algorithm>
#include <unordered_set>

#include "core/visit_values.h"

namespace prelk {

namespace {

constexpr std::uint64_t kNullIntHash = 0x6a09e667f3bcc909ULL;
constexpr std::uint64_t kRowHashSeed = 0x243f6a8885a308d3ULL;

std::uint64_t mix(std::uint64_t value) {
    // The finaliser of MurmurHash3: every input bit reaches every output bit.
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

// One step of the text hash: a multiplication spreads the low bits up, the
// shift brings the high bits back down.
std::uint64_t hash_step(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * 0x9fb21c651e98df25ULL;
    return hash ^ (hash >> 32);
}

std::uint64_t load64(const char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

std::uint64_t load32(const char* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// Eight bytes at a time down to the last 4 to 16 bytes, which four
// overlapping 4-byte reads cover, placed by the length without a branch
// (texts of mixed short lengths would mispredict one); shorter texts are
// read as three single bytes. With the length, the reads fix the bytes.
std::uint64_t text_hash(std::string_view text) {
    const char* bytes = text.data();
    std::size_t remaining = text.size();
    std::uint64_t hash = hash_step(0x2d358dccaa6c78a5ULL, remaining);
    while (remaining > 16) {
        hash = hash_step(hash, load64(bytes));
        bytes += 8;
        remaining -= 8;
    }
    if (remaining >= 4) {
        const std::size_t second = std::min<std::size_t>(4, remaining - 4);
        const std::size_t third = remaining >= 8 ? remaining - 8 : 0;
        hash = hash_step(hash, load32(bytes) | (load32(bytes + second) << 32));
        return hash_step(hash, load32(bytes + third) | (load32(bytes + remaining - 4) << 32));
    }
    std::uint64_t tail = 0;
    if (remaining > 0) {
        const auto byte_at = [&](std::size_t index) {
            return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index]));
        };
        tail = (byte_at(0) << 16) | (byte_at(remaining / 2) << 8) | byte_at(remaining - 1);
    }
    return hash_step(hash, tail);
}

// Folds the hash of each cell of `key` in rows [begin, end) into `hashes`.
template <typename CellHash>
void add_cell_hashes(std::uint64_t* hashes, std::size_t begin, std::size_t end,
                     const CellHash& cell_hash) {
    for (std::size_t row = begin; row < end; ++row) {
        hashes[row] = mix(hashes[row] ^ (cell_hash(row) + 0x9e3779b97f4a7c15ULL));
    }
}

void add_key_hashes(const KeyColumn& key, std::uint64_t* hashes, std::size_t begin,
                    std::size_t end) {
    const NullMask& nulls = *key.nulls;
    switch (key.dtype) {
        case DType::STRING:
            add_cell_hashes(hashes, begin, end,
                            [&](std::size_t row) { return text_hash(key_text(key, row)); });
            break;
        case DType::INT64:
            add_cell_hashes(hashes, begin, end, [&](std::size_t row) {
                return nulls[row] ? kNullIntHash : static_cast<std::uint64_t>((*key.ints)[row]);
            });
            break;
        case DType::FLOAT64:
            add_cell_hashes(hashes, begin, end,
                            [&](std::size_t row) { return float_code(key, row); });
            break;
        default:  // BOOL
            add_cell_hashes(hashes, begin, end, [&](std::size_t row) -> std::uint64_t {
                return nulls[row] ? 2 : ((*key.bools)[row] ? 1 : 0);
            });
            break;
    }
}

}  // namespace

std::vector<KeyColumn> key_columns(const Frame& frame, const std::vector<std::size_t>& positions) {
    std::vector<KeyColumn> keys;
    std::unordered_set<std::size_t> taken;
    for (const std::size_t col_idx : positions) {
        const Column& column = frame.column_by_index(col_idx);
        if (column.dtype() == DType::NULL_TYPE || !taken.insert(col_idx).second) continue;
        KeyColumn key;
        key.dtype = column.dtype();
        key.nulls = &column.null_mask();
        visit_values(column, [&](const auto& values) {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (is_text_v<Values>) {
                key.strings = &values;
            } else if constexpr (std::is_same_v<Values, std::vector<std::int64_t>>) {
                key.ints = &values;
            } else if constexpr (std::is_same_v<Values, std::vector<double>>) {
                key.floats = &values;
            } else if constexpr (std::is_same_v<Values, std::vector<bool>>) {
                key.bools = &values;
            }
        });
        keys.push_back(key);
    }
    return keys;
}

std::vector<std::uint64_t> row_hashes(const Frame& frame,
                                      const std::vector<std::size_t>& positions,
                                      std::size_t rows) {
    std::vector<std::uint64_t> hashes(rows, kRowHashSeed);
    if (rows == 0) return hashes;  // no cell is read, so no column is validated
    const std::vector<KeyColumn> keys = key_columns(frame, positions);
    // A block of rows at a time, and in it a column at a time: each column
    // is read front to back while the block's hashes stay in the cache.
    constexpr std::size_t kBlockRows = 4096;
    for (std::size_t begin = 0; begin < rows; begin += kBlockRows) {
        const std::size_t end = std::min(rows, begin + kBlockRows);
        for (const KeyColumn& key : keys) add_key_hashes(key, hashes.data(), begin, end);
        for (std::size_t row = begin; row < end; ++row) hashes[row] = mix(hashes[row]);
    }
    return hashes;
}

}  // namespace prelk
