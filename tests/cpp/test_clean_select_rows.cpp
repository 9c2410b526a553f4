// Copying rows by keep flags or by a mask of kept rows must give what copying
// their positions gives, for every dtype, nulls included, and fail the same
// way on short columns.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "clean/select_masked_rows.h"
#include "clean/select_rows.h"
#include "core/mask_words.h"

using namespace prelk;

namespace {

// Texts of 0 to `text_lengths` - 1 bytes.
Frame every_dtype_frame(std::size_t rows, std::size_t text_lengths = 40) {
    // The fixed seed and the two draws made for each row, null or not, give the same frame for the
    // same arguments.
    std::mt19937 generator(20240614);
    std::vector<Column> columns;
    for (const DType dtype :
         {DType::STRING, DType::INT64, DType::FLOAT64, DType::BOOL, DType::NULL_TYPE}) {
        columns.emplace_back(dtype_to_string(dtype), dtype);
    }
    for (std::size_t row = 0; row < rows; ++row) {
        // One draw decides for the whole row, so about one row in five is null in all columns
        // together.
        const bool null = generator() % 5 == 0;
        const auto number = static_cast<std::int64_t>(generator() % 1000);
        // The length is the number modulo text_lengths, which must not be 0: 130 with the default
        // of 40 gives a text of 10 bytes. Lengths of 0 occur too, so empty texts stand beside
        // nulls.
        columns[0].push_back(null ? CellValue() : CellValue(std::string(static_cast<std::size_t>(number) % text_lengths, 'x')));
        columns[1].push_back(null ? CellValue() : CellValue(number));
        // Dividing by 7.0 makes most values fractional, so a loss of precision in copying would
        // show.
        columns[2].push_back(null ? CellValue() : CellValue(number / 7.0));
        columns[3].push_back(null ? CellValue() : CellValue(number % 2 == 0));
        columns[4].push_back(null ? CellValue() : CellValue(number));
    }
    return Frame(std::move(columns));
}

// Gives the positions in ascending order, the form select_rows takes. Its result is the reference
// for both the flag and the mask selections.
std::vector<std::size_t> positions_of(const std::vector<std::uint8_t>& flags) {
    std::vector<std::size_t> rows;
    for (std::size_t row = 0; row < flags.size(); ++row) {
        if (flags[row]) rows.push_back(row);
    }
    return rows;
}

KeptRows kept_of(const std::vector<std::uint8_t>& flags) {
    // Starts with all words zero, so bits past the last row stay clear. The row count is stored
    // beside the words because they alone cannot tell where the rows end.
    KeptRows kept{std::vector<std::uint64_t>(mask_word_count(flags.size()), 0), flags.size()};
    for (std::size_t row = 0; row < flags.size(); ++row) {
        // The shifted one must be 64 bits wide, as a plain int could not reach the upper half of a
        // word. With 64 rows to a word, row 70 sets bit 6 of word 1.
        if (flags[row]) kept.words[row / kRowsPerWord] |= std::uint64_t{1} << (row % kRowsPerWord);
    }
    return kept;
}

// An ASSERT here leaves only this helper, so the calling test goes on with its next case. Names
// are compared first, which also makes sure that both frames have a column at each index used
// below.
void expect_same_frames(const Frame& actual, const Frame& expected) {
    ASSERT_EQ(actual.column_names(), expected.column_names());
    for (std::size_t col_idx = 0; col_idx < expected.num_cols(); ++col_idx) {
        const Column& got = actual.column_by_index(col_idx);
        const Column& want = expected.column_by_index(col_idx);
        ASSERT_EQ(got.dtype(), want.dtype());
        ASSERT_EQ(got.null_mask(), want.null_mask()) << want.name();
        // Compares the storage as a whole instead of cell by cell, so the representation must
        // match and not just the values read through at.
        ASSERT_EQ(got.data(), want.data()) << want.name();
    }
}

}  // namespace

