/*
 * Gives rewrite_string_columns a small rule object for the selected columns: one test on a value's
 * two end bytes, and one function that returns the trimmed part as a view into the same bytes.
 */
#include "clean/strip_whitespace.h"

#include <string_view>

#include "clean/rewrite.h"

namespace prelk {

namespace {

// Exactly these four bytes: not vertical tab or form feed, nothing above 127.
bool is_stripped_byte(char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

// Bytes 128 to 255 are never stripped.
struct StripWhitespace {
    static constexpr bool kSameLength = false;

    bool changes(std::string_view text) const {
        // The emptiness test comes first because front() and back() of an empty view are
        // undefined.
        return !text.empty() && (is_stripped_byte(text.front()) || is_stripped_byte(text.back()));
    }
    std::string_view rewritten(std::string_view text) const {
        std::size_t begin = 0;
        std::size_t end = text.size();
        while (begin != end && is_stripped_byte(text[begin])) ++begin;
        while (end != begin && is_stripped_byte(text[end - 1])) --end;
        // For " a b\t" begin stops at 1 and end at 4, which gives "a b".
        return text.substr(begin, end - begin);
    }
};

}  // namespace

Frame strip_whitespace(const Frame& frame, const Subset& subset) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    return rewrite_string_columns(frame, selected, StripWhitespace());
}

}  // namespace prelk
