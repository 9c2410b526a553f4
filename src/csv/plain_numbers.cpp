#include "csv/plain_numbers.h"

#include <cfloat>
#include <cstring>
#include <iterator>

namespace prelk {

// mantissa / 10^scale rounded to the nearest double, for a mantissa above
// 2^53 or a scale above 22: the x87 extended format holds a mantissa below
// 2^63 and 10^scale up to 10^27 exactly and divides with one rounding to 64
// bits. Rounding that to 53 bits gives the correctly rounded double unless it
// lies exactly halfway between two doubles (its 11 lowest bits are
// 10000000000), where the first rounding may have made the tie: false then,
// and where the extended format is missing.
bool divide_with_64_bit_mantissa(std::uint64_t mantissa, unsigned scale, double& result) {
#if defined(__x86_64__) && LDBL_MANT_DIG == 64
    static constexpr long double EXTENDED_POWERS_OF_TEN[] = {
        1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
        1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
        1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L,
    };
    if (mantissa >= (std::uint64_t{1} << 63) || scale >= std::size(EXTENDED_POWERS_OF_TEN)) {
        return false;
    }
    const long double quotient =
        static_cast<long double>(static_cast<std::int64_t>(mantissa)) / EXTENDED_POWERS_OF_TEN[scale];
    std::uint64_t significand = 0;  // the format's first 8 bytes, explicit leading bit included
    std::memcpy(&significand, &quotient, sizeof significand);
    if ((significand & 0x7FF) == 0x400) return false;
    result = static_cast<double>(quotient);
    return true;
#else
    (void)mantissa;
    (void)scale;
    (void)result;
    return false;
#endif
}

}  // namespace prelk
