// Random CSV files made to put every hard spot of the format anywhere, the
// options to read them with, and a read's outcome as text: a frame's cells
// and storage, or its error. For tests that read the same bytes two ways.
#pragma once

#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/frame.h"
#include "csv/csv_config.h"
#include "test_csv_helpers.h"

namespace prelk::testing {

// The frame as text, with each column's storage compared too: the same
// cells could hide other placeholders or bits (NaN payloads) underneath.
inline std::string storage_text(const Frame& frame) {
    std::string text;
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& column = frame.column_by_index(col_idx);
        const ColumnData& data = column.data();
        text += std::to_string(data.index()) + ":";
        if (const auto* reals = std::get_if<Float64Values>(&data)) {
            std::string bits(reals->size() * sizeof(double), '\0');
            if (!reals->empty()) std::memcpy(bits.data(), reals->data(), bits.size());
            text += std::to_string(std::hash<std::string>{}(bits));
        } else if (const auto* ints = std::get_if<Int64Values>(&data)) {
            for (const std::int64_t value : *ints) text += std::to_string(value) + ",";
        } else if (const auto* bools = std::get_if<BitVector>(&data)) {
            for (const bool value : *bools) text += value ? "1" : "0";
        }
        text += "|";
        for (const bool is_null : column.null_mask()) text += is_null ? "1" : "0";
        text += " ";
    }
    return text;
}

inline std::string outcome(const std::function<Frame()>& read) {
    try {
        const Frame frame = read();
        return describe_text(describe(frame)) + "\n" + storage_text(frame);
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

// Random CSV text made to put its hard spots anywhere: quoted line breaks,
// escaped quotes, CR LF pairs, empty and ragged lines, a byte-order mark,
// every step of the type ladder and its odd numbers, and now and then an
// unterminated quote at the end.
inline std::string random_csv(std::mt19937& generator) {
    static const char* const fields[] = {
        "", "1", "-0", "007", " 3", "4 ", "+5", "1.5", "-0.0", "1e3", "1e999", "1e-400", "0x1A", "inf",
        "NaN", "true", "FALSE", "x", "n/a", " ", "9223372036854775808", "-9223372036854775809",
        "\"q\"", "\"a,b\"", "\"two\nlines\"", "\"say \"\"hi\"\"\"", "\"\"", "\"cr\r\nlf\"", "\xEF\xBB\xBF",
        "-2.5e-310",
    };
    const std::size_t columns = 1 + generator() % 4;
    // A column leans to one kind of field, so its type can change late.
    std::vector<std::size_t> lean(columns);
    for (std::size_t& field : lean) field = generator() % std::size(fields);
    std::string bytes = generator() % 8 == 0 ? "\xEF\xBB\xBF" : "";
    bytes += "a,b,c,d\n";
    const int records = static_cast<int>(generator() % 60);
    for (int record = 0; record < records; ++record) {
        const std::size_t width = generator() % 9 == 0 ? generator() % (columns + 2) : columns;
        for (std::size_t field = 0; field < width; ++field) {
            if (field > 0) bytes += ',';
            bytes += generator() % 4 != 0 ? fields[lean[field % columns]] : fields[generator() % std::size(fields)];
        }
        const unsigned end = generator() % 10;
        bytes += end == 0 ? "\r\n" : end == 1 ? "\n\n" : "\n";
    }
    if (generator() % 10 == 0) bytes += "\"open";
    return bytes;
}

inline std::vector<CsvConfig> configs_for(std::mt19937& generator) {
    std::vector<CsvConfig> configs(4);
    configs[1].has_header = false;
    configs[2].delimiter = ';';
    configs[2].trim_headers = false;
    configs[3].usecols = generator() % 2 == 0 ? std::vector<std::string>{"c", "a", "c"}
                                              : std::vector<std::string>{"b", "missing"};
    if (generator() % 3 == 0) configs[3].nrows = generator() % 5;
    return configs;
}

}  // namespace prelk::testing
