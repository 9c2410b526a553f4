#include "clean/row_groups.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "clean/row_equality.h"
#include "core/errors.h"

namespace prelk {

namespace {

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
    for (std::size_t run = 0; run < run_count; ++run) runs.starts[run + 1] += runs.starts[run];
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

// Groups the rows of each run in an open-addressing table, then flags the
// kept rows. With `compare_cells` false, equal hashes count as equal keys
// and every row joined to a group that way is listed in `unchecked`;
// otherwise rows with equal hashes are compared before they join. The
// table grows with the groups, not the rows, so that a run of many equal
// rows stays small.
class RunGrouper {
public:
    RunGrouper(const std::vector<KeyColumn>& keys, KeepRows keep) : keys_(keys), keep_(keep) {}

    void group_run(const std::uint64_t* hashes, const std::uint32_t* rows, std::size_t count,
                   bool compare_cells, std::vector<std::uint8_t>& kept,
                   std::vector<RowPair>& unchecked) {
        // Sized for a run of distinct rows, up to a size that stays cached.
        slots_.assign(std::min(table_size(count), kMaxStartSlots), 0);
        group_hash_.clear();
        group_first_.clear();
        group_last_.clear();
        group_repeated_.clear();
        for (std::size_t entry = 0; entry < count; ++entry) {
            const std::uint64_t hash = hashes[entry];
            const std::uint32_t row = rows[entry];
            const std::size_t mask = slots_.size() - 1;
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
                    if (group_hash_.size() * 2 > slots_.size()) grow();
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
    static constexpr std::size_t kMaxStartSlots = std::size_t{1} << 16;

    // At most half full.
    static std::size_t table_size(std::size_t groups) {
        std::size_t size = 16;
        while (size < groups * 2) size *= 2;
        return size;
    }

    void grow() {
        slots_.assign(slots_.size() * 2, 0);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t group = 0; group < group_hash_.size(); ++group) {
            std::size_t slot = group_hash_[group] & mask;
            while (slots_[slot] != 0) slot = (slot + 1) & mask;
            slots_[slot] = static_cast<std::uint32_t>(group + 1);
        }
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
    RunGrouper grouper(keys, keep);
    for (std::size_t run = 0; run + 1 < runs.starts.size(); ++run) {
        const std::size_t start = runs.starts[run];
        grouper.group_run(runs.hashes.data() + start, runs.rows.data() + start,
                          runs.starts[run + 1] - start, compare_cells, kept, unchecked);
    }
    return kept;
}

// Without a key column every row equals every other: one group.
std::vector<std::uint8_t> all_rows_equal(std::size_t rows, KeepRows keep) {
    std::vector<std::uint8_t> kept(rows, 0);
    switch (keep) {
        case KeepRows::FIRST: kept.front() = 1; break;
        case KeepRows::LAST: kept.back() = 1; break;
        default: kept.front() = rows == 1 ? 1 : 0; break;
    }
    return kept;
}

}  // namespace

void check_key_columns(const Frame& frame, const std::vector<std::size_t>& positions,
                       std::size_t rows) {
    if (rows == 0) return;
    // Row 0 meets every chosen column first: validation, then its length.
    for (const std::size_t col_idx : positions) {
        const Column& column = frame.column_by_index(col_idx);
        column.data();
        if (column.size() == 0) throw_index_out_of_range();
    }
    for (const std::size_t col_idx : positions) {
        if (frame.column_by_index(col_idx).size() < rows) {
            throw_index_out_of_range();
        }
    }
}

std::vector<std::uint8_t> kept_rows_by_hash(const Frame& frame,
                                            const std::vector<std::size_t>& positions,
                                            std::size_t rows, KeepRows keep,
                                            const std::vector<std::uint64_t>& hashes) {
    check_row_limit(rows);
    if (rows == 0) return {};  // no cell is read, so no column is validated
    const std::vector<KeyColumn> keys = key_columns(frame, positions);
    if (keys.empty()) return all_rows_equal(rows, keep);
    const HashRuns runs = hash_runs(hashes);
    // Equal hashes almost always mean equal keys: group by hash alone and
    // compare the joined rows afterwards, a column at a time. Only when a
    // pair differs is the grouping redone comparing cells as rows join.
    std::vector<RowPair> unchecked;
    std::vector<std::uint8_t> kept = flag_kept_rows(keys, runs, keep, false, unchecked);
    if (pairs_equal(keys, unchecked)) return kept;
    return flag_kept_rows(keys, runs, keep, true, unchecked);
}

std::vector<std::uint8_t> kept_rows(const Frame& frame, const std::vector<std::size_t>& positions,
                                    std::size_t rows, KeepRows keep) {
    check_row_limit(rows);
    return kept_rows_by_hash(frame, positions, rows, keep, row_hashes(frame, positions, rows));
}

}  // namespace prelk
