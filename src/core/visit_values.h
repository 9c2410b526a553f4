// One typed visit over a column's storage, so that code working on values
// is written once per operation (a generic lambda) instead of as a switch
// over the dtype in every file. A change to how some type is stored then
// touches this header and the storage type, not every caller.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "core/column.h"

namespace prelk {

// The storage types a visit meets: PackedStrings, Int64Values,
// Float64Values, BitVector, and std::monostate for a column without
// values (NULL_TYPE).
template <typename Values>
constexpr bool has_values_v = !std::is_same_v<std::decay_t<Values>, std::monostate>;

template <typename Values>
constexpr bool is_text_v = std::is_same_v<std::decay_t<Values>, PackedStrings>;

// Calls visit(values) with the storage as its own type. The caller has
// validated the column (Column::data() does).
template <typename Visit>
decltype(auto) visit_values(const ColumnData& data, Visit&& visit) {
    return std::visit(std::forward<Visit>(visit), data);
}

template <typename Visit>
decltype(auto) visit_values(ColumnData& data, Visit&& visit) {
    return std::visit(std::forward<Visit>(visit), data);
}

// The same for a column: validates it first (std::logic_error when dtype and
// storage disagree).
template <typename Visit>
decltype(auto) visit_values(const Column& column, Visit&& visit) {
    return std::visit(std::forward<Visit>(visit), column.data());
}

}  // namespace prelk
