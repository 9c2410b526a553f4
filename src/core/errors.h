// Error texts that several parts of the core throw, made in one place so they
// cannot drift apart.
#pragma once

#include <string>

namespace prelk {

// std::out_of_range "Column index out of range": a row past a column's end or
// a position past a frame's last column.
[[noreturn]] void throw_index_out_of_range();

// "Column not found: " followed by the name exactly as the caller gave it.
// A frame lookup throws it as std::out_of_range, the CSV reader's column
// choice as std::runtime_error.
std::string column_not_found_message(const std::string& name);

// std::logic_error "Column type inconsistency: dtype does not match data
// variant".
[[noreturn]] void throw_type_inconsistency();

}  // namespace prelk
