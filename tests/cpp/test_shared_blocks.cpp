/*
 * Tests when columns share their value and null-mask blocks and when a write gives a column blocks
 * of its own. Sharing is seen by comparing block addresses, while cells_of compares contents, so a
 * shared block can be told from an equal copy. The cases go from plain copies, through in-place
 * appends and pinned storage, to the cleaning functions, which pass unchanged columns on to their
 * result and rebuild changed ones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clean/clean.h"
#include "core/frame.h"

using namespace prelk;

namespace {

// Where a column's values live: equal for two columns sharing a block.
const void* values_address(const Column& column) { return &column.data(); }
// The mask has a block apart from the values, so a rewrite can replace one and go on sharing the
// other; that is why the two addresses are compared separately.
const void* mask_address(const Column& column) { return &column.null_mask(); }

Column ints(const std::string& name, std::vector<CellValue> cells) {
    Column column(name, DType::INT64);
    for (const CellValue& cell : cells) column.push_back(cell);
    return column;
}

// An empty CellValue{} among the cells becomes a null row, which is not the same as an empty text.
Column texts(const std::string& name, std::vector<CellValue> cells) {
    Column column(name, DType::STRING);
    for (const CellValue& cell : cells) column.push_back(cell);
    return column;
}

std::vector<CellValue> cells_of(const Column& column) {
    std::vector<CellValue> cells;
    for (std::size_t row = 0; row < column.size(); ++row) cells.push_back(column.at(row));
    return cells;
}

// A frame with nothing to drop, fill, strip, lower or cast.
Frame clean_frame() {
    std::vector<Column> columns;
    columns.push_back(ints("id", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}));
    columns.push_back(texts("name", {std::string("ada"), std::string("alan"), std::string("grace")}));
    return Frame(std::move(columns));
}

}  // namespace

// A copy shares both blocks until one side appends; the append detaches the
// writer's blocks and leaves the other column as it was.
TEST(SharedBlocks, CopiesShareUntilAWrite) {
    const struct {
        const char* copy_kind;
        std::function<Column(const Column&)> copy;
    } copies[] = {
        {"copy constructor", [](const Column& source) { return Column(source); }},
        {"clone", [](const Column& source) { return source.clone(); }},
        {"Frame::add_column", [](const Column& source) {
             // The frame is gone when the lambda returns, so the returned column must keep the
             // shared blocks alive by itself.
             Frame frame;
             frame.add_column(source);
             return frame.column_by_index(0);
         }},
        {"Frame::clone", [](const Column& source) {
             Frame frame;
             frame.add_column(source);
             return frame.clone().column_by_index(0);
         }},
        {"rename_columns", [](const Column& source) {
             Frame frame;
             frame.add_column(source);
             return rename_columns(frame, {{"t", "renamed"}}).column_by_index(0);
         }},
    };
    for (const auto& copy_case : copies) {
        // Both directions are tried because neither side is the owner: a write to the source must
        // detach just as a write to the copy does.
        for (const bool write_source : {false, true}) {
            const std::string label =
                std::string(copy_case.copy_kind) + (write_source ? ", source written" : ", copy written");
            Column source = texts("t", {std::string("a"), CellValue{}});
            Column copy = copy_case.copy(source);
            EXPECT_EQ(values_address(copy), values_address(source)) << label;
            EXPECT_EQ(mask_address(copy), mask_address(source)) << label;

            Column& written = write_source ? source : copy;
            const Column& other = write_source ? copy : source;
            written.push_back(std::string("b"));
            EXPECT_NE(values_address(written), values_address(other)) << label;
            EXPECT_EQ(cells_of(other), (std::vector<CellValue>{std::string("a"), CellValue{}})) << label;
            EXPECT_EQ(cells_of(written),
                      (std::vector<CellValue>{std::string("a"), CellValue{}, std::string("b")}))
                << label;
        }
    }
}

// A write to a column whose blocks nobody else holds happens in place.
TEST(SharedBlocks, UnsharedColumnAppendsInPlace) {
    Column column = ints("i", {std::int64_t{1}});
    const void* before = values_address(column);
    {
        // The copy lives only in this scope. Once it is destroyed the column is the sole holder
        // again, and the next write has no reason to detach.
        const Column copy = column;
        EXPECT_EQ(values_address(copy), before);
    }
    column.push_null();
    // The address is that of the container, not of its elements, so it stays the same even if the
    // append had to enlarge the room inside.
    EXPECT_EQ(values_address(column), before);
}

// Pinned values have one owner: every copy gets values of its own, and a
// write through the pinned storage reaches the pinned column only.
TEST(SharedBlocks, PinnedValuesAreCopiedNotShared) {
    Column source = ints("i", {std::int64_t{1}, std::int64_t{2}});
    const Column earlier_copy = source;
    // The block is still shared with earlier_copy here, so pinning has to detach it before handing
    // out a writable reference, or the write below would change that copy too.
    auto& pinned = std::get<Int64Values>(source.pin_data());
    EXPECT_NE(values_address(source), values_address(earlier_copy));  // detached by the pin

    const Column later_copy = source.clone();
    Frame frame;
    frame.add_column(source);
    const Column::DataBlock exported = source.data_block();
    // This write goes straight to the storage and passes no Column method that could detach first.
    // The copies and the exported block keep 1 only because they were given separate values
    // beforehand.
    pinned[0] = 99;
    EXPECT_EQ(source.at(0), CellValue{std::int64_t{99}});
    for (const Column* copy : std::vector<const Column*>{&earlier_copy, &later_copy, &frame.column_by_index(0)}) {
        EXPECT_EQ(copy->at(0), CellValue{std::int64_t{1}});
    }
    EXPECT_EQ(std::get<Int64Values>(*exported)[0], 1);

    source.unpin_data();
    // With the pin gone, a new copy shares the block again.
    EXPECT_EQ(values_address(Column(source)), values_address(source));
}

// Cleaning results share every column they leave as it is.
TEST(SharedBlocks, CleaningResultsShareUnchangedColumns) {
    const Frame frame = clean_frame();
    // Each operation gets input it has nothing to change in: no nulls, no repeated rows, no outer
    // spaces, names already in lower case, and an int64 column cast to int64.
    const struct {
        const char* operation;
        std::function<Frame(const Frame&)> run;
    } operations[] = {
        {"drop_nulls", [](const Frame& input) { return drop_nulls(input, std::nullopt); }},
        {"drop_duplicates", [](const Frame& input) { return drop_duplicates(input, std::nullopt, "first"); }},
        {"fill_nulls", [](const Frame& input) { return fill_nulls(input, std::int64_t{0}, Subset{{"id"}}); }},
        {"strip_whitespace", [](const Frame& input) { return strip_whitespace(input, std::nullopt); }},
        {"normalize_case", [](const Frame& input) { return normalize_case(input, std::nullopt, "lower"); }},
        {"rename_columns", [](const Frame& input) { return rename_columns(input, {{"id", "key"}}); }},
        {"cast_types", [](const Frame& input) { return cast_types(input, {{"id", "int64"}}); }},
    };
    for (const auto& operation : operations) {
        const Frame result = operation.run(frame);
        ASSERT_EQ(result.num_cols(), frame.num_cols()) << operation.operation;
        for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
            EXPECT_EQ(values_address(result.column_by_index(col_idx)),
                      values_address(frame.column_by_index(col_idx)))
                << operation.operation << ", column " << col_idx;
        }
    }
}

// A changed column gets blocks of its own; the others are still shared.
TEST(SharedBlocks, ChangedColumnsOnlyAreNew) {
    const Frame frame = clean_frame();
    const Frame upper = normalize_case(frame, Subset{{"name"}}, "upper");
    EXPECT_EQ(values_address(upper.column_by_index(0)), values_address(frame.column_by_index(0)));
    EXPECT_NE(values_address(upper.column_by_index(1)), values_address(frame.column_by_index(1)));
    // The rewrite keeps the null mask as it is.
    EXPECT_EQ(mask_address(upper.column_by_index(1)), mask_address(frame.column_by_index(1)));
    EXPECT_EQ(upper.column_by_index(1).at(2), CellValue{std::string("GRACE")});

    // An empty subset is not the same as std::nullopt: with no columns to compare, all three rows
    // count as equal and "first" keeps one.
    const Frame fewer = drop_duplicates(frame, Subset{std::vector<std::string>{}}, "first");
    EXPECT_EQ(fewer.num_rows(), 1u);
    EXPECT_NE(values_address(fewer.column_by_index(0)), values_address(frame.column_by_index(0)));
}

// A rewrite whose first change comes late copies the unchanged rows before
// it as they were.
TEST(SharedBlocks, RewriteAfterUnchangedRows) {
    std::vector<Column> columns;
    // Row 3 is the first that changes. The null and the empty text before it must be carried over
    // as they are, and the null after it must survive as well.
    columns.push_back(texts("t", {std::string("a"), CellValue{}, std::string(""), std::string(" b "),
                                  std::string("c"), CellValue{}}));
    const Frame frame(std::move(columns));
    const Frame stripped = strip_whitespace(frame, std::nullopt);
    EXPECT_EQ(cells_of(stripped.column_by_index(0)),
              (std::vector<CellValue>{std::string("a"), CellValue{}, std::string(""), std::string("b"),
                                      std::string("c"), CellValue{}}));
    EXPECT_TRUE(stripped.column_by_index(0).is_null(1));
    EXPECT_FALSE(stripped.column_by_index(0).is_null(2));
}
