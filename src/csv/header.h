// Column names of a CSV file and the choice of columns that `read` returns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "csv/csv_config.h"

namespace prelk {

// Removes leading and trailing bytes for which isspace holds in the default
// locale (space, tab, LF, VT, FF, CR); bytes above 127 are kept.
void trim_in_place(std::string& text);

// Throws std::runtime_error for the first offending name in order:
// "CSV header contains an empty column name" for an empty name, or
// "Duplicate column name: " + name for a repeat (exact byte comparison).
void validate_header(const std::vector<std::string>& names);

// The validated names from the fields of a header record, trimmed first when
// `config.trim_headers` is set.
std::vector<std::string> header_names(const CsvConfig& config, std::vector<std::string> fields);

// The validated names from a header record's text: a leading UTF-8 byte-order
// mark (EF BB BF) is removed, then the record is split and passed to
// header_names.
std::vector<std::string> parse_header(const CsvConfig& config, std::string record);

// "col_0", "col_1", ... for a file without a header row.
std::vector<std::string> generated_names(std::size_t count);

// The first requested name that is not among `names`, or nullptr when every
// one is there (or nothing is requested).
const std::string* first_missing_column(const std::vector<std::string>& names,
                                        const std::optional<std::vector<std::string>>& usecols);

// Positions into `names`, in result order: every position when `usecols` is
// absent, else the position of each requested name (repeats included).
// Throws std::runtime_error "Column not found: " + name for the first
// requested name that is missing.
std::vector<std::size_t> select_columns(const std::vector<std::string>& names,
                                        const std::optional<std::vector<std::string>>& usecols);

}  // namespace prelk
