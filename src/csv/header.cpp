/*
 * Turns a header record into checked column names and maps requested names to their positions. A
 * record's fields pass through splitting, optional trimming and then validation, in that order, so
 * the checks see the names exactly as callers get them. The lookups compare whole names byte for
 * byte and keep no state between calls.
 */
#include "csv/header.h"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "csv/records.h"

namespace prelk {

namespace {

// A byte above 127 fails both tests: as a signed char it is negative, as an unsigned one it is
// above '\r'.
bool is_c_space(char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

}  // namespace

void trim_in_place(std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size() && is_c_space(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && is_c_space(text[end - 1])) --end;
    // The tail goes first because `end` indexes the untrimmed text: "  ab " has begin 2 and end 4,
    // leaving "  ab", then "ab". Text of white space alone has begin == end == size and becomes
    // empty.
    text.erase(end);
    text.erase(0, begin);
}

void validate_header(const std::vector<std::string>& names) {
    std::unordered_set<std::string> seen;
    for (const auto& name : names) {
        if (name.empty()) throw std::runtime_error("CSV header contains an empty column name");
        if (!seen.insert(name).second) throw std::runtime_error("Duplicate column name: " + name);
    }
}

std::vector<std::string> header_names(const CsvConfig& config, std::vector<std::string> fields) {
    if (config.trim_headers) {
        for (auto& name : fields) trim_in_place(name);
    }
    validate_header(fields);
    return fields;
}

std::vector<std::string> parse_header(const CsvConfig& config, std::string record) {
    // A record shorter than three bytes just compares unequal. Trimming would not remove the mark,
    // whose bytes are no white space, so it would stay in the first name.
    if (record.compare(0, 3, BYTE_ORDER_MARK) == 0) record.erase(0, 3);
    return header_names(config, split_record(config, record));
}

std::vector<std::string> generated_names(std::size_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t position = 0; position < count; ++position) {
        names.push_back("col_" + std::to_string(position));
    }
    return names;
}

const std::string* first_missing_column(const std::vector<std::string>& names,
                                        const std::optional<std::vector<std::string>>& usecols) {
    if (!usecols) return nullptr;
    const std::unordered_set<std::string> known(names.begin(), names.end());
    for (const auto& requested : *usecols) {
        // The pointer refers into the caller's `usecols` and is valid only while that vector is
        // unchanged.
        if (known.count(requested) == 0) return &requested;
    }
    return nullptr;
}

std::vector<std::size_t> select_columns(const std::vector<std::string>& names,
                                        const std::optional<std::vector<std::string>>& usecols) {
    std::vector<std::size_t> selection;
    if (!usecols) {
        selection.reserve(names.size());
        for (std::size_t position = 0; position < names.size(); ++position) {
            selection.push_back(position);
        }
        return selection;
    }
    std::unordered_map<std::string, std::size_t> position_of;
    for (std::size_t position = 0; position < names.size(); ++position) {
        // emplace keeps the first position should a name repeat.
        position_of.emplace(names[position], position);
    }
    selection.reserve(usecols->size());
    for (const auto& requested : *usecols) {
        const auto found = position_of.find(requested);
        if (found == position_of.end()) throw std::runtime_error("Column not found: " + requested);
        // Names a, b, c with c, a, c requested give 2, 0, 2.
        selection.push_back(found->second);
    }
    return selection;
}

}  // namespace prelk
