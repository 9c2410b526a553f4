#include "clean/row_groups.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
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
    const std::vector<double>* floats = nullptr;
    const std::vector<bool>* bools = nullptr;
};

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

// Eight bytes at a time; the last one to eight bytes are read as two
// overlapping words (or three single bytes), which with the length fixes them.
std::uint64_t text_hash(std::string_view text) {
    const char* bytes = text.data();
    std::size_t remaining = text.size();
    std::uint64_t hash = hash_step(0x2d358dccaa6c78a5ULL, remaining);
    while (remaining > 8) {
        hash = hash_step(hash, load64(bytes));
        bytes += 8;
        remaining -= 8;
    }
    std::uint64_t tail = 0;
    if (remaining >= 4) {
        tail = (load32(bytes) << 32) | load32(bytes + remaining - 4);
    } else if (remaining > 0) {
        const auto byte_at = [&](std::size_t index) {
            return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index]));
        };
        tail = (byte_at(0) << 16) | (byte_at(remaining / 2) << 8) | byte_at(remaining - 1);
    }
    return hash_step(hash, tail);
}

std::string_view key_text(const KeyColumn& key, std::size_t row) {
    if ((*key.nulls)[row]) return std::string_view();
    return (*key.strings)[row];
}

std::uint64_t float_code(const KeyColumn& key, std::size_t row) {
    return (*key.nulls)[row] ? kNullFloatKeyCode : float_key_code((*key.floats)[row]);
}

bool cells_equal(const KeyColumn& key, std::size_t first, std::size_t second) {
    switch (key.dtype) {
        case DType::STRING: return key_text(key, first) == key_text(key, second);
        case DType::FLOAT64: {
            const bool first_null = (*key.nulls)[first];
            if (first_null != (*key.nulls)[second]) return false;
            if (first_null) return true;
            // The same bits print the same; only different bits need codes.
            const double first_value = (*key.floats)[first];
            const double second_value = (*key.floats)[second];
            if (std::memcmp(&first_value, &second_value, sizeof(double)) == 0) return true;
            return float_key_code(first_value) == float_key_code(second_value);
        }
        default: {
            const bool first_null = (*key.nulls)[first];
            if (first_null != (*key.nulls)[second]) return false;
            if (first_null) return true;
            if (key.dtype == DType::INT64) return (*key.ints)[first] == (*key.ints)[second];
            return (*key.bools)[first] == (*key.bools)[second];
        }
    }
}

bool rows_equal(const std::vector<KeyColumn>& keys, std::size_t first, std::size_t second) {
    for (const KeyColumn& key : keys) {
        if (!cells_equal(key, first, second)) return false;
    }
    return true;
}

// Repeated positions add nothing to equality, and every NULL_TYPE cell has
// the empty key text, so neither takes part.
std::vector<KeyColumn> key_columns(const Frame& frame, const std::vector<std::size_t>& positions) {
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
            case DType::FLOAT64: key.floats = &std::get<CELL_FLOAT64>(data); break;
            default: key.bools = &std::get<CELL_BOOL>(data); break;
        }
        keys.push_back(key);
    }
    return keys;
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

void check_row_limit(std::size_t rows) {
    if (rows >= std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("Too many rows to group");
    }
}

// The rows reordered into runs that share the top bits of their hash, each
// run in row order. A run is small enough for its group table to stay in
// the processor's cache, where one table for all rows would miss it on
// almost every row of a large frame.
struct HashRuns {
    std::vector<std::uint64_t> hashes;
    std::vector<std::uint32_t> rows;
    std::vector<std::size_t> starts;  // run r is [starts[r], starts[r + 1])
    std::size_t longest = 0;
};

