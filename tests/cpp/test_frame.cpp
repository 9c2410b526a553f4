/*
 * Exercises a frame as an ordered list of columns with a name index beside it. Adding a column
 * appends it and points its name at the new position, so repeated names stay reachable by index
 * while a name lookup gives the latest. Columns may differ in length, and the first one decides
 * the row count.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/frame.h"

using namespace prelk;

namespace {

Column int_column(const std::string& name, std::size_t rows) {
    Column column(name, DType::INT64);
    for (std::size_t row = 0; row < rows; ++row) column.push_back(static_cast<std::int64_t>(row));
    return column;
}

// Turns a lookup failure into its text so that a test can compare the exact message. Exceptions of
// other types pass through and fail the test.
template <typename Call>
std::string out_of_range_message(Call call) {
    try {
        call();
    } catch (const std::out_of_range& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST(FrameBasics, EmptyFrame) {
    Frame frame;
    EXPECT_EQ(frame.num_rows(), 0u);
    EXPECT_EQ(frame.num_cols(), 0u);
    EXPECT_EQ(frame.shape(), std::make_pair(std::size_t{0}, std::size_t{0}));
    EXPECT_TRUE(frame.column_names().empty());
    EXPECT_TRUE(frame.dtypes().empty());
    EXPECT_EQ(frame.memory_usage(), sizeof(Frame));
}

TEST(FrameBasics, RowCountIsFirstColumnsLength) {
    Frame frame;
    frame.add_column(int_column("a", 3));
    frame.add_column(int_column("b", 5));
    EXPECT_EQ(frame.shape(), std::make_pair(std::size_t{3}, std::size_t{2}));
    EXPECT_EQ(frame.memory_usage(), sizeof(Frame) + frame.column_by_index(0).memory_usage() +
                                        frame.column_by_index(1).memory_usage());
}

TEST(FrameIndex, LastOfRepeatedNamesWins) {
    Frame frame;
    frame.add_column(int_column("x", 1));
    frame.add_column(Column("x", DType::STRING));
    EXPECT_EQ(frame.num_cols(), 2u);
    EXPECT_EQ(frame.column_names(), (std::vector<std::string>{"x", "x"}));
    EXPECT_EQ(frame.column_index("x"), 1u);
    EXPECT_EQ(frame.column_by_name("x").dtype(), DType::STRING);
    EXPECT_EQ(frame.column_by_index(0).dtype(), DType::INT64);
    // The map is keyed by name, so the two columns share one entry and the later dtype, string, is
    // the one reported.
    EXPECT_EQ(frame.dtypes(), (std::unordered_map<std::string, std::string>{{"x", "string"}}));

    std::vector<Column> columns;
    columns.push_back(int_column("a", 1));
    columns.push_back(int_column("b", 1));
    columns.push_back(int_column("a", 2));
    Frame built(std::move(columns));
    EXPECT_EQ(built.column_index("a"), 2u);
    EXPECT_EQ(built.column_index("b"), 1u);
    EXPECT_TRUE(built.has_column("b"));
    EXPECT_FALSE(built.has_column("B"));
}

TEST(FrameIndex, LookupErrors) {
    Frame frame;
    frame.add_column(int_column("a", 1));
    frame.add_column(int_column("b", 1));
    EXPECT_EQ(out_of_range_message([&] { frame.column_by_name("missing"); }),
              "Column not found: missing");
    EXPECT_EQ(out_of_range_message([&] { frame.column_index("A"); }), "Column not found: A");
    EXPECT_EQ(out_of_range_message([&] { frame.column_by_index(2); }), "Column index out of range");
}

TEST(FrameIndex, ReferencesSurviveLaterColumns) {
    Frame frame;
    frame.add_column(int_column("a", 1));
    // The reference is taken before 1000 more columns arrive. Storage that moved its columns while
    // growing would leave it dangling, and the push_null below would miss the frame's column.
    Column& first = frame.column_by_index(0);
    for (int count = 0; count < 1000; ++count) frame.add_column(int_column("more", 0));
    first.push_null();
    EXPECT_EQ(&first, &frame.column_by_name("a"));
    EXPECT_EQ(frame.num_rows(), 2u);
}

TEST(FrameClone, DeepAndIndependent) {
    Frame frame;
    frame.add_column(int_column("a", 2));
    frame.add_column(int_column("a", 1));
    Frame copy = frame.clone();
    // Column 0 of the copy grows from 2 rows to 3 while the source keeps 2, which shows that they
    // share no writable values.
    copy.column_by_index(0).push_null();
    EXPECT_EQ(frame.num_rows(), 2u);
    EXPECT_EQ(copy.num_rows(), 3u);
    EXPECT_EQ(copy.column_index("a"), 1u);

    Frame broken;
    // Neither the constructor nor add_column refuses dtype 9; the error surfaces when clone() or
    // memory_usage() has to act on the dtype.
    broken.add_column(Column("bad", static_cast<DType>(9)));
    EXPECT_THROW(broken.clone(), std::logic_error);
    EXPECT_THROW(broken.memory_usage(), std::logic_error);
}
