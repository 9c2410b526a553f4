// Whole-word reads of bit vectors: one set bit anywhere (in the blocks of
// eight words, the words after them, the last partial word) is found, and
// bits past the end never count.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "core/mask_words.h"

TEST(MaskWords, AnyBitSetFindsOneBitAnywhere) {
    for (std::size_t rows : {1, 63, 64, 65, 511, 512, 513, 600, 1100}) {
        EXPECT_FALSE(prelk::any_bit_set(std::vector<bool>(rows, false))) << "rows " << rows;
        for (std::size_t row = 0; row < rows; row += (row < 70 ? 1 : 37)) {
            std::vector<bool> bits(rows, false);
            bits[row] = true;
            EXPECT_TRUE(prelk::any_bit_set(bits)) << "rows " << rows << " row " << row;
        }
    }
    EXPECT_FALSE(prelk::any_bit_set(std::vector<bool>()));
}

TEST(MaskWords, AnyBitSetIgnoresBitsPastTheEnd) {
    for (std::size_t rows : {1, 65, 600}) {
        std::vector<bool> bits(rows, false);
        const std::size_t last = prelk::mask_word_count(rows) - 1;
        prelk::mask_words(bits)[last] |= ~prelk::last_word_bits(rows);  // spare bits set
        EXPECT_FALSE(prelk::any_bit_set(bits)) << "rows " << rows;
    }
}
