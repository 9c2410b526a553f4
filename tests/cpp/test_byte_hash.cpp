// The running hash that tells a stream's second read from its first: the
// same bytes give the same value however they arrive, and a change of any
// one byte, or of the length, gives another.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "core/byte_hash.h"

using prelk::ByteHash;

namespace {

std::uint64_t hash_in_cuts(const std::string& bytes, unsigned seed) {
    std::mt19937 random(seed);
    ByteHash hash;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t size = std::min<std::size_t>(bytes.size() - at, random() % 70);
        hash.add(bytes.data() + at, size);
        at += size;
    }
    return hash.value();
}

std::string random_bytes(std::size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

}  // namespace

TEST(ByteHash, TheSameBytesGiveTheSameValueHoweverTheyAreCut) {
    for (const std::size_t size : {0, 1, 31, 32, 33, 1000}) {
        const std::string bytes = random_bytes(size);
        const std::uint64_t whole = hash_in_cuts(bytes, 0);
        for (unsigned seed = 1; seed < 20; ++seed) EXPECT_EQ(hash_in_cuts(bytes, seed), whole) << size;
    }
}

TEST(ByteHash, EveryOneByteChangeAndEveryLengthGivesAnotherValue) {
    const std::string bytes = random_bytes(300);
    std::set<std::uint64_t> values{hash_in_cuts(bytes, 1)};
    for (std::size_t position = 0; position < bytes.size(); ++position) {
        for (const int flip : {1, 0x80}) {
            std::string changed = bytes;
            changed[position] = static_cast<char>(changed[position] ^ flip);
            EXPECT_TRUE(values.insert(hash_in_cuts(changed, 2)).second) << position;
        }
    }
    // Zero bytes added at the end, and every prefix of them.
    for (std::size_t size = 0; size <= 64; ++size) {
        EXPECT_TRUE(values.insert(hash_in_cuts(std::string(size, '\0'), 3)).second) << size;
        EXPECT_TRUE(values.insert(hash_in_cuts(bytes + std::string(size + 1, '\0'), 3)).second) << size;
    }
}
