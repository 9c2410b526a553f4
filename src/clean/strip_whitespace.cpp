#include "clean/strip_whitespace.h"

#include "clean/rewrite.h"

namespace prelk {

namespace {

constexpr const char* kWhitespace = " \t\n\r";

std::string strip_text(const std::string& text) {
    const std::size_t first = text.find_first_not_of(kWhitespace);
    if (first == std::string::npos) return std::string();
    const std::size_t last = text.find_last_not_of(kWhitespace);
    return text.substr(first, last - first + 1);
}

}  // namespace

Frame strip_whitespace(const Frame& frame, const Subset& subset) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    return rewrite_string_columns(frame, selected,
                                  [](const std::string& text) { return strip_text(text); });
}

}  // namespace prelk
