#include "clean/normalize_case.h"

#include <cctype>
#include <stdexcept>

#include "clean/rewrite.h"

namespace prelk {

namespace {

bool is_title_separator(unsigned char byte) {
    return std::isspace(byte) || byte == '-' || byte == '.' || byte == '/' || byte == '_';
}

}  // namespace

std::string lower_text(const std::string& text) {
    std::string result = text;
    for (char& byte : result) byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    return result;
}

std::string upper_text(const std::string& text) {
    std::string result = text;
    for (char& byte : result) byte = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
    return result;
}

std::string title_text(const std::string& text) {
    std::string result = text;
    bool word_start = true;
    for (char& byte : result) {
        const auto value = static_cast<unsigned char>(byte);
        if (is_title_separator(value)) {
            word_start = true;
        } else if (word_start) {
            byte = static_cast<char>(std::toupper(value));
            word_start = false;
        } else {
            byte = static_cast<char>(std::tolower(value));
        }
    }
    return result;
}

Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    if (case_type == "lower") return rewrite_string_columns(frame, selected, lower_text);
    if (case_type == "upper") return rewrite_string_columns(frame, selected, upper_text);
    if (case_type == "title") return rewrite_string_columns(frame, selected, title_text);
    throw std::invalid_argument("case must be 'lower', 'upper', or 'title'");
}

}  // namespace prelk
