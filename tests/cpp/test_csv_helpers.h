// Helpers of the CSV tests: small files (each TempCsv writes its bytes to a
// fresh file and removes it when it goes out of scope) and frames as text.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/frame.h"

namespace prelk::testing {

class TempCsv {
public:
    explicit TempCsv(const std::string& bytes) {
        static std::atomic<int> counter{0};
        path_ = (std::filesystem::temp_directory_path() /
                 ("prelk_csv_test_" + std::to_string(getpid()) + "_" +
                  std::to_string(counter++) + ".csv"))
                    .string();
        std::ofstream out(path_, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempCsv() { std::remove(path_.c_str()); }
    TempCsv(const TempCsv&) = delete;
    TempCsv& operator=(const TempCsv&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Shows control bytes so that failure messages print the input readably.
inline std::string visible(const std::string& bytes) {
    std::string shown;
    for (const char byte : bytes) {
        switch (byte) {
            case '\n': shown += "\\n"; break;
            case '\r': shown += "\\r"; break;
            case '\t': shown += "\\t"; break;
            case '\0': shown += "\\0"; break;
            default: shown += byte;
        }
    }
    return shown;
}

// A frame's columns as cells, for comparing frames and printing the
// difference.
struct ExpectedColumn {
    std::string name;
    DType dtype;
    std::vector<CellValue> cells;
};

inline std::vector<ExpectedColumn> describe(const Frame& frame) {
    std::vector<ExpectedColumn> columns;
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& column = frame.column_by_index(col_idx);
        ExpectedColumn described{column.name(), column.dtype(), {}};
        for (std::size_t row = 0; row < column.size(); ++row) described.cells.push_back(column.at(row));
        columns.push_back(described);
    }
    return columns;
}

inline std::string describe_text(const std::vector<ExpectedColumn>& columns) {
    std::string text;
    for (const auto& column : columns) {
        text += column.name + ":" + dtype_to_string(column.dtype) + "[";
        for (const auto& cell : column.cells) {
            switch (cell.index()) {
                case CELL_NULL: text += "null"; break;
                case CELL_STRING: text += "'" + visible(std::get<std::string>(cell)) + "'"; break;
                case CELL_INT64: text += std::to_string(std::get<std::int64_t>(cell)); break;
                case CELL_FLOAT64: {
                    char exact[64];  // hexadecimal: every bit shows
                    std::snprintf(exact, sizeof exact, "%a", std::get<double>(cell));
                    text += exact;
                    break;
                }
                default: text += std::get<bool>(cell) ? "true" : "false";
            }
            text += " ";
        }
        text += "] ";
    }
    return text;
}

}  // namespace prelk::testing
