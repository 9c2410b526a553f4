// For a file of at most 100 non-empty data records, the schema scan and a
// full read (header on, no usecols, no nrows) agree on names and types, and
// fail with the same message.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "csv/reader.h"
#include "fuzz_input.h"

using namespace prelk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource source(data, size);
    CsvConfig config;
    const std::uint8_t flags = source.next();
    config.delimiter = (flags & 1) ? ';' : ',';
    config.trim_headers = flags & 2;
    fuzz::MemoryFile file(source.rest());
    const CsvReader reader(config);

    std::string read_error, scan_error;
    Frame frame;
    std::vector<SchemaEntry> schema;
    try {
        frame = reader.read(file.path());
    } catch (const std::runtime_error& error) {
        read_error = error.what();
    }
    try {
        schema = reader.scan_schema(file.path());
    } catch (const std::runtime_error& error) {
        scan_error = error.what();
    }
    if (!read_error.empty() || !scan_error.empty()) {
        // The scan stops after 100 records, so a late error may escape it.
        if (read_error.empty() || (!scan_error.empty() && scan_error != read_error)) std::abort();
        return 0;
    }
    if (frame.num_rows() > 100) return 0;
    if (schema.size() != frame.num_cols()) std::abort();
    for (std::size_t col_idx = 0; col_idx < schema.size(); ++col_idx) {
        const Column& column = frame.column_by_index(col_idx);
        if (schema[col_idx].first != column.name()) std::abort();
        if (schema[col_idx].second != dtype_to_string(column.dtype())) std::abort();
    }
    return 0;
}
