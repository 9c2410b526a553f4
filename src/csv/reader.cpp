/*
 * Reads a CSV file whole into a frame, or samples its leading records to report a type for each
 * column name, so values after the sample have no say in the reported types.
 */
#include "csv/reader.h"

#include <algorithm>
#include <stdexcept>

#include "csv/csv_file.h"
#include "csv/header.h"
#include "csv/inference.h"
#include "csv/read_frame.h"
#include "csv/record_scanner.h"

namespace prelk {

namespace {

// Empty records do not count towards this limit.
constexpr std::size_t SCHEMA_SAMPLE_RECORDS = 100;

}  // namespace

Frame CsvReader::read(const std::string& path) const { return read_frame(config_, path); }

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
        // Fields beyond the names are ignored, and a short record leaves the other types alone: 3
        // names and 2 fields merge positions 0 and 1 only.
        const std::size_t shared = std::min(names.size(), record.field_count());
        for (std::size_t position = 0; position < shared; ++position) {
            // STRING is final, so later fields need no classifying.
            if (types[position] == DType::STRING) continue;
            types[position] =
                merge_dtypes(types[position], classify_field(record.field(position)).dtype);
        }
        ++sampled;
    }
    std::vector<SchemaEntry> schema;
    schema.reserve(names.size());
    for (std::size_t position = 0; position < names.size(); ++position) {
        // A column still at NULL_TYPE, as after a header with no data records, is reported as
        // STRING.
        const DType dtype = types[position] == DType::NULL_TYPE ? DType::STRING : types[position];
        schema.emplace_back(names[position], dtype_to_string(dtype));
    }
    return schema;
}

}  // namespace prelk
