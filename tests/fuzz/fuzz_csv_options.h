// Reader options carved out of the fuzzer's bytes, for the targets that read
// CSV: the delimiter (among the interesting ones, quote and line breaks
// included), header, trimming, a row limit and a column choice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "csv/csv_config.h"
#include "fuzz_input.h"

namespace prelk::fuzz {

// The flags byte's top bit is left to the caller.
inline CsvConfig csv_config_from(ByteSource& source, std::uint8_t flags) {
    static const char delimiters[] = {',', ';', '\t', '|', '"', '\r', '\n', ' '};
    CsvConfig config;
    config.delimiter = delimiters[flags & 7];
    config.has_header = flags & 8;
    config.trim_headers = flags & 16;
    if (flags & 32) config.nrows = source.next() % 8;
    if (flags & 64) {
        static const char* const names[] = {"a", "b", "col_0", "col_1", " a", "x"};
        std::vector<std::string> wanted;
        const std::uint8_t count = source.next() % 4;
        for (std::uint8_t pick = 0; pick < count; ++pick) wanted.push_back(names[source.next() % 6]);
        config.usecols = wanted;
    }
    return config;
}

}  // namespace prelk::fuzz
