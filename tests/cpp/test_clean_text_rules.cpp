// strip_whitespace and normalize_case against the plain byte rules, on
// texts drawn from every byte value (NUL and bytes above 127 included).
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "clean/clean.h"

using namespace prelk;

namespace {

// Only space, tab, line feed and carriage return are stripped, so "\v", "\f" and NUL stay at the
// ends of a text.
std::string model_strip(const std::string& text) {
    const char* whitespace = " \t\n\r";
    const std::size_t first = text.find_first_not_of(whitespace, 0, 4);
    if (first == std::string::npos) return "";
    // The early return leaves at least one kept byte, so the last position is valid: "  ab " gives
    // first 2, last 3 and length 2.
    return text.substr(first, text.find_last_not_of(whitespace, std::string::npos, 4) - first + 1);
}

// Any case_type other than "lower" and "upper" gets the title rule.
std::string model_case(const std::string& text, const std::string& case_type) {
    std::string result;
    bool word_start = true;
    for (const char byte : text) {
        // The classification functions take an unsigned char value or EOF; a plain char above 127
        // may be negative, which is undefined for them.
        const int value = static_cast<unsigned char>(byte);
        if (case_type == "lower") {
            result += static_cast<char>(std::tolower(value));
        } else if (case_type == "upper") {
            result += static_cast<char>(std::toupper(value));
        } else if (std::isspace(value) || byte == '-' || byte == '.' || byte == '/' ||
                   byte == '_') {
            result += byte;
            word_start = true;
        } else {
            // Every byte that is not a separator ends the word start, letter or not, so "3a" stays
            // "3a" and "z'A" becomes "Z'a".
            result += static_cast<char>(word_start ? std::toupper(value) : std::tolower(value));
            word_start = false;
        }
    }
    return result;
}

// Short and long texts; most bytes from a small alphabet rich in edges
// (whitespace, separators, letters), the rest any byte at all.
std::vector<std::string> random_texts(std::size_t count) {
    // The fixed seed gives the same texts on every run, so a reported row can be found again.
    std::mt19937 generator(20240613);
    const std::string alphabet = " \t\n\r\v\f-._/aZ'3\xc3\xa9";
    std::vector<std::string> texts;
    for (std::size_t text_idx = 0; text_idx < count; ++text_idx) {
        // Every tenth text has 0 to 39 bytes and the others 0 to 7, so empty texts occur too.
        std::string text(generator() % (text_idx % 10 == 0 ? 40 : 8), '\0');
        for (char& byte : text) {
            byte = generator() % 4 == 0 ? static_cast<char>(generator() % 256)
                                        : alphabet[generator() % alphabet.size()];
        }
        texts.push_back(text);
    }
    // Puts each byte value at both ends of "ab", where stripping and word starts depend on it,
    // without relying on the random draws.
    for (int byte = 0; byte < 256; ++byte) {
        texts.push_back(std::string(1, static_cast<char>(byte)) + "ab" + static_cast<char>(byte));
    }
    return texts;
}

}  // namespace

TEST(TextRules, EveryByteFollowsTheRules) {
    const std::vector<std::string> texts = random_texts(20000);
    Column column("s", DType::STRING);
    for (const std::string& text : texts) column.push_back(text);
    std::vector<Column> columns;
    columns.push_back(std::move(column));
    const Frame frame(std::move(columns));

    // A failed ASSERT leaves only this lambda, so the remaining modes are still checked. The size
    // comparison comes first to keep values[row] in range.
    const auto check = [&](const Frame& result, const auto& model, const char* what) {
        const auto& values = std::get<CELL_STRING>(result.column_by_index(0).data());
        ASSERT_EQ(values.size(), texts.size());
        for (std::size_t row = 0; row < texts.size(); ++row) {
            ASSERT_EQ(values[row], model(texts[row])) << what << " of row " << row;
        }
    };
    check(strip_whitespace(frame, std::nullopt), model_strip, "strip");
    for (const std::string case_type : {"lower", "upper", "title"}) {
        check(normalize_case(frame, std::nullopt, case_type),
              [&](const std::string& text) { return model_case(text, case_type); },
              case_type.c_str());
    }
}
