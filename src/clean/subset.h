// Turning an optional list of column names into column positions, the first
// step of every cleaning operation that takes a `subset`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/frame.h"

namespace prelk {

using Subset = std::optional<std::vector<std::string>>;

// Absent: every position, in column order. Present: one position per name,
// in the order given, repeats kept (an empty list gives no position).
// Throws std::out_of_range "Column not found: <name>" for the first name that
// is not a column; later names are not looked at.
std::vector<std::size_t> resolve_subset(const Frame& frame, const Subset& subset);

// Membership view of resolved positions: a repeated name counts once.
std::unordered_set<std::size_t> selection_set(const std::vector<std::size_t>& positions);

}  // namespace prelk
