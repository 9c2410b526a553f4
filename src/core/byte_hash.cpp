/*
 * Hashes a byte stream by folding 32-byte stripes into four running lanes, one 8-byte word per
 * lane. add() keeps the bytes that do not fill a stripe in held_, so stripe borders depend on the
 * position in the stream and not on how the calls cut it. value() mixes lanes, total size and held
 * bytes in locals and leaves the state untouched.
 */
#include "core/byte_hash.h"

#include <algorithm>
#include <cstring>

namespace prelk {

namespace {

constexpr std::uint64_t PRIME_1 = 0x9e3779b185ebca87ULL;
constexpr std::uint64_t PRIME_2 = 0xc2b2ae3d27d4eb4fULL;
constexpr std::uint64_t PRIME_3 = 0x165667b19e3779f9ULL;

// `bits` must lie in 1 to 63: 0 would shift right by 64, which is undefined.
std::uint64_t rotate_left(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

std::uint64_t load_word(const unsigned char* bytes) {
    std::uint64_t word = 0;
    // Copied because the input may be unaligned. The word takes the machine's byte order, so
    // hashes differ between little-endian and big-endian machines.
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// For a fixed word this is a bijection of the lane, and for a fixed lane a
// bijection of the word: one changed word always changes the lane.
std::uint64_t round(std::uint64_t lane, std::uint64_t word) {
    return rotate_left(lane + word * PRIME_2, 31) * PRIME_1;
}

std::uint64_t avalanche(std::uint64_t value) {
    value ^= value >> 33;
    value *= PRIME_2;
    value ^= value >> 29;
    value *= PRIME_3;
    value ^= value >> 32;
    return value;
}

}  // namespace

void ByteHash::add_stripes(const char* data, std::size_t stripes) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::uint64_t lane0 = lanes_[0], lane1 = lanes_[1], lane2 = lanes_[2], lane3 = lanes_[3];
    for (std::size_t stripe = 0; stripe < stripes; ++stripe, bytes += STRIPE) {
        lane0 = round(lane0, load_word(bytes));
        lane1 = round(lane1, load_word(bytes + 8));
        lane2 = round(lane2, load_word(bytes + 16));
        lane3 = round(lane3, load_word(bytes + 24));
    }
    lanes_[0] = lane0;
    lanes_[1] = lane1;
    lanes_[2] = lane2;
    lanes_[3] = lane3;
}

void ByteHash::add(const char* data, std::size_t size) {
    size_ += size;
    // A held piece is completed first: with 20 bytes held and 50 new ones, 12 complete it, 32 are
    // hashed straight from the input and 6 are held again.
    if (held_size_ > 0) {
        const std::size_t taken = std::min(size, STRIPE - held_size_);
        std::memcpy(held_ + held_size_, data, taken);
        held_size_ += taken;
        data += taken;
        size -= taken;
        // Going on would set held_size_ to 0 below and lose the held bytes.
        if (held_size_ < STRIPE) return;
        add_stripes(reinterpret_cast<const char*>(held_), 1);
        held_size_ = 0;
    }
    const std::size_t stripes = size / STRIPE;
    add_stripes(data, stripes);
    held_size_ = size - stripes * STRIPE;
    std::memcpy(held_, data + stripes * STRIPE, held_size_);
}

std::uint64_t ByteHash::value() const {
    std::uint64_t result = rotate_left(lanes_[0], 1) + rotate_left(lanes_[1], 7) + rotate_left(lanes_[2], 12) +
                           rotate_left(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) result = (result ^ round(0, lane)) * PRIME_1 + PRIME_3;
    result += size_;
    // The held bytes, zero-padded: the size above tells paddings apart.
    unsigned char tail[STRIPE] = {};
    std::memcpy(tail, held_, held_size_);
    // One round per started word: 10 held bytes take two, the second word ending in 6 zero bytes.
    for (std::size_t offset = 0; offset < held_size_; offset += 8) {
        result = rotate_left(result ^ round(0, load_word(tail + offset)), 27) * PRIME_1 + PRIME_3;
    }
    return avalanche(result);
}

}  // namespace prelk
