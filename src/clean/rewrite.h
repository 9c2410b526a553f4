// Rewriting the values of chosen STRING columns, the common shape of
// strip_whitespace and normalize_case.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>

#include "core/frame.h"

namespace prelk {

// Every column at a position in `selected` whose dtype is STRING gets each
// non-null value replaced by `rewrite(value)`; nulls stay null and an empty
// result stays an empty string. Every other column, selected or not, is a
// deep copy.
Frame rewrite_string_columns(const Frame& frame, const std::unordered_set<std::size_t>& selected,
                             const std::function<std::string(const std::string&)>& rewrite);

}  // namespace prelk
