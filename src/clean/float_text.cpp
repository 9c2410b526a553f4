#include "clean/float_text.h"

#include <charconv>

namespace prelk {

// std::to_chars with an explicit format and precision is defined to give
// printf's text for that conversion in the "C" locale, without its cost.

std::size_t write_general_text(double value, char* buffer) {
    const auto written = std::to_chars(buffer, buffer + kGeneralTextCapacity, value,
                                       std::chars_format::general, 6);
    return static_cast<std::size_t>(written.ptr - buffer);
}

std::string fixed_text(double value) {
    // The largest double has 309 integer digits; with sign, point and six
    // decimals the text stays below 320 bytes.
    char buffer[330];
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                       std::chars_format::fixed, 6);
    return std::string(buffer, written.ptr);
}

}  // namespace prelk
