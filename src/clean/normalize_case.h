// Converting the letter case of STRING column values, byte by byte.
#pragma once

#include <string>

#include "clean/subset.h"
#include "core/frame.h"

namespace prelk {

// `case_type`, compared exactly:
//   "lower" / "upper": every byte through tolower / toupper;
//   "title": the first byte of every word through toupper, the others through
//            tolower. Words are separated by isspace bytes and by '-', '.',
//            '/' and '_'; any other byte (digits, apostrophes) belongs to a
//            word, so "3rd street" gives "3rd Street".
// Bytes go to the C character functions as unsigned values; the length never
// changes. In the default locale only ASCII letters change and bytes above
// 127 are left as they are (no Unicode case mapping), though they still
// count as word bytes.
// Chosen STRING columns (all when `subset` is absent) are converted, other
// columns copied. Throws std::out_of_range for an unknown name, then
// std::invalid_argument "case must be 'lower', 'upper', or 'title'".
Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type);

}  // namespace prelk
