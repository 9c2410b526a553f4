#include "clean/row_groups.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include "clean/float_key.h"

namespace prelk {

namespace {

// One chosen column, read as its key texts compare: a null STRING cell is
// the empty text, a FLOAT64 cell its "%g" class, other nulls differ from
// every value.
struct KeyColumn {
    DType dtype;
    const NullMask* nulls = nullptr;
    const std::vector<std::string>* strings = nullptr;
    const std::vector<std::int64_t>* ints = nullptr;
    const std::vector<bool>* bools = nullptr;
    std::vector<std::uint64_t> float_codes;
};

constexpr std::uint64_t kNullIntHash = 0x6a09e667f3bcc909ULL;

std::uint64_t mix(std::uint64_t value) {
    // The finaliser of MurmurHash3: every input bit reaches every output bit.
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

std::string_view key_text(const KeyColumn& key, std::size_t row) {
    if ((*key.nulls)[row]) return std::string_view();
    return (*key.strings)[row];
}

std::uint64_t cell_hash(const KeyColumn& key, std::size_t row) {
    switch (key.dtype) {
        case DType::STRING: return std::hash<std::string_view>{}(key_text(key, row));
        case DType::INT64:
            return (*key.nulls)[row] ? kNullIntHash : static_cast<std::uint64_t>((*key.ints)[row]);
        case DType::FLOAT64: return key.float_codes[row];
        default:  // BOOL
            return (*key.nulls)[row] ? 2 : ((*key.bools)[row] ? 1 : 0);
    }
}

bool cells_equal(const KeyColumn& key, std::size_t first, std::size_t second) {
    switch (key.dtype) {
        case DType::STRING: return key_text(key, first) == key_text(key, second);
        case DType::FLOAT64: return key.float_codes[first] == key.float_codes[second];
        default: {
            const bool first_null = (*key.nulls)[first];
            if (first_null != (*key.nulls)[second]) return false;
            if (first_null) return true;
            if (key.dtype == DType::INT64) return (*key.ints)[first] == (*key.ints)[second];
            return (*key.bools)[first] == (*key.bools)[second];
        }
    }
}

std::uint64_t row_hash(const std::vector<KeyColumn>& keys, std::size_t row) {
    std::uint64_t hash = 0x243f6a8885a308d3ULL;
    for (const KeyColumn& key : keys) {
        hash = mix(hash ^ (cell_hash(key, row) + 0x9e3779b97f4a7c15ULL));
    }
    return mix(hash);
}

bool rows_equal(const std::vector<KeyColumn>& keys, std::size_t first, std::size_t second) {
    for (const KeyColumn& key : keys) {
        if (!cells_equal(key, first, second)) return false;
    }
    return true;
}

// Repeated positions add nothing to equality, and every NULL_TYPE cell has
// the empty key text, so neither takes part.
std::vector<KeyColumn> key_columns(const Frame& frame, const std::vector<std::size_t>& positions,
                                   std::size_t rows) {
    std::vector<KeyColumn> keys;
    std::unordered_set<std::size_t> taken;
    for (const std::size_t col_idx : positions) {
        const Column& column = frame.column_by_index(col_idx);
        if (column.dtype() == DType::NULL_TYPE || !taken.insert(col_idx).second) continue;
        KeyColumn key;
        key.dtype = column.dtype();
        key.nulls = &column.null_mask();
        const ColumnData& data = column.data();
        switch (column.dtype()) {
            case DType::STRING: key.strings = &std::get<CELL_STRING>(data); break;
            case DType::INT64: key.ints = &std::get<CELL_INT64>(data); break;
            case DType::BOOL: key.bools = &std::get<CELL_BOOL>(data); break;
            default: {  // FLOAT64
                const auto& values = std::get<CELL_FLOAT64>(data);
                key.float_codes.resize(rows);
                for (std::size_t row = 0; row < rows; ++row) {
                    key.float_codes[row] =
                        (*key.nulls)[row] ? kNullFloatKeyCode : float_key_code(values[row]);
                }
                break;
            }
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

// Open addressing over group numbers; a slot holds group + 1, 0 when free.
class GroupTable {
public:
    explicit GroupTable(const std::vector<KeyColumn>& keys) : keys_(keys), slots_(1024, 0) {}

    std::uint32_t group_of(std::size_t row) {
        const std::uint64_t hash = row_hash(keys_, row);
        std::size_t slot = hash & (slots_.size() - 1);
        while (slots_[slot] != 0) {
            const std::uint32_t group = slots_[slot] - 1;
            if (group_hash_[group] == hash && rows_equal(keys_, group_first_row_[group], row)) {
                return group;
            }
            slot = (slot + 1) & (slots_.size() - 1);
        }
        const auto group = static_cast<std::uint32_t>(group_hash_.size());
        group_hash_.push_back(hash);
        group_first_row_.push_back(row);
        slots_[slot] = group + 1;
        if (group_hash_.size() * 2 > slots_.size()) grow();
        return group;
    }

    std::size_t group_count() const { return group_hash_.size(); }

private:
    void grow() {
        std::vector<std::uint32_t> larger(slots_.size() * 2, 0);
        for (std::size_t group = 0; group < group_hash_.size(); ++group) {
            std::size_t slot = group_hash_[group] & (larger.size() - 1);
            while (larger[slot] != 0) slot = (slot + 1) & (larger.size() - 1);
            larger[slot] = static_cast<std::uint32_t>(group + 1);
        }
        slots_.swap(larger);
    }

    const std::vector<KeyColumn>& keys_;
    std::vector<std::uint32_t> slots_;
    std::vector<std::uint64_t> group_hash_;
    std::vector<std::size_t> group_first_row_;
};

}  // namespace

void check_key_columns(const Frame& frame, const std::vector<std::size_t>& positions,
                       std::size_t rows) {
    if (rows == 0) return;
    // Row 0 meets every chosen column first: validation, then its length.
    for (const std::size_t col_idx : positions) {
        const Column& column = frame.column_by_index(col_idx);
        column.data();
        if (column.size() == 0) throw std::out_of_range("Column index out of range");
    }
    for (const std::size_t col_idx : positions) {
        if (frame.column_by_index(col_idx).size() < rows) {
            throw std::out_of_range("Column index out of range");
        }
    }
}

RowGroups group_rows(const Frame& frame, const std::vector<std::size_t>& positions,
                     std::size_t rows) {
    if (rows >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("Too many rows to group");
    }
    RowGroups groups;
    if (rows == 0) return groups;  // no cell is read, so no column is validated
    const std::vector<KeyColumn> keys = key_columns(frame, positions, rows);
    GroupTable table(keys);
    groups.group_of_row.resize(rows);
    for (std::size_t row = 0; row < rows; ++row) groups.group_of_row[row] = table.group_of(row);
    groups.group_count = table.group_count();
    return groups;
}

}  // namespace prelk
