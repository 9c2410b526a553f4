#include "clean/normalize_case.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "clean/rewrite.h"

namespace prelk {

namespace {

// The C character functions tabulated once per call: the same answers for
// every byte without a library call per byte.
struct CaseTables {
    std::array<char, 256> lower{};
    std::array<char, 256> upper{};
    // Title case by state: [0] inside a word (tolower), [1] at a word's
    // start (toupper); the next state is 1 after a separator, 0 otherwise.
    std::array<std::array<char, 256>, 2> title{};
    std::array<std::uint8_t, 256> starts_word{};

    CaseTables() {
        for (int byte = 0; byte < 256; ++byte) {
            lower[byte] = static_cast<char>(std::tolower(byte));
            upper[byte] = static_cast<char>(std::toupper(byte));
            const bool separator = std::isspace(byte) || byte == '-' || byte == '.' ||
                                   byte == '/' || byte == '_';
            // A separator is left as it is, whatever the state.
            title[0][byte] = separator ? static_cast<char>(byte) : lower[byte];
            title[1][byte] = separator ? static_cast<char>(byte) : upper[byte];
            starts_word[byte] = separator ? 1 : 0;
        }
    }
};

void append_mapped(const std::string& text, const std::array<char, 256>& table,
                   std::vector<std::string>& out) {
    std::string& result = out.emplace_back(text);
    for (char& byte : result) byte = table[static_cast<unsigned char>(byte)];
}

// Without a branch per byte: the state picks the table.
void append_title(const std::string& text, const CaseTables& tables,
                  std::vector<std::string>& out) {
    std::string& result = out.emplace_back(text);
    std::uint8_t word_start = 1;
    for (char& byte : result) {
        const auto value = static_cast<unsigned char>(byte);
        byte = tables.title[word_start][value];
        word_start = tables.starts_word[value];
    }
}

}  // namespace

Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    const CaseTables tables;
    if (case_type == "lower") {
        return rewrite_string_columns(
            frame, selected, [&](const std::string& text, std::vector<std::string>& out) {
                append_mapped(text, tables.lower, out);
            });
    }
    if (case_type == "upper") {
        return rewrite_string_columns(
            frame, selected, [&](const std::string& text, std::vector<std::string>& out) {
                append_mapped(text, tables.upper, out);
            });
    }
    if (case_type == "title") {
        return rewrite_string_columns(
            frame, selected, [&](const std::string& text, std::vector<std::string>& out) {
                append_title(text, tables, out);
            });
    }
    throw std::invalid_argument("case must be 'lower', 'upper', or 'title'");
}

}  // namespace prelk
