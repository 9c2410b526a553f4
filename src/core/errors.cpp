/*
 * Two of these functions throw and never return; the third only builds its text, leaving the
 * exception type to its caller.
 */
#include "core/errors.h"

#include <stdexcept>

namespace prelk {

void throw_index_out_of_range() { throw std::out_of_range("Column index out of range"); }

std::string column_not_found_message(const std::string& name) {
    return "Column not found: " + name;
}

void throw_type_inconsistency() {
    throw std::logic_error("Column type inconsistency: dtype does not match data variant");
}

}  // namespace prelk
