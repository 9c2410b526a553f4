/*
 * Turns column names into positions and positions into a set for membership tests; the vector
 * keeps order and repeats, the set keeps neither.
 */
#include "clean/subset.h"

namespace prelk {

std::vector<std::size_t> resolve_subset(const Frame& frame, const Subset& subset) {
    std::vector<std::size_t> positions;
    if (!subset) {
        positions.reserve(frame.num_cols());
        for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
            positions.push_back(col_idx);
        }
        return positions;
    }
    positions.reserve(subset->size());
    // With columns a, b, c the list {c, a, c} gives 2, 0, 2.
    for (const auto& name : *subset) positions.push_back(frame.column_index(name));
    return positions;
}

std::unordered_set<std::size_t> selection_set(const std::vector<std::size_t>& positions) {
    return std::unordered_set<std::size_t>(positions.begin(), positions.end());
}

}  // namespace prelk