TEST(SelectFlaggedRows, SameAsTheirPositions) {
    const std::size_t rows = 3000;
    const Frame frame = every_dtype_frame(rows);
    std::mt19937 generator(7);
    std::vector<std::vector<std::uint8_t>> flag_sets = {
        std::vector<std::uint8_t>(rows, 1), std::vector<std::uint8_t>(rows, 0)};
    std::vector<std::uint8_t> prefix(rows, 0), last_only(rows, 0), random(rows, 0);
    // 1000 kept rows end inside a 64-row word (15 * 64 + 40), so the last word in use is only
    // partly set.
    for (std::size_t row = 0; row < 1000; ++row) prefix[row] = 1;
    last_only.back() = 1;
    for (auto& flag : random) flag = generator() % 3 != 0 ? 1 : 0;
    flag_sets.insert(flag_sets.end(), {prefix, last_only, random});
    for (const auto& flags : flag_sets) {
        expect_same_frames(select_flagged_rows(frame, flags),
                           select_rows(frame, positions_of(flags)));
        expect_same_frames(select_masked_rows(frame, kept_of(flags)), select_rows(frame, positions_of(flags)));
    }
}

TEST(SelectMaskedRows, WholeWordsOfKeptRowsLandAtAnyBitOfTheResult) {
    // Rows around word edges, and runs of 64 kept rows after every number
    // of dropped ones, so a whole word's bits and bytes go to any offset.
    // Short texts are copied a row at a time, long ones a run at a time.
    std::mt19937 generator(11);
    // The limit is exclusive: texts reach 39 bytes in the first round and 129 in the second.
    for (const std::size_t text_lengths : {40u, 130u}) {
        for (const std::size_t rows : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 700u}) {
            const Frame frame = every_dtype_frame(rows, text_lengths);
            // Steps through 0, 5, 10 up to 65. The modulo below turns 65 into 1, so that round
            // drops the first row of each word.
            for (std::size_t dropped = 0; dropped < 66; dropped += 5) {
                std::vector<std::uint8_t> flags(rows, 1);
                for (std::size_t row = 0; row < rows; ++row) {
                    // Dropping the first rows of each word shifts where the next word's rows land:
                    // with 5 dropped and no random drops, word 0 keeps 59 rows and word 1 starts
                    // at result row 59. The random drops, about one in fifty, break up the runs
                    // that remain. They are drawn only for rows the first test keeps.
                    if (row % 64 < dropped % 64 || generator() % 50 == 0) flags[row] = 0;
                }
                SCOPED_TRACE(std::to_string(rows) + " rows, " + std::to_string(dropped) + " dropped per word, texts below " +
                             std::to_string(text_lengths) + " bytes");
                expect_same_frames(select_masked_rows(frame, kept_of(flags)), select_rows(frame, positions_of(flags)));
            }
        }
    }
}


TEST(SelectFlaggedRows, ShortColumnFailsOnlyWhenAKeptRowIsMissing) {
    // Column a gets three rows and b one, so row 0 is the only row that both can supply.
    Column longer("a", DType::INT64), shorter("b", DType::INT64);
    for (std::int64_t value = 0; value < 3; ++value) longer.push_back(CellValue(value));
    shorter.push_back(CellValue(std::int64_t{9}));
    std::vector<Column> columns;
    columns.push_back(std::move(longer));
    columns.push_back(std::move(shorter));
    const Frame frame(std::move(columns));
    // By flags and by a mask of kept rows alike.
    const std::vector<std::function<Frame(const std::vector<std::uint8_t>&)>> selections = {
        [&](const std::vector<std::uint8_t>& flags) { return select_flagged_rows(frame, flags); },
        [&](const std::vector<std::uint8_t>& flags) { return select_masked_rows(frame, kept_of(flags)); },
    };
    for (const auto& select : selections) {
        EXPECT_EQ(select({1, 0, 0}).num_rows(), 1u);
        // Row 1 exists in a but not in b, so keeping it must throw. In the cases before and after,
        // no kept row lies beyond b, and its shortness must go unnoticed.
        EXPECT_THROW(select({1, 1, 0}), std::out_of_range);
        EXPECT_EQ(select({0, 0, 0}).column_by_index(1).size(), 0u);
    }
}

