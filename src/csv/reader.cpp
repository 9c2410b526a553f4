#include "csv/reader.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "csv/column_builder.h"
#include "csv/csv_file.h"
#include "csv/header.h"
#include "csv/inference.h"
#include "csv/record_scanner.h"

namespace prelk {

namespace {

constexpr std::size_t SCHEMA_SAMPLE_RECORDS = 100;
constexpr int NOT_KEPT = -1;

// Where the kept fields go. Set up as soon as the names are known, so rows
// are typed while they are read; a position selected twice is stored once.
struct KeptColumns {
    std::vector<std::string> names;
    std::vector<std::size_t> selection;
    std::optional<std::string> missing_column;  // reported after the whole read
    std::vector<int> slot_of_position;          // NOT_KEPT or index into slot_positions
    std::vector<std::size_t> slot_positions;
    std::vector<ColumnBuilder> builders;

    void choose(std::vector<std::string> column_names, const CsvConfig& config) {
        names = std::move(column_names);
        if (const std::string* missing = first_missing_column(names, config.usecols)) {
            missing_column = *missing;
            return;
        }
        selection = select_columns(names, config.usecols);
        slot_of_position.assign(names.size(), NOT_KEPT);
        for (const std::size_t position : selection) {
            if (slot_of_position[position] != NOT_KEPT) continue;
            slot_of_position[position] = static_cast<int>(slot_positions.size());
            slot_positions.push_back(position);
        }
        builders.resize(slot_positions.size());
    }

    void keep(const ScannedRecord& record) {
        for (std::size_t slot = 0; slot < slot_positions.size(); ++slot) {
            const std::size_t position = slot_positions[slot];
            // A missing field is stored as empty: both are null and neither
            // changes the column's type.
            builders[slot].append(position < record.field_count() ? record.field(position)
                                                                  : std::string_view());
        }
    }

    std::vector<Column> build() {
        if (missing_column) throw std::runtime_error("Column not found: " + *missing_column);
        std::vector<std::size_t> uses_left(slot_positions.size(), 0);
        for (const std::size_t position : selection) ++uses_left[slot_of_position[position]];
        std::vector<std::optional<Column>> built(slot_positions.size());
        std::vector<Column> columns;
        columns.reserve(selection.size());
        for (const std::size_t position : selection) {
            const auto slot = static_cast<std::size_t>(slot_of_position[position]);
            if (!built[slot]) built[slot] = builders[slot].build(names[position]);
            if (--uses_left[slot] == 0) {
                columns.push_back(std::move(*built[slot]));
                built[slot].reset();
            } else {
                columns.push_back(built[slot]->clone());
            }
        }
        return columns;
    }
};

}  // namespace

Frame CsvReader::read(const std::string& path) const {
    KeptColumns kept;
    bool names_known = false;
    {
        CsvFile file(path);
        RecordScanner scanner(file, config_.delimiter);
        ScannedRecord record;
        if (config_.has_header && scanner.next(record)) {
            kept.choose(header_names(config_, record.fields()), config_);
            names_known = true;
        }
        std::size_t kept_rows = 0;
        // The limit is checked only after the next record was read, so the
        // record after the last kept row must be well formed too.
        for (bool have_record = scanner.next(record); have_record;
             have_record = scanner.next(record)) {
            if (config_.nrows && kept_rows >= *config_.nrows) break;
            if (record.empty) continue;
            if (!names_known) {
                std::vector<std::string> names = generated_names(record.field_count());
                validate_header(names);
                kept.choose(std::move(names), config_);
                names_known = true;
            }
            kept.keep(record);
            ++kept_rows;
        }
    }  // the file closes here, before any column is built
    if (!names_known) kept.choose({}, config_);
    return Frame(kept.build());
}

std::vector<SchemaEntry> CsvReader::scan_schema(const std::string& path) const {
    CsvFile file(path);
    RecordScanner scanner(file, config_.delimiter);
    ScannedRecord record;
    if (!scanner.next(record)) return {};
    const std::vector<std::string> names = header_names(config_, record.fields());
    std::vector<DType> types(names.size(), DType::NULL_TYPE);
    std::size_t sampled = 0;
    while (sampled < SCHEMA_SAMPLE_RECORDS && scanner.next(record)) {
        if (record.empty) continue;
        const std::size_t shared = std::min(names.size(), record.field_count());
        for (std::size_t position = 0; position < shared; ++position) {
            if (types[position] == DType::STRING) continue;
            types[position] =
                merge_dtypes(types[position], classify_field(record.field(position)).dtype);
        }
        ++sampled;
    }
    std::vector<SchemaEntry> schema;
    schema.reserve(names.size());
    for (std::size_t position = 0; position < names.size(); ++position) {
        const DType dtype = types[position] == DType::NULL_TYPE ? DType::STRING : types[position];
        schema.emplace_back(names[position], dtype_to_string(dtype));
    }
    return schema;
}

}  // namespace prelk
