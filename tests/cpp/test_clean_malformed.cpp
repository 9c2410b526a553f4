// Frames check neither column lengths nor dtype consistency. The cleaning
// operations must then fail, or not, exactly as reading each needed cell
// with Column::is_null / Column::at would.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "clean/clean.h"

using namespace prelk;

namespace {

Column ints(const std::string& name, std::vector<CellValue> cells) {
    Column column(name, DType::INT64);
    for (const auto& cell : cells) column.push_back(cell);
    return column;
}

const CellValue null_cell;

// Column of a dtype number outside 0..4: it holds no storage, so any row
// it claims fails validation.
Column broken(const std::string& name, std::size_t rows) {
    return Column(name, static_cast<DType>(7), std::monostate{}, NullMask(rows, false));
}

Frame frame_of(std::vector<Column> columns) { return Frame(std::move(columns)); }

// "ok", "out_of_range", "logic_error" or "invalid_argument".
std::string outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::invalid_argument&) {
        return "invalid_argument";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Column index out of range");
        return "out_of_range";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Column type inconsistency: dtype does not match data variant");
        return "logic_error";
    }
    return "ok";
}

}  // namespace

TEST(MalformedFrames, ShortColumns) {
    // a has 3 rows; b has 1. The frame has 3 rows.
    const auto short_b = [] {
        return frame_of({ints("a", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}),
                         ints("b", {std::int64_t{9}})});
    };
    // Row 1 of a is not null, so b is asked about row 1.
    EXPECT_EQ(outcome([&] { drop_nulls(short_b(), std::nullopt); }), "out_of_range");
    // Checking only a keeps rows 0..2, and b has no row 1 to copy.
    EXPECT_EQ(outcome([&] { drop_nulls(short_b(), Subset{{"a"}}); }), "out_of_range");
    EXPECT_EQ(outcome([&] { drop_duplicates(short_b(), Subset{{"b"}}, "first"); }),
              "out_of_range");
    EXPECT_EQ(outcome([&] { select_rows(short_b(), {0}); }), "ok");

    // Nulls in a at rows 1 and 2 stop the questions before b's missing rows.
    const Frame nulls_first = frame_of({ints("a", {std::int64_t{1}, null_cell, null_cell}),
                                        ints("b", {std::int64_t{9}})});
    const Frame kept = drop_nulls(nulls_first, std::nullopt);
    EXPECT_EQ(kept.num_rows(), 1u);
    EXPECT_EQ(kept.column_by_index(1).size(), 1u);
    // The other order asks b first, and b has no row 1.
    EXPECT_EQ(outcome([&] { drop_nulls(nulls_first, Subset{{"b", "a"}}); }), "out_of_range");

    // Column-wise operations only read each column's own rows.
    EXPECT_EQ(outcome([&] { fill_nulls(short_b(), std::int64_t{0}, std::nullopt); }), "ok");
    EXPECT_EQ(outcome([&] { cast_types(short_b(), {{"a", "string"}, {"b", "float64"}}); }), "ok");
}

TEST(MalformedFrames, InconsistentColumns) {
    // Without rows to read, an inconsistent column is carried along.
    const Frame empty_broken = frame_of({broken("x", 0)});
    EXPECT_EQ(outcome([&] { drop_nulls(empty_broken, std::nullopt); }), "ok");
    EXPECT_EQ(outcome([&] { drop_duplicates(empty_broken, std::nullopt, "last"); }), "ok");
    EXPECT_EQ(outcome([&] { fill_nulls(empty_broken, CellValue(), std::nullopt); }), "ok");
    EXPECT_EQ(outcome([&] { cast_types(empty_broken, {{"x", "int64"}}); }), "ok");
    // Copying a column whole validates it.
    EXPECT_EQ(outcome([&] { rename_columns(empty_broken, {}); }), "logic_error");
    EXPECT_EQ(outcome([&] { strip_whitespace(empty_broken, std::nullopt); }), "logic_error");
    // No value fits a column without a dtype.
    EXPECT_EQ(outcome([&] { fill_nulls(empty_broken, std::int64_t{1}, std::nullopt); }),
              "invalid_argument");

    const auto with_rows = [] {
        return frame_of({ints("a", {std::int64_t{1}, std::int64_t{2}}), broken("x", 2)});
    };
    EXPECT_EQ(outcome([&] { drop_nulls(with_rows(), Subset{{"a"}}); }), "logic_error");
    EXPECT_EQ(outcome([&] { drop_duplicates(with_rows(), Subset{{"x"}}, "first"); }),
              "logic_error");
    EXPECT_EQ(outcome([&] { drop_duplicates(with_rows(), Subset{{"a"}}, "none"); }), "logic_error");
    EXPECT_EQ(outcome([&] { fill_nulls(with_rows(), CellValue(), Subset{{"x"}}); }),
              "logic_error");
    EXPECT_EQ(outcome([&] { cast_types(with_rows(), {{"x", "string"}}); }), "logic_error");
    EXPECT_EQ(outcome([&] { select_rows(with_rows(), {}); }), "ok");
}

TEST(SubsetResolution, PositionsInOrderWithRepeats) {
    const Frame frame = frame_of({ints("a", {}), ints("b", {}), ints("c", {})});
    EXPECT_EQ(resolve_subset(frame, std::nullopt), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(resolve_subset(frame, Subset{{"c", "a", "c"}}), (std::vector<std::size_t>{2, 0, 2}));
    EXPECT_TRUE(resolve_subset(frame, Subset{std::vector<std::string>{}}).empty());
    EXPECT_EQ(selection_set({2, 0, 2}).size(), 2u);
    EXPECT_TRUE(resolve_subset(Frame(), std::nullopt).empty());
}

TEST(SelectRows, KeepsNamesAndDtypesAndCopiesRows) {
    std::vector<Column> columns;
    columns.push_back(ints("i", {std::int64_t{1}, null_cell, std::int64_t{3}}));
    columns.emplace_back("s", DType::STRING);
    for (const char* text : {"x", "y", "z"}) columns.back().push_back(std::string(text));
    const Frame frame(std::move(columns));

    const Frame none = select_rows(frame, {});
    EXPECT_EQ(none.column_names(), (std::vector<std::string>{"i", "s"}));
    EXPECT_EQ(none.num_rows(), 0u);
    EXPECT_EQ(none.column_by_index(1).dtype(), DType::STRING);

    for (const std::vector<std::size_t>& rows :
         {std::vector<std::size_t>{0, 1, 2}, {0, 1}, {1, 2}, {2}}) {
        const Frame selected = select_rows(frame, rows);
        ASSERT_EQ(selected.num_rows(), rows.size());
        for (std::size_t index = 0; index < rows.size(); ++index) {
            for (std::size_t col_idx = 0; col_idx < 2; ++col_idx) {
                EXPECT_EQ(selected.column_by_index(col_idx).at(index),
                          frame.column_by_index(col_idx).at(rows[index]));
            }
        }
    }
}
