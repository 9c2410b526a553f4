// A STRING column's texts while it is read: texts of every length the copy
// treats apart (none, 1 to 3, 4 to 7, 8 to 16, longer), over enough rows to
// grow the room many times, come out as PackedStrings built row by row.
#include <gtest/gtest.h>

#include <string>

#include "core/packed_strings.h"
#include "csv/packed_strings_builder.h"

using prelk::PackedStrings;
using prelk::PackedStringsBuilder;

TEST(PackedStringsBuilder, HandsOverWhatPackedStringsHold) {
    for (const std::size_t rows : {0, 1, 40, 5000}) {
        PackedStringsBuilder builder;
        PackedStrings expected;
        for (std::size_t row = 0; row < rows; ++row) {
            std::string text;
            for (std::size_t idx = 0; idx < row % 41; ++idx) {
                text += static_cast<char>('a' + (row + idx) % 26);
            }
            if (row % 7 == 3) text += '\0';
            builder.push_back(text);
            expected.push_back(text);
            ASSERT_EQ(builder[row], text) << "row " << row;
        }
        ASSERT_EQ(builder.size(), rows);
        ASSERT_EQ(builder.byte_count(), expected.byte_count());
        const PackedStrings texts = builder.finish();
        EXPECT_TRUE(texts == expected) << "rows " << rows;
        EXPECT_EQ(texts.offsets().size(), expected.offsets().size()) << "rows " << rows;
        EXPECT_TRUE(builder.empty());
    }
}

// Texts that fill the reserved room exactly stay in it: the room added
// ahead of them never outgrows the reservation.
TEST(PackedStringsBuilder, TextsFillingTheReservedRoomStayInIt) {
    for (const std::size_t length : {1, 7, 16, 100}) {
        PackedStringsBuilder builder;
        const std::size_t rows = 3000;
        builder.reserve(rows, rows * length);
        const std::string text(length, 'x');
        for (std::size_t row = 0; row < rows; ++row) builder.push_back(text);
        const PackedStrings texts = builder.finish();
        ASSERT_EQ(texts.size(), rows);
        EXPECT_EQ(texts.byte_count(), rows * length);
        EXPECT_EQ(texts.bytes_capacity(), rows * length) << "length " << length;
        EXPECT_EQ(texts[rows - 1], text);
    }
}
