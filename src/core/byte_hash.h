// A fast 64-bit hash of a byte sequence that arrives in pieces of any size:
// the same bytes give the same value however they were cut. Four
// independent lanes keep the multiplier busy, so it runs at several GB/s.
// It tells versions of data apart by accident, not against an adversary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prelk {

class ByteHash {
public:
    // Bytes taken in whole stripes at a time; a cut inside one is held.
    static constexpr std::size_t STRIPE = 32;

    void add(const char* data, std::size_t size);
    // The hash of every byte added so far; adding more afterwards is fine.
    std::uint64_t value() const;
    std::uint64_t size() const { return size_; }

private:
    void add_stripes(const char* data, std::size_t stripes);

    std::uint64_t lanes_[4] = {0x60ea27eeadc0b5d6ULL, 0xc2b2ae3d27d4eb4fULL, 0x0ULL, 0x61c8864e7a143579ULL};
    unsigned char held_[STRIPE] = {};
    std::size_t held_size_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace prelk
