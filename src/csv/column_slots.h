// Which fields of a record a read keeps, and how the columns built from them
// become the frame's columns: a position chosen twice by `usecols` is read
// and built once, then copied.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "csv/column_builder.h"
#include "csv/csv_config.h"
#include "csv/record_scanner.h"

namespace prelk {

struct ColumnSlots {
    static constexpr int NOT_KEPT = -1;

    std::vector<std::string> names;
    std::vector<std::size_t> selection;         // positions, in result order
    std::optional<std::string> missing_column;  // reported after the whole read
    std::vector<int> slot_of_position;          // NOT_KEPT or index into positions
    std::vector<std::size_t> positions;         // the record position of each slot

    // Set up from the file's column names; a missing `usecols` name is kept
    // in missing_column, and then no slot is chosen.
    void choose(std::vector<std::string> column_names, const CsvConfig& config);

    std::size_t count() const { return positions.size(); }

    // The frame's columns from one built column per slot (`built` is
    // consumed), in `selection` order. Throws std::runtime_error
    // "Column not found: " + name when a `usecols` name was missing.
    std::vector<Column> frame_columns(std::vector<Column> built) const;
};

// Appends one record's kept fields to their builders. A missing field is
// stored as empty: both are null and neither changes the column's type.
// Inline: it runs once per record.
inline void keep_record(const ColumnSlots& slots, const ScannedRecord& record,
                        std::vector<ColumnBuilder>& builders) {
    const std::size_t field_count = record.field_count();
    for (std::size_t slot = 0; slot < slots.positions.size(); ++slot) {
        const std::size_t position = slots.positions[slot];
        builders[slot].append(position < field_count ? record.field(position) : std::string_view());
    }
}

}  // namespace prelk
