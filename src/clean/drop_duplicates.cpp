#include "clean/drop_duplicates.h"

#include <stdexcept>

#include "clean/row_groups.h"
#include "clean/select_rows.h"

namespace prelk {

namespace {

enum class Keep { FIRST, LAST, NONE };

Keep parse_keep(const std::string& keep) {
    if (keep == "first") return Keep::FIRST;
    if (keep == "last") return Keep::LAST;
    if (keep == "none") return Keep::NONE;
    throw std::invalid_argument("keep must be 'first', 'last', or 'none'");
}

// Groups are numbered by their first row, so a row opens its group exactly
// when its number is the next one not seen yet.
std::vector<std::size_t> first_rows(const RowGroups& groups) {
    std::vector<std::size_t> rows;
    rows.reserve(groups.group_count);
    std::size_t next_group = 0;
    for (std::size_t row = 0; row < groups.group_of_row.size(); ++row) {
        if (groups.group_of_row[row] == next_group) {
            rows.push_back(row);
            ++next_group;
        }
    }
    return rows;
}

std::vector<std::size_t> last_rows(const RowGroups& groups) {
    std::vector<std::size_t> last_row_of_group(groups.group_count);
    for (std::size_t row = 0; row < groups.group_of_row.size(); ++row) {
        last_row_of_group[groups.group_of_row[row]] = row;
    }
    std::vector<std::size_t> rows;
    rows.reserve(groups.group_count);
    for (std::size_t row = 0; row < groups.group_of_row.size(); ++row) {
        if (last_row_of_group[groups.group_of_row[row]] == row) rows.push_back(row);
    }
    return rows;
}

std::vector<std::size_t> unique_rows(const RowGroups& groups) {
    std::vector<std::uint8_t> seen_twice(groups.group_count, 0);
    std::vector<std::uint8_t> seen(groups.group_count, 0);
    for (const std::uint32_t group : groups.group_of_row) {
        if (seen[group]) seen_twice[group] = 1;
        seen[group] = 1;
    }
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < groups.group_of_row.size(); ++row) {
        if (!seen_twice[groups.group_of_row[row]]) rows.push_back(row);
    }
    return rows;
}

}  // namespace

Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep) {
    const std::vector<std::size_t> positions = resolve_subset(frame, subset);
    const Keep mode = parse_keep(keep);
    const std::size_t row_count = frame.num_rows();
    check_key_columns(frame, positions, row_count);
    const RowGroups groups = group_rows(frame, positions, row_count);
    switch (mode) {
        case Keep::FIRST: return select_rows(frame, first_rows(groups));
        case Keep::LAST: return select_rows(frame, last_rows(groups));
        default: return select_rows(frame, unique_rows(groups));
    }
}

}  // namespace prelk
