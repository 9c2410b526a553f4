// Whole-word reads of bit vectors: one set bit anywhere (in the blocks of
// eight words, the words after them, the last partial word) is found, and
// bits past the end never count; bits become bytes one for one.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "core/mask_words.h"

TEST(MaskWords, AnyBitSetFindsOneBitAnywhere) {
    for (std::size_t rows : {1, 63, 64, 65, 511, 512, 513, 600, 1100}) {
        EXPECT_FALSE(prelk::any_bit_set(prelk::BitVector(rows, false))) << "rows " << rows;
        for (std::size_t row = 0; row < rows; row += (row < 70 ? 1 : 37)) {
            prelk::BitVector bits(rows, false);
            bits[row] = true;
            EXPECT_TRUE(prelk::any_bit_set(bits)) << "rows " << rows << " row " << row;
        }
    }
    EXPECT_FALSE(prelk::any_bit_set(prelk::BitVector()));
}

TEST(MaskWords, AnyBitSetIgnoresBitsPastTheEnd) {
    for (std::size_t rows : {1, 65, 600}) {
        prelk::BitVector bits(rows, false);
        const std::size_t last = prelk::mask_word_count(rows) - 1;
        prelk::mask_words(bits)[last] |= ~prelk::last_word_bits(rows);  // spare bits set
        EXPECT_FALSE(prelk::any_bit_set(bits)) << "rows " << rows;
    }
}

TEST(MaskWords, BitsBecomeOneByteEachAtEverySize) {
    std::mt19937 generator(5);
    for (std::size_t rows = 0; rows < 200; ++rows) {
        prelk::BitVector bits(rows);
        for (std::size_t row = 0; row < rows; ++row) bits[row] = generator() % 3 == 0;
        std::vector<std::uint8_t> bytes(rows + 8, 7);  // 7: not written past the end
        prelk::copy_bits_to_bytes(bits, bytes.data());
        for (std::size_t row = 0; row < rows; ++row) ASSERT_EQ(bytes[row], bits[row] ? 1 : 0) << rows << " rows, row " << row;
        for (std::size_t pad = rows; pad < bytes.size(); ++pad) ASSERT_EQ(bytes[pad], 7) << rows << " rows";
    }
}
