#include "clean/strip_whitespace.h"

#include "clean/rewrite.h"

namespace prelk {

namespace {

// Exactly these four bytes: not vertical tab or form feed, nothing above 127.
bool is_stripped_byte(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

std::string strip_text(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && is_stripped_byte(*begin)) ++begin;
    while (end != begin && is_stripped_byte(end[-1])) --end;
    return std::string(begin, end);
}

}  // namespace

Frame strip_whitespace(const Frame& frame, const Subset& subset) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    return rewrite_string_columns(frame, selected,
                                  [](const std::string& text) { return strip_text(text); });
}

}  // namespace prelk
