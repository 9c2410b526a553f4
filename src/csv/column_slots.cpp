/*
 * Gives each distinct record position one slot, however often it is selected, and later spreads
 * the one column built per slot over the requested order. choose() must run before
 * frame_columns(), which reads the maps it fills.
 */
#include "csv/column_slots.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "csv/header.h"

namespace prelk {

void ColumnSlots::choose(std::vector<std::string> column_names, const CsvConfig& config) {
    names = std::move(column_names);
    if (const std::string* missing = first_missing_column(names, config.usecols)) {
        missing_column = *missing;
        return;
    }
    selection = select_columns(names, config.usecols);
    slot_of_position.assign(names.size(), NOT_KEPT);
    for (const std::size_t position : selection) {
        // Selecting positions 2, 0, 2 gives position 2 slot 0 and position 0 slot 1; the second 2
        // adds nothing.
        if (slot_of_position[position] != NOT_KEPT) continue;
        slot_of_position[position] = static_cast<int>(positions.size());
        positions.push_back(position);
    }
}

std::vector<Column> ColumnSlots::frame_columns(std::vector<Column> built) const {
    if (missing_column) throw std::runtime_error("Column not found: " + *missing_column);
    std::vector<std::size_t> uses_left(positions.size(), 0);
    for (const std::size_t position : selection) ++uses_left[slot_of_position[position]];
    std::vector<Column> columns;
    columns.reserve(selection.size());
    for (const std::size_t position : selection) {
        const auto slot = static_cast<std::size_t>(slot_of_position[position]);
        // Only the last use may move the column out, since earlier uses still leave a copy to be
        // made from it.
        if (--uses_left[slot] == 0) {
            columns.push_back(std::move(built[slot]));
        } else {
            columns.push_back(built[slot].clone());
        }
    }
    return columns;
}

}  // namespace prelk
