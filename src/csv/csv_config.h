// The options of the CSV reader, as one plain value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace prelk {

struct CsvConfig {
    // The byte that separates fields outside quoted sections. The quote is
    // always the double quote and cannot be configured.
    char delimiter = ',';
    // When false, `read` names the columns col_0, col_1, ... from the first
    // kept row. The schema scan always takes the first record as the header.
    bool has_header = true;
    // Names of the columns `read` keeps, in result order; absent keeps all,
    // present and empty keeps none.
    std::optional<std::vector<std::string>> usecols;
    // Largest number of data rows `read` keeps.
    std::optional<std::size_t> nrows;
    // Stored and returned only: the file's bytes are used as they are.
    std::string encoding = "utf-8";
    // Strip white space around header names before validating them.
    bool trim_headers = true;
};

}  // namespace prelk
