// The CSV reader: a whole file into a typed Frame, or only its schema.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/frame.h"
#include "csv/csv_config.h"

namespace prelk {

// One column of a schema scan: (name, dtype text).
using SchemaEntry = std::pair<std::string, std::string>;

class CsvReader {
public:
    // Keeps its own copy: later changes to `config` do not reach the reader.
    explicit CsvReader(CsvConfig config) : config_(std::move(config)) {}

    // The file as a Frame: one column per selected name, typed from every
    // kept row. Throws std::runtime_error, in this order of checking:
    // "Cannot open file: " + path; "Unterminated quoted CSV record" in the
    // header; the header name errors; "Unterminated quoted CSV record" in a
    // data record (also the one right after the row limit); "Column not
    // found: " + name for `usecols`. "Error reading file: " + path when the
    // system fails a read. The file is closed on every path.
    Frame read(const std::string& path) const;

    // The first record's names (whatever has_header says) with the dtype text
    // each column would get from the first 100 non-empty data records; reads
    // nothing beyond them. usecols and nrows play no part.
    std::vector<SchemaEntry> scan_schema(const std::string& path) const;

    const CsvConfig& config() const { return config_; }

private:
    CsvConfig config_;
};

}  // namespace prelk