HashRuns hash_runs(const std::vector<std::uint64_t>& hashes) {
    constexpr std::size_t kRowsPerRun = 16384;
    constexpr unsigned kMaxRunBits = 10;
    unsigned run_bits = 0;
    while (run_bits < kMaxRunBits && (hashes.size() >> run_bits) > kRowsPerRun) ++run_bits;
    const std::size_t run_count = std::size_t{1} << run_bits;
    const auto run_of = [&](std::uint64_t hash) {
        return run_bits == 0 ? std::size_t{0} : static_cast<std::size_t>(hash >> (64 - run_bits));
    };

    HashRuns runs;
    runs.starts.assign(run_count + 1, 0);
    for (const std::uint64_t hash : hashes) ++runs.starts[run_of(hash) + 1];
    for (std::size_t run = 0; run < run_count; ++run) {
        runs.longest = std::max(runs.longest, runs.starts[run + 1]);
        runs.starts[run + 1] += runs.starts[run];
    }
    std::vector<std::size_t> next(runs.starts.begin(), runs.starts.end() - 1);
    runs.hashes.resize(hashes.size());
    runs.rows.resize(hashes.size());
    for (std::size_t row = 0; row < hashes.size(); ++row) {
        const std::size_t slot = next[run_of(hashes[row])]++;
        runs.hashes[slot] = hashes[row];
        runs.rows[slot] = static_cast<std::uint32_t>(row);
    }
    return runs;
}

// A later row of a group, and the first row it was taken to equal.
struct RowPair {
    std::uint32_t row;
    std::uint32_t first;
};

// Groups the rows of each run in an open-addressing table, then flags the
// kept rows. With `compare_cells` false, equal hashes count as equal keys
// and every row joined to a group that way is listed in `unchecked`;
// otherwise rows with equal hashes are compared before they join.
class RunGrouper {
public:
    RunGrouper(const std::vector<KeyColumn>& keys, KeepRows keep, std::size_t longest_run)
        : keys_(keys), keep_(keep), slots_(table_size(longest_run), 0) {
        group_hash_.reserve(longest_run);
        group_first_.reserve(longest_run);
        group_last_.reserve(longest_run);
        group_repeated_.reserve(longest_run);
    }

    void group_run(const std::uint64_t* hashes, const std::uint32_t* rows, std::size_t count,
                   bool compare_cells, std::vector<std::uint8_t>& kept,
                   std::vector<RowPair>& unchecked) {
        const std::size_t mask = table_size(count) - 1;
        std::fill(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(mask + 1), 0);
        group_hash_.clear();
        group_first_.clear();
        group_last_.clear();
        group_repeated_.clear();
        for (std::size_t index = 0; index < count; ++index) {
            const std::uint64_t hash = hashes[index];
            const std::uint32_t row = rows[index];
            std::size_t slot = hash & mask;
            while (true) {
                const std::uint32_t taken = slots_[slot];
                if (taken == 0) {
                    slots_[slot] = static_cast<std::uint32_t>(group_hash_.size() + 1);
                    group_hash_.push_back(hash);
                    group_first_.push_back(row);
                    group_last_.push_back(row);
                    group_repeated_.push_back(0);
                    if (keep_ == KeepRows::FIRST) kept[row] = 1;
                    break;
                }
                const std::uint32_t group = taken - 1;
                if (group_hash_[group] == hash &&
                    (!compare_cells || rows_equal(keys_, group_first_[group], row))) {
                    group_last_[group] = row;
                    group_repeated_[group] = 1;
                    if (!compare_cells) unchecked.push_back({row, group_first_[group]});
                    break;
                }
                slot = (slot + 1) & mask;
            }
        }
        if (keep_ == KeepRows::LAST) {
            for (const std::uint32_t row : group_last_) kept[row] = 1;
        } else if (keep_ == KeepRows::NONE) {
            for (std::size_t group = 0; group < group_first_.size(); ++group) {
                if (!group_repeated_[group]) kept[group_first_[group]] = 1;
            }
        }
    }

private:
    // At most half full.
    static std::size_t table_size(std::size_t rows) {
        std::size_t size = 16;
        while (size < rows * 2) size *= 2;
        return size;
    }

    const std::vector<KeyColumn>& keys_;
    KeepRows keep_;
    std::vector<std::uint32_t> slots_;  // group + 1, 0 when free
    std::vector<std::uint64_t> group_hash_;
    std::vector<std::uint32_t> group_first_;
    std::vector<std::uint32_t> group_last_;
    std::vector<std::uint8_t> group_repeated_;
};

