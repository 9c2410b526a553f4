// Equality of doubles as a row key sees it: by their "%g" text.
#pragma once

#include <cstdint>

namespace prelk {

// A number standing for the "%g" text of `value` (six significant digits):
// two values get the same code exactly when their texts are equal. So
// 0.1234561 and 0.1234564 share a code, 0 and -0 do not, every NaN of one
// sign shares one, and no code equals kNullFloatKeyCode.
std::uint64_t float_key_code(double value);

constexpr std::uint64_t kNullFloatKeyCode = ~std::uint64_t{0};

}  // namespace prelk
