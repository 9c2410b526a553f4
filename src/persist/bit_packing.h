// Bit vectors (null masks, BOOL storage) as the packed bytes of a state:
// row `row` is bit row % 8 of byte row / 8, and the bits past the last row
// are clear, so one vector has exactly one packed form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/bit_vector.h"

namespace prelk::persist {

// packed_bit_bytes(bits.size()) bytes.
std::vector<char> pack_bits(const BitVector& bits);

// The `rows` bits of `packed`, which must hold packed_bit_bytes(rows) bytes
// (the caller checks). Throws std::invalid_argument "Damaged prelk pickle
// state: <what> has bits set past its last row" when the padding is not clear.
BitVector unpack_bits(std::string_view packed, std::size_t rows, const std::string& what);

}  // namespace prelk::persist