std::vector<std::uint8_t> flag_kept_rows(const std::vector<KeyColumn>& keys, const HashRuns& runs,
                                         KeepRows keep, bool compare_cells,
                                         std::vector<RowPair>& unchecked) {
    std::vector<std::uint8_t> kept(runs.rows.size(), 0);
    RunGrouper grouper(keys, keep, runs.longest);
    for (std::size_t run = 0; run + 1 < runs.starts.size(); ++run) {
        const std::size_t start = runs.starts[run];
        grouper.group_run(runs.hashes.data() + start, runs.rows.data() + start,
                          runs.starts[run + 1] - start, compare_cells, kept, unchecked);
    }
    return kept;
}

// The pairs reordered by windows of 4096 rows of their later row: a
// duplicate's own cells are then read almost in frame order, and only its
// group's first row lies anywhere.
std::vector<RowPair> in_row_windows(const std::vector<RowPair>& pairs, std::size_t rows) {
    constexpr unsigned kWindowBits = 12;
    std::vector<std::size_t> next((rows >> kWindowBits) + 2, 0);
    for (const RowPair& pair : pairs) ++next[(pair.row >> kWindowBits) + 1];
    for (std::size_t window = 1; window < next.size(); ++window) next[window] += next[window - 1];
    std::vector<RowPair> ordered(pairs.size());
    for (const RowPair& pair : pairs) ordered[next[pair.row >> kWindowBits]++] = pair;
    return ordered;
}

void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// Column by column. The rows of a pair lie anywhere in the frame, so their
// cells are asked for well before they are compared: the misses overlap
// instead of following one another. A STRING cell's text is reached
// through its string, so that is asked for first, further ahead.
bool pairs_equal(const std::vector<KeyColumn>& keys, const std::vector<RowPair>& pairs) {
    constexpr std::size_t kAhead = 16;
    const std::size_t count = pairs.size();
    for (const KeyColumn& key : keys) {
        for (std::size_t index = 0; index < count; ++index) {
            if (index + 2 * kAhead < count) {
                const RowPair& later = pairs[index + 2 * kAhead];
                for (const std::uint32_t row : {later.row, later.first}) {
                    switch (key.dtype) {
                        case DType::STRING: prefetch(&(*key.strings)[row]); break;
                        case DType::INT64: prefetch(&(*key.ints)[row]); break;
                        case DType::FLOAT64: prefetch(&(*key.floats)[row]); break;
                        default: break;  // bits: a few per cache line
                    }
                }
            }
            if (key.dtype == DType::STRING && index + kAhead < count) {
                const RowPair& soon = pairs[index + kAhead];
                prefetch((*key.strings)[soon.row].data());
                prefetch((*key.strings)[soon.first].data());
            }
            if (!cells_equal(key, pairs[index].row, pairs[index].first)) return false;
        }
    }
    return true;
}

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

std::vector<std::uint8_t> kept_rows_by_hash(const Frame& frame,
                                            const std::vector<std::size_t>& positions,
                                            std::size_t rows, KeepRows keep,
                                            const std::vector<std::uint64_t>& hashes) {
    check_row_limit(rows);
    if (rows == 0) return {};  // no cell is read, so no column is validated
    const std::vector<KeyColumn> keys = key_columns(frame, positions);
    const HashRuns runs = hash_runs(hashes);
    // Equal hashes almost always mean equal keys: group by hash alone and
    // compare the joined rows afterwards, a column at a time. Only when a
    // pair differs is the grouping redone comparing cells as rows join.
    std::vector<RowPair> unchecked;
    std::vector<std::uint8_t> kept = flag_kept_rows(keys, runs, keep, false, unchecked);
    if (pairs_equal(keys, in_row_windows(unchecked, rows))) return kept;
    return flag_kept_rows(keys, runs, keep, true, unchecked);
}

std::vector<std::uint8_t> kept_rows(const Frame& frame, const std::vector<std::size_t>& positions,
                                    std::size_t rows, KeepRows keep) {
    check_row_limit(rows);
    return kept_rows_by_hash(frame, positions, rows, keep, row_hashes(frame, positions, rows));
}

}  // namespace prelk
