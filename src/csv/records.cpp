#include "csv/records.h"

#include <stdexcept>

namespace prelk {

namespace {

// Advances the quote state over record[from, end). Returns where the walk
// stopped, which is the end of the text. A quote that closes the text while
// inside quotes toggles: with no next byte it cannot be an escaped pair.
std::size_t walk_quotes(const std::string& record, std::size_t from, bool& in_quotes) {
    std::size_t pos = from;
    while (pos < record.size()) {
        if (record[pos] == '"') {
            if (in_quotes && pos + 1 < record.size() && record[pos + 1] == '"') {
                pos += 2;
                continue;
            }
            in_quotes = !in_quotes;
        }
        ++pos;
    }
    return pos;
}

}  // namespace

bool has_open_quote(const std::string& record) {
    bool in_quotes = false;
    walk_quotes(record, 0, in_quotes);
    return in_quotes;
}

bool read_record(std::istream& in, std::string& record) {
    record.clear();
    std::string line;
    bool in_quotes = false;
    std::size_t walked = 0;
    while (std::getline(in, line)) {
        // eof after getline means the line ended at the end of input, not at
        // an LF, so a CR at its end did not precede an LF and stays.
        if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
        if (!record.empty()) record += '\n';
        record += line;
        // The state at the end of the previous line carries over: the LF
        // between the lines cannot pair with a quote, so resuming the walk
        // gives the same answer as walking the whole record again.
        walked = walk_quotes(record, walked, in_quotes);
        if (record.empty() || !in_quotes) return true;
    }
    if (!record.empty()) throw std::runtime_error("Unterminated quoted CSV record");
    return false;
}

std::vector<std::string> split_record(const CsvConfig& config, const std::string& record) {
    std::vector<std::string> fields;
    std::string field;
    bool in_quotes = false;
    for (std::size_t pos = 0; pos < record.size(); ++pos) {
        const char byte = record[pos];
        if (in_quotes) {
            if (byte != '"') {
                field += byte;
            } else if (pos + 1 < record.size() && record[pos + 1] == '"') {
                field += '"';
                ++pos;
            } else {
                in_quotes = false;
            }
        } else if (byte == '"') {
            in_quotes = true;
        } else if (byte == config.delimiter) {
            fields.push_back(std::move(field));
            field.clear();
        } else if (byte != '\r') {
            field += byte;
        }
    }
    fields.push_back(std::move(field));
    return fields;
}

}  // namespace prelk
