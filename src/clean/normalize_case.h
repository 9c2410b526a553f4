// Converting the letter case of STRING column values, byte by byte.
#pragma once

#include <string>

#include "clean/subset.h"
#include "core/frame.h"

namespace prelk {

// Byte-wise conversions through the C character functions, each byte passed
// as unsigned; the length never changes. In the default locale only ASCII
// letters change and bytes above 127 are left as they are (no Unicode case
// mapping).
std::string lower_text(const std::string& text);
std::string upper_text(const std::string& text);
// Upper-cases the first byte of every word and lower-cases the rest. Words are
// separated by isspace bytes and by '-', '.', '/' and '_'; any other byte
// (digits, apostrophes) belongs to a word: "3rd street" gives "3rd Street".
std::string title_text(const std::string& text);

// `case_type` is "lower", "upper" or "title" (exact). Chosen STRING columns
// (all when `subset` is absent) are converted; other columns are copied.
// Throws std::out_of_range for an unknown name, then std::invalid_argument
// "case must be 'lower', 'upper', or 'title'".
Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type);

}  // namespace prelk
