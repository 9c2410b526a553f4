// The null flags a column builder keeps: pushed one row at a time, changed
// afterwards, and handed over as a mask, with rows inside and past the
// words held so far (none for a column without nulls).
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "csv/null_bits.h"

using prelk::NullBits;

TEST(NullBits, PushSetAndMarkMatchAPlainMask) {
    std::mt19937 generator(3);
    for (std::size_t rows : {0, 1, 63, 64, 65, 127, 128, 129, 200}) {
        for (const int null_percent : {0, 30, 100}) {
            NullBits bits;
            prelk::BitVector expected;
            for (std::size_t row = 0; row < rows; ++row) {
                const bool is_null = static_cast<int>(generator() % 100) < null_percent;
                bits.push(is_null);
                expected.push_back(is_null);
            }
            // Changes in the first word, in later ones, and at the last row.
            for (const std::size_t row : {std::size_t{0}, std::size_t{63}, rows / 2, rows - 1}) {
                if (row >= rows) continue;
                const bool is_null = generator() % 2 == 0;
                bits.set(row, is_null);
                expected[row] = is_null;
            }
            ASSERT_EQ(bits.size(), rows);
            EXPECT_EQ(bits.to_mask(), expected)
                << "rows " << rows << " nulls " << null_percent << "%";
            prelk::BitVector shifted(rows + 5, false);
            bits.mark_nulls(shifted, 5);
            EXPECT_EQ(prelk::BitVector(shifted.begin() + 5, shifted.end()), expected)
                << "rows " << rows << " nulls " << null_percent << "%";
        }
    }
}
