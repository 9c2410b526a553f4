/*
 * Exercises PackedStrings alone and as the storage behind a STRING Column: bytes come back whole,
 * offsets mark where rows start and end, an empty store has no room, and an append can be undone.
 * The tests fill a store through packed() or push_back and compare it with the source texts or a
 * freshly built store.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/column.h"
#include "core/packed_strings.h"
#include "test_csv_helpers.h"

using namespace prelk;
using prelk::testing::visible;

namespace {

PackedStrings packed(const std::vector<std::string>& texts) {
    PackedStrings result;
    for (const std::string& text : texts) result.push_back(text);
    return result;
}

// Texts whose bytes a string-based store could lose: embedded and trailing
// NULs, empty texts, bytes that are not UTF-8, and a text far longer than
// any inline buffer.
const std::vector<std::string>& awkward_texts() {
    static const std::vector<std::string> texts = {
        std::string("a\0b", 3), std::string("\0", 1), "", "\xff\xfe", "\xc3(", "",
        std::string(100000, 'x') + "end", "plain", std::string("trailing\0", 9),
    };
    return texts;
}

}  // namespace

TEST(PackedStrings, KeepsEveryByteOfEveryText) {
    const PackedStrings texts = packed(awkward_texts());
    ASSERT_EQ(texts.size(), awkward_texts().size());
    std::size_t total = 0;
    for (std::size_t row = 0; row < texts.size(); ++row) {
        EXPECT_EQ(std::string(texts[row]), awkward_texts()[row]) << "row " << row;
        total += awkward_texts()[row].size();
    }
    EXPECT_EQ(texts.byte_count(), total);
    // N rows have N + 1 offsets, so index size() is in range: the texts "one" and "two" would give
    // 0, 3, 6.
    EXPECT_EQ(texts.offsets_data()[0], 0);
    EXPECT_EQ(texts.offsets_data()[texts.size()], static_cast<std::int64_t>(total));
}

TEST(PackedStrings, ColumnReadsBackWhatWasAppended) {
    Column column("s", DType::STRING);
    for (const std::string& text : awkward_texts()) column.push_back(text);
    column.push_null();
    for (std::size_t row = 0; row < awkward_texts().size(); ++row) {
        EXPECT_EQ(column.at(row), CellValue{awkward_texts()[row]})
            << "row " << row << ": " << visible(awkward_texts()[row].substr(0, 20));
        EXPECT_FALSE(column.is_null(row));
    }
    EXPECT_TRUE(column.is_null(awkward_texts().size()));
    // A null row still takes a place in the store as an empty text, so only the mask tells it from
    // the real empty texts in the table.
    EXPECT_EQ(std::get<PackedStrings>(column.data())[awkward_texts().size()], "");
}

TEST(PackedStrings, EmptyHoldsNoOffsets) {
    const PackedStrings texts;
    EXPECT_EQ(texts.size(), 0u);
    EXPECT_EQ(texts.offsets_capacity(), 0u);
    EXPECT_EQ(texts.bytes_capacity(), 0u);
}

TEST(PackedStrings, PopBackUndoesTheLastAppend) {
    PackedStrings texts = packed({"one", "two"});
    texts.pop_back_unchecked();
    EXPECT_EQ(texts, packed({"one"}));
    texts.pop_back_unchecked();
    EXPECT_EQ(texts.size(), 0u);
    EXPECT_EQ(texts.byte_count(), 0u);
    // The store must stay usable once its last row is gone, with the new text starting at byte 0
    // again.
    texts.push_back("again");
    EXPECT_EQ(texts, packed({"again"}));
}

// Offsets are 64-bit: texts past the first 4 GiB of a column still read
// back whole. Needs about 5 GiB, so it is left to the plain build.
TEST(PackedStrings, ColumnPastFourGibibytes) {
    if (std::getenv("PRELK_SANITIZED") != nullptr) GTEST_SKIP() << "too large under sanitizers";
    const std::size_t chunk_bytes = (std::size_t{1} << 30) + 7;  // 1 GiB and a bit
    const std::string chunk(chunk_bytes, 'x');
    PackedStrings texts;
    // Room for all six rows up front avoids growth, which would hold an old and a new copy of
    // gigabytes at once.
    texts.reserve(6, 4 * chunk_bytes + 16);
    for (int copy = 0; copy < 4; ++copy) texts.push_back(chunk);
    texts.push_back("tail");
    texts.push_back("");
    ASSERT_EQ(texts.size(), 6u);
    // Offset 4 is where the fourth chunk ends and "tail" starts: 4 * (2^30 + 7) = 4294967324. A
    // 32-bit offset stops at 4294967295 and would wrap to 28.
    EXPECT_GT(texts.offsets_data()[4], std::int64_t{std::numeric_limits<std::uint32_t>::max()});
    EXPECT_EQ(texts[4], "tail");
    EXPECT_EQ(texts[5], "");
    EXPECT_EQ(texts[3].size(), chunk_bytes);
    EXPECT_EQ(texts[3].front(), 'x');
    EXPECT_EQ(texts[3].back(), 'x');
    EXPECT_EQ(texts.byte_count(), 4 * chunk_bytes + 4);
}
