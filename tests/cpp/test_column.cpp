/*
 * Checks a typed column from both sides: through its row interface and through the storage behind
 * it. Values are pushed as variant cells, then read back with at() and is_null(), while data()
 * shows whether the stored values still line up with the null flags. Conversions, refused values,
 * placeholders and range errors come first. Later tests cover copying, validation of a bad type or
 * mismatched storage, and the memory estimate. Each test builds its own columns, so no state
 * passes between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/column.h"

using namespace prelk;

namespace {

// Turns a cell into text for failure messages. The default arm takes any remaining alternative for
// a bool, and std::get would throw if it held something else.
std::string describe(const CellValue& cell) {
    switch (cell.index()) {
        case CELL_NULL: return "null";
        case CELL_STRING: return "string '" + std::get<CELL_STRING>(cell) + "'";
        case CELL_INT64: return "int64 " + std::to_string(std::get<CELL_INT64>(cell));
        case CELL_FLOAT64: return "float64 " + std::to_string(std::get<CELL_FLOAT64>(cell));
        default: return std::get<CELL_BOOL>(cell) ? "bool true" : "bool false";
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// The conversion table of push_back: one row per (dtype, input) pair.
TEST(ColumnPushBack, ConversionTable) {
    // null_row is separate from expected because a null cell and a null row can differ: 5 pushed
    // into a NULL_TYPE column reads back as a null cell, yet is_null() is false.
    const struct {
        DType dtype;
        CellValue input;
        CellValue expected;  // what at() gives back
        bool null_row;
    } cases[] = {
        {DType::STRING, std::string("x"), std::string("x"), false},
        {DType::STRING, std::int64_t{-42}, std::string("-42"), false},
        {DType::STRING, std::numeric_limits<std::int64_t>::min(),
         std::string("-9223372036854775808"), false},
        {DType::STRING, 2.5, std::string("2.500000"), false},
        {DType::STRING, -0.25, std::string("-0.250000"), false},
        {DType::STRING, 0.1, std::string("0.100000"), false},
        {DType::STRING, true, std::string("true"), false},
        {DType::STRING, false, std::string("false"), false},
        {DType::STRING, CellValue{}, CellValue{}, true},
        {DType::INT64, std::int64_t{7}, std::int64_t{7}, false},
        {DType::INT64, -2.9, std::int64_t{-2}, false},
        {DType::INT64, 2.9, std::int64_t{2}, false},
        {DType::INT64, true, std::int64_t{1}, false},
        {DType::INT64, false, std::int64_t{0}, false},
        {DType::INT64, CellValue{}, CellValue{}, true},
        {DType::FLOAT64, 2.5, 2.5, false},
        {DType::FLOAT64, std::int64_t{3}, 3.0, false},
        {DType::FLOAT64, true, 1.0, false},
        {DType::FLOAT64, CellValue{}, CellValue{}, true},
        {DType::BOOL, true, true, false},
        {DType::BOOL, std::int64_t{0}, false, false},
        {DType::BOOL, std::int64_t{-3}, true, false},
        {DType::BOOL, 0.0, false, false},
        {DType::BOOL, kNaN, true, false},
        {DType::BOOL, CellValue{}, CellValue{}, true},
        {DType::NULL_TYPE, std::int64_t{5}, CellValue{}, false},
        {DType::NULL_TYPE, std::string("x"), CellValue{}, false},
        {DType::NULL_TYPE, CellValue{}, CellValue{}, true},
    };
    for (const auto& c : cases) {
        Column column("c", c.dtype);
        column.push_back(c.input);
        const std::string label = dtype_to_string(c.dtype) + " <- " + describe(c.input);
        ASSERT_EQ(column.size(), 1u) << label;
        EXPECT_EQ(column.is_null(0), c.null_row) << label;
        // Comparing variants checks the alternative as well as the value, so int64 3 in a FLOAT64
        // column must come back as float64 3.0.
        EXPECT_EQ(column.at(0), c.expected) << label << " gave " << describe(column.at(0));
    }
}

// A string into a typed column, or a float that has no int64, is refused and
// leaves the column exactly as it was.
TEST(ColumnPushBack, RefusedValuesLeaveColumnUnchanged) {
    // The last value is 2^63, one more than the largest int64. As a double it is exact, so it
    // tests the upper bound itself.
    const struct { DType dtype; CellValue input; } cases[] = {
        {DType::INT64, std::string("12")},  {DType::FLOAT64, std::string("1.5")},
        {DType::BOOL, std::string("true")}, {DType::INT64, kNaN},
        {DType::INT64, kInf},               {DType::INT64, -kInf},
        {DType::INT64, 1e30},               {DType::INT64, 9223372036854775808.0},
    };
    for (const auto& c : cases) {
        Column column("c", c.dtype);
        // Starts from one null row, so a refused push has existing content that it must leave
        // alone.
        column.push_null();
        const std::string label = dtype_to_string(c.dtype) + " <- " + describe(c.input);
        try {
            column.push_back(c.input);
            ADD_FAILURE() << label << " was accepted";
        } catch (const std::invalid_argument& error) {
            // The message must name the type of the column that refused the value.
            EXPECT_NE(std::string(error.what()).find(dtype_to_string(c.dtype)), std::string::npos)
                << label << ": " << error.what();
        }
        EXPECT_EQ(column.size(), 1u) << label;
        const auto& data = column.data();
        // Looks past size() into the stored values: a value appended before the throw would leave
        // two values for one row. The monostate alternative has no size and is passed over at
        // compile time.
        std::visit([&](const auto& values) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
                EXPECT_EQ(values.size(), 1u) << label;
            }
        }, data);
    }
    // The smallest int64 is representable and accepted.
    Column column("c", DType::INT64);
    // -2^63 is exact as a double, so the lower bound is inclusive while 2^63 above is refused.
    column.push_back(-9223372036854775808.0);
    EXPECT_EQ(column.at(0), CellValue{std::numeric_limits<std::int64_t>::min()});
}

TEST(ColumnPushBack, NullRowsHoldPlaceholders) {
    Column strings("s", DType::STRING);
    strings.push_back(std::int64_t{-42});
    strings.push_back(2.5);
    strings.push_back(true);
    strings.push_back(CellValue{});
    EXPECT_EQ(strings.size(), 4u);
    const auto& values = std::get<CELL_STRING>(strings.data());
    // The null row also takes a slot in the values, here an empty string, so row numbers index
    // values and null flags alike.
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[3], "");
    EXPECT_TRUE(strings.is_null(3));

    Column ints("i", DType::INT64);
    ints.push_null();
    // The placeholder of a null int64 row is 0; only the null flag tells it from a real 0.
    EXPECT_EQ(std::get<CELL_INT64>(ints.data()), Int64Values{0});
    Column nulls("n", DType::NULL_TYPE);
    nulls.push_back(std::int64_t{5});
    nulls.push_null();
    // Neither push moves the storage off alternative 0, so the two rows differ only in their null
    // flags.
    EXPECT_EQ(nulls.data().index(), 0u);
    EXPECT_FALSE(nulls.is_null(0));
    EXPECT_TRUE(nulls.is_null(1));
}

TEST(ColumnAccess, RowOutOfRange) {
    Column column("a", DType::STRING);
    EXPECT_EQ(column.size(), 0u);
    // The unary plus turns both lambdas into function pointers of one type, which the initializer
    // list needs to deduce its element type.
    for (auto call : {+[](Column& c) { c.at(0); }, +[](Column& c) { c.is_null(0); }}) {
        try {
            call(column);
            ADD_FAILURE() << "no error";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "Column index out of range");
        }
    }
}

TEST(ColumnAccess, CopyingAtThroughPushBackReproducesRows) {
    Column source("f", DType::FLOAT64);
    source.push_back(1.5);
    source.push_null();
    source.push_back(-0.0);
    Column copy("f", DType::FLOAT64);
    // A null row comes out of at() as a null cell, and pushing that cell makes a null row again,
    // so the loop needs no null case.
    for (std::size_t row = 0; row < source.size(); ++row) copy.push_back(source.at(row));
    for (std::size_t row = 0; row < source.size(); ++row) {
        EXPECT_EQ(copy.is_null(row), source.is_null(row)) << row;
        EXPECT_EQ(copy.at(row), source.at(row)) << row;
    }
    // -0.0 equals 0.0, so the comparison above cannot see a lost sign.
    EXPECT_TRUE(std::signbit(std::get<CELL_FLOAT64>(copy.at(2))));
}

TEST(ColumnValidation, OutOfRangeDtypeFailsEveryValidatedMember) {
    // Construction accepts the type unchecked; the error comes from the members that validate it.
    // size() and dtype() still answer.
    Column column("bad", static_cast<DType>(7));
    EXPECT_EQ(column.size(), 0u);
    EXPECT_EQ(static_cast<int>(column.dtype()), 7);
    EXPECT_THROW(column.push_null(), std::logic_error);
    EXPECT_THROW(column.push_back(std::int64_t{1}), std::logic_error);
    EXPECT_THROW(column.at(0), std::logic_error);
    EXPECT_THROW(column.memory_usage(), std::logic_error);
    EXPECT_THROW(column.clone(), std::logic_error);
    EXPECT_THROW(column.data(), std::logic_error);
    // The failed pushes must not have counted a row.
    EXPECT_EQ(column.size(), 0u);

    // The constructor also takes float64 values for an INT64 column. at() detects the mismatch,
    // whereas is_null() answers without that check.
    Column mismatched("m", DType::INT64, Float64Values{1.0}, NullMask{false});
    EXPECT_THROW(mismatched.at(0), std::logic_error);
    EXPECT_FALSE(mismatched.is_null(0));  // not validated
}

TEST(ColumnClone, IsDeepAndIndependent) {
    Column source("a", DType::STRING);
    source.push_back(std::string("x"));
    Column copy = source.clone();
    // Changing the copy's rows and name must not reach the source; shared storage would show up as
    // a second row there.
    copy.push_back(std::string("y"));
    copy.set_name("b");
    EXPECT_EQ(source.size(), 1u);
    EXPECT_EQ(source.name(), "a");
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.at(0), CellValue{std::string("x")});
}

TEST(ColumnMemory, EstimateFromCapacities) {
    Column empty("a", DType::INT64);
    // With no rows, only the object itself and the capacity of its name count.
    EXPECT_EQ(empty.memory_usage(), sizeof(Column) + std::string("a").capacity());

    Column ints("i", DType::INT64);
    for (int row = 0; row < 10; ++row) ints.push_back(std::int64_t{row});
    const auto& values = std::get<CELL_INT64>(ints.data());
    // Capacities count rather than sizes, so spare room from growth is included. The mask is
    // counted at 8 rows per byte, and each int64 slot at 8 bytes.
    EXPECT_EQ(ints.memory_usage(), sizeof(Column) + ints.name().capacity() +
                                       ints.null_mask().capacity() / 8 + values.capacity() * 8);

    Column strings("s", DType::STRING);
    strings.push_back(std::string(100, 'x'));
    const auto& texts = std::get<CELL_STRING>(strings.data());
    // Texts count as 8 bytes for each offset slot plus the capacity of their joined bytes.
    EXPECT_EQ(strings.memory_usage(),
              sizeof(Column) + strings.name().capacity() + strings.null_mask().capacity() / 8 +
                  texts.offsets_capacity() * 8 + texts.bytes_capacity());
    EXPECT_GE(texts.bytes_capacity(), 100u);
}
