#include "clean/drop_duplicates.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "clean/row_key.h"
#include "clean/select_rows.h"

namespace prelk {

Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep) {
    const std::vector<std::size_t> positions = resolve_subset(frame, subset);
    if (keep != "first" && keep != "last" && keep != "none") {
        throw std::invalid_argument("keep must be 'first', 'last', or 'none'");
    }
    std::vector<std::size_t> rows;
    if (keep == "first") {
        std::unordered_set<std::string> seen;
        for (std::size_t row = 0; row < frame.num_rows(); ++row) {
            if (seen.insert(row_key(frame, row, positions)).second) rows.push_back(row);
        }
    } else if (keep == "last") {
        std::unordered_map<std::string, std::size_t> last_row;
        for (std::size_t row = 0; row < frame.num_rows(); ++row) {
            last_row[row_key(frame, row, positions)] = row;
        }
        for (const auto& entry : last_row) rows.push_back(entry.second);
        std::sort(rows.begin(), rows.end());
    } else {
        std::unordered_map<std::string, std::vector<std::size_t>> rows_by_key;
        for (std::size_t row = 0; row < frame.num_rows(); ++row) {
            rows_by_key[row_key(frame, row, positions)].push_back(row);
        }
        for (const auto& entry : rows_by_key) {
            if (entry.second.size() == 1) rows.push_back(entry.second.front());
        }
        std::sort(rows.begin(), rows.end());
    }
    return select_rows(frame, rows);
}

}  // namespace prelk
