#include "clean/normalize_case.h"

#include <array>
#include <cctype>
#include <stdexcept>

#include "clean/rewrite.h"

namespace prelk {

namespace {

// The C character functions tabulated once per call: the same answers for
// every byte without a library call per byte.
struct CaseTables {
    std::array<char, 256> lower{};
    std::array<char, 256> upper{};
    std::array<bool, 256> title_separator{};

    CaseTables() {
        for (int byte = 0; byte < 256; ++byte) {
            lower[byte] = static_cast<char>(std::tolower(byte));
            upper[byte] = static_cast<char>(std::toupper(byte));
            title_separator[byte] = std::isspace(byte) || byte == '-' || byte == '.' ||
                                    byte == '/' || byte == '_';
        }
    }
};

std::string mapped_text(const std::string& text, const std::array<char, 256>& table) {
    std::string result = text;
    for (char& byte : result) byte = table[static_cast<unsigned char>(byte)];
    return result;
}

std::string title_text(const std::string& text, const CaseTables& tables) {
    std::string result = text;
    bool word_start = true;
    for (char& byte : result) {
        const auto value = static_cast<unsigned char>(byte);
        if (tables.title_separator[value]) {
            word_start = true;
        } else if (word_start) {
            byte = tables.upper[value];
            word_start = false;
        } else {
            byte = tables.lower[value];
        }
    }
    return result;
}

}  // namespace

Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    const CaseTables tables;
    if (case_type == "lower") {
        return rewrite_string_columns(frame, selected, [&](const std::string& text) {
            return mapped_text(text, tables.lower);
        });
    }
    if (case_type == "upper") {
        return rewrite_string_columns(frame, selected, [&](const std::string& text) {
            return mapped_text(text, tables.upper);
        });
    }
    if (case_type == "title") {
        return rewrite_string_columns(frame, selected, [&](const std::string& text) {
            return title_text(text, tables);
        });
    }
    throw std::invalid_argument("case must be 'lower', 'upper', or 'title'");
}

}  // namespace prelk
