#include "clean/normalize_case.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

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

// Every byte through one table (lower or upper case).
struct MapBytes {
    const std::array<char, 256>& table;

    bool changes(std::string_view text) const {
        for (const char byte : text) {
            if (table[static_cast<unsigned char>(byte)] != byte) return true;
        }
        return false;
    }
    void append(std::string_view text, PackedStrings& out) const {
        char* bytes = out.push_back_for_rewrite(text);
        for (std::size_t pos = 0; pos < text.size(); ++pos) {
            bytes[pos] = table[static_cast<unsigned char>(bytes[pos])];
        }
    }
};

// Title case without a branch per byte: the state picks the table.
struct TitleCase {
    const CaseTables& tables;

    bool changes(std::string_view text) const {
        std::uint8_t word_start = 1;
        for (const char byte : text) {
            const auto value = static_cast<unsigned char>(byte);
            if (tables.title[word_start][value] != byte) return true;
            word_start = tables.starts_word[value];
        }
        return false;
    }
    void append(std::string_view text, PackedStrings& out) const {
        char* bytes = out.push_back_for_rewrite(text);
        std::uint8_t word_start = 1;
        for (std::size_t pos = 0; pos < text.size(); ++pos) {
            const auto value = static_cast<unsigned char>(bytes[pos]);
            bytes[pos] = tables.title[word_start][value];
            word_start = tables.starts_word[value];
        }
    }
};

}  // namespace

Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    const CaseTables tables;
    if (case_type == "lower") return rewrite_string_columns(frame, selected, MapBytes{tables.lower});
    if (case_type == "upper") return rewrite_string_columns(frame, selected, MapBytes{tables.upper});
    if (case_type == "title") return rewrite_string_columns(frame, selected, TitleCase{tables});
    throw std::invalid_argument("case must be 'lower', 'upper', or 'title'");
}

}  // namespace prelk
