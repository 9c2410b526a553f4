// The record and field grammar of CSV text, on a std::istream and on a
// record string. The quote is always the double quote; a quote inside a
// quoted section is written twice. Bytes other than the quote, the
// delimiter, CR and LF (bytes above 127 included) are plain data.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "csv/csv_config.h"

namespace prelk {

// Replaces `record` with the next logical record: one or more physical lines
// joined by one LF per line break inside a quoted section, without the line
// break that ends the record. A CR directly before an LF is dropped, so CR LF
// input reads like LF input. Returns true when a record was read (an empty
// line gives an empty record) and false at the end of input. Throws
// std::runtime_error "Unterminated quoted CSV record" when the input ends
// inside a quoted section. Linear in the record's size however many lines
// it spans.
bool read_record(std::istream& in, std::string& record);

// Whether `record` ends inside a quoted section.
bool has_open_quote(const std::string& record);

// The field texts of one record (at least one): quotes removed, doubled
// quotes inside quoted sections kept once, CR dropped outside quoted
// sections. A quote opens a quoted section anywhere in a field. The quote
// test comes before the delimiter test, and the delimiter test before the
// CR test.
std::vector<std::string> split_record(const CsvConfig& config, const std::string& record);

}  // namespace prelk
