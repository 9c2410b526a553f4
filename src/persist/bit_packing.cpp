#include "persist/bit_packing.h"

#include <cstring>
#include <stdexcept>

#include "core/mask_words.h"
#include "persist/state_format.h"

namespace prelk::persist {

namespace {

// The bits of the last packed byte that belong to rows.
unsigned char last_byte_bits(std::size_t rows) {
    const std::size_t used = rows % 8;
    return used == 0 ? 0xff : static_cast<unsigned char>((1u << used) - 1);
}

}  // namespace

// The words of a BitVector are little-endian 64-bit integers holding
// row 0 in their lowest bit, so their first bytes are the packed form except
// for whatever the last word holds past the last row.
std::vector<char> pack_bits(const BitVector& bits) {
    std::vector<char> packed(static_cast<std::size_t>(packed_bit_bytes(bits.size())));
    if (packed.empty()) return packed;
    std::memcpy(packed.data(), mask_words(bits), packed.size());
    packed.back() = static_cast<char>(static_cast<unsigned char>(packed.back()) &
                                      last_byte_bits(bits.size()));
    return packed;
}

BitVector unpack_bits(std::string_view packed, std::size_t rows, const std::string& what) {
    BitVector bits(rows, false);
    if (rows == 0) return bits;
    const auto last = static_cast<unsigned char>(packed.back());
    if ((last & ~last_byte_bits(rows)) != 0) {
        throw std::invalid_argument(std::string(kDamagedState) + what +
                                    " has bits set past its last row");
    }
    // The vector's words cover at least the packed bytes; the rest of the
    // last word stays clear from the construction above.
    std::memcpy(mask_words(bits), packed.data(), packed.size());
    return bits;
}

}  // namespace prelk::persist