TEST(SelectMaskedRows, ShortTextColumnIsReadOnlyWithinItsRows) {
    // A text column shorter than the frame, whose kept rows all lie within
    // it: room and copies are sized by its own rows, never the frame's.
    for (const std::size_t rows : {3u, 66u, 200u}) {
        Column longer("a", DType::INT64), shorter("b", DType::STRING);
        for (std::size_t row = 0; row < rows; ++row) {
            longer.push_back(CellValue(static_cast<std::int64_t>(row)));
            // Leaves the text column exactly one row short of the frame: 2, 65 and 199 rows. With
            // 65, its last row is alone in the second word.
            if (row + 1 < rows) shorter.push_back(CellValue(std::string(row % 40, 't')));
        }
        std::vector<Column> columns;
        columns.push_back(std::move(longer));
        columns.push_back(std::move(shorter));
        const Frame frame(std::move(columns));
        // The largest choice keeps the whole text column, and none goes beyond it. For 66 rows the
        // choices are 65, 33 and 1.
        for (const std::size_t kept_rows : {rows - 1, rows / 2, std::size_t{1}}) {
            std::vector<std::uint8_t> flags(rows, 0);
            for (std::size_t row = 0; row < kept_rows; ++row) flags[row] = 1;
            SCOPED_TRACE(std::to_string(rows) + " rows, first " + std::to_string(kept_rows) + " kept");
            const Frame selected = select_masked_rows(frame, kept_of(flags));
            const Column& texts = selected.column_by_index(1);
            ASSERT_EQ(texts.size(), kept_rows);
            for (std::size_t row = 0; row < kept_rows; ++row) {
                // The kept rows are a prefix, so result row and source row have the same number
                // and the expected text follows from the index.
                EXPECT_EQ(std::get<std::string>(texts.at(row)), std::string(row % 40, 't'));
            }
        }
    }
}

TEST(SelectMaskedRows, EmptyKeptTextsCopyNothing) {
    // Whole words of empty texts where the column has no bytes at all, and
    // empty kept texts between long dropped ones, so that the kept bytes
    // come to none.
    const auto texts_frame = [](std::size_t rows, const std::function<std::string(std::size_t)>& text) {
        Column column("t", DType::STRING);
        for (std::size_t row = 0; row < rows; ++row) column.push_back(CellValue(text(row)));
        std::vector<Column> columns;
        columns.push_back(std::move(column));
        return Frame(std::move(columns));
    };
    // 130 rows fill two words and leave two rows over. The flags below keep 129 of them, so the
    // first two words are kept whole and the third in part.
    const Frame all_empty = texts_frame(130, [](std::size_t) { return std::string(); });
    const Frame long_dropped = texts_frame(
        200, [](std::size_t row) { return row % 3 == 0 ? std::string() : std::string(100, 'x'); });
    std::vector<std::uint8_t> all_but_last(130, 1), every_third(200, 0);
    all_but_last.back() = 0;
    // Keeps exactly the rows whose text is empty, since long_dropped puts its 100-byte texts at
    // the rows not divisible by 3.
    for (std::size_t row = 0; row < 200; row += 3) every_third[row] = 1;
    // The pairs hold pointers, so the frames are not copied into the list.
    for (const auto& [frame, flags] : {std::make_pair(&all_empty, all_but_last), std::make_pair(&long_dropped, every_third)}) {
        const Frame selected = select_masked_rows(*frame, kept_of(flags));
        expect_same_frames(selected, select_rows(*frame, positions_of(flags)));
        // Equal cell texts alone would not show whether bytes of dropped rows were carried along,
        // so the byte count is checked as well.
        EXPECT_EQ(std::get<PackedStrings>(selected.column_by_index(0).data()).byte_count(), 0u);
    }
}
