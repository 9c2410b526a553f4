#include "clean/number_prefix.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace prelk {

namespace {

// The C library reports ERANGE for a result below the smallest normal double
// too, though the double holds it; only infinity (overflow) and zero
// (underflow) have lost the number.
bool float_lost_to_range(int error, double value) {
    return error == ERANGE && (value == 0.0 || std::isinf(value));
}

}  // namespace

std::optional<NumberPrefix<std::int64_t>> int64_prefix(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    const int saved_errno = errno;
    errno = 0;
    const long long value = std::strtoll(start, &end, 10);
    const bool out_of_range = errno == ERANGE;
    errno = saved_errno;
    if (end == start || out_of_range) return std::nullopt;
    return NumberPrefix<std::int64_t>{static_cast<std::int64_t>(value),
                                      static_cast<std::size_t>(end - start)};
}

std::optional<NumberPrefix<double>> float64_prefix(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    const int saved_errno = errno;
    errno = 0;
    const double value = std::strtod(start, &end);
    const bool out_of_range = float_lost_to_range(errno, value);
    errno = saved_errno;
    if (end == start || out_of_range) return std::nullopt;
    return NumberPrefix<double>{value, static_cast<std::size_t>(end - start)};
}

}  // namespace prelk
