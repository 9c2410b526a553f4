#include "clean/strip_whitespace.h"

#include "clean/rewrite.h"

namespace prelk {

namespace {

// Exactly these four bytes: not vertical tab or form feed, nothing above 127.
bool is_stripped_byte(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

void append_stripped(const std::string& text, std::vector<std::string>& out) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && is_stripped_byte(*begin)) ++begin;
    while (end != begin && is_stripped_byte(end[-1])) --end;
    out.emplace_back(begin, end);
}

}  // namespace

Frame strip_whitespace(const Frame& frame, const Subset& subset) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    return rewrite_string_columns(frame, selected, append_stripped);
}

}  // namespace prelk
