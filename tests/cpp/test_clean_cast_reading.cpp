// cast_types reads texts without the standard conversions' exceptions and
// without formatting every float; the results must be those of the
// conversions themselves: std::stoll / std::stod on the cell text, with one
// rule of our own: std::stod throws for a subnormal result too (the C
// library flags it as a range error), but the double holds it, so it is the
// value. Overflow to infinity and underflow to zero stay nulls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "clean/cast_types.h"

using namespace prelk;

namespace {

template <typename Convert>
CellValue read_or_null(const std::string& text, Convert convert) {
    try {
        return convert(text);
    } catch (const std::invalid_argument&) {
        return CellValue();
    } catch (const std::out_of_range&) {
        return CellValue();
    }
}

CellValue stoll_cell(const std::string& text) {
    return read_or_null(text, [](const std::string& t) {
        return CellValue(std::int64_t{std::stoll(t)});
    });
}

CellValue stod_cell(const std::string& text) {
    return read_or_null(text, [](const std::string& t) {
        try {
            return CellValue(std::stod(t));
        } catch (const std::out_of_range&) {
            const double value = std::strtod(t.c_str(), nullptr);
            if (value == 0.0 || std::isinf(value)) throw;
            return CellValue(value);  // subnormal
        }
    });
}

bool same_cell(const CellValue& first, const CellValue& second) {
    if (first.index() == CELL_FLOAT64 && second.index() == CELL_FLOAT64) {
        const double a = std::get<CELL_FLOAT64>(first), b = std::get<CELL_FLOAT64>(second);
        return std::memcmp(&a, &b, sizeof(a)) == 0 || (std::isnan(a) && std::isnan(b));
    }
    return first == second;
}

Column cast_one(const Column& source, const std::string& target) {
    std::vector<Column> columns;
    columns.push_back(source.clone());
    return cast_types(Frame(std::move(columns)), {{source.name(), target}}).column_by_index(0);
}

}  // namespace

TEST(CastReading, TextsReadLikeStollAndStod) {
    std::mt19937 generator(11);
    const std::string alphabet = "0123456789 \t+-.eExXpPinfatyu\x1f";
    Column texts("t", DType::STRING);
    for (const char* fixed : {"9223372036854775807", "9223372036854775808", "-9223372036854775808",
                              "1e400", "1e-400", "4.9e-324", "0x1p-1074", "nan(12)", "infinity",
                              "-2.22809558104713e-312", "2.4703282292062327e-324", "1e-310kg",
                              "-0x1.fffffffffffffp-1023",
                              "", " ", "-", "+.5", ".e1", "1e", "0x", "00012"}) {
        texts.push_back(std::string(fixed));
    }
    // The leading number before a NUL byte, as before any other byte.
    texts.push_back(std::string("7\0x", 3));
    texts.push_back(std::string("1.5e-310\0" "1", 10));
    for (int row = 0; row < 20000; ++row) {
        std::string text;
        const std::size_t length = generator() % 8;
        for (std::size_t index = 0; index < length; ++index) {
            text += alphabet[generator() % alphabet.size()];
        }
        texts.push_back(text);
    }
    const Column as_int = cast_one(texts, "int64");
    const Column as_float = cast_one(texts, "float64");
    for (std::size_t row = 0; row < texts.size(); ++row) {
        const std::string text = std::get<CELL_STRING>(texts.at(row));
        ASSERT_TRUE(same_cell(as_int.at(row), stoll_cell(text))) << "[" << text << "]";
        ASSERT_TRUE(same_cell(as_float.at(row), stod_cell(text))) << "[" << text << "]";
    }
}

TEST(CastReading, FloatsToIntegersThroughTheirFixedText) {
    std::mt19937_64 generator(3);
    Column floats("f", DType::FLOAT64);
    for (const double value : {0.9999995, 0.99999949999, -0.9999995, 2.9999999, 0.999999,
                               -0.999999, 9223372036854775807.0, -9223372036854775808.0,
                               9223372036854774784.0, 4503599627370495.5, 1e-320,
                               std::numeric_limits<double>::quiet_NaN()}) {
        floats.push_back(value);
    }
    for (int row = 0; row < 50000; ++row) {
        const double whole =
            static_cast<double>(static_cast<std::int64_t>(generator() % 2000001) - 1000000);
        // Half the fractions crowd the rounding boundary at 0.9999995.
        const double near_one = 1.0 - std::ldexp(static_cast<double>(generator() % 4096), -30);
        const double anywhere = static_cast<double>(generator() % 1000000) / 1e6;
        const double fraction = row % 2 ? near_one : anywhere;
        floats.push_back(whole + (whole < 0 ? -fraction : fraction));
        std::uint64_t bits = generator();
        double any = 0;
        std::memcpy(&any, &bits, sizeof(any));
        floats.push_back(any);
    }
    const Column as_int = cast_one(floats, "int64");
    for (std::size_t row = 0; row < floats.size(); ++row) {
        const std::string text = cell_text(floats.at(row));
        ASSERT_EQ(text, std::to_string(std::get<CELL_FLOAT64>(floats.at(row))));
        ASSERT_TRUE(same_cell(as_int.at(row), stoll_cell(text))) << text;
    }
}

// The "%f" room the row-by-row cast reserves: integer digits (17 for a huge
// or non-finite value), sign, point and six decimals per row, null rows'
// placeholders included.
std::size_t row_by_row_room(const std::vector<double>& values) {
    std::size_t bytes = 0;
    for (const double value : values) {
        const double magnitude = std::fabs(value);
        std::size_t digits = 1;
        if (!(magnitude < 1e15)) {
            digits = 17;
        } else {
            for (double limit = 10; magnitude >= limit; limit *= 10) ++digits;
        }
        bytes += digits + 8;
    }
    return bytes;
}

TEST(CastTexts, FloatsBecomeTheirFixedTextInTheRoomOfTheRowByRowCast) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Powers of ten and their neighbours fix the digit counts; the last
    // rows are the values that outgrow the room and the huge ones.
    const std::vector<std::vector<double>> columns = {
        {0.0, -0.0, 1.0, 9.999999, 9.9999995, 10.0, 99.5, 100.0, 999999.0, 1e6, 123456.789, -42.125, 5e-324, 1e-7},
        {std::nextafter(1e14, 0.0), 1e14, std::nextafter(1e15, 0.0), 1e15, 1e12, std::nextafter(1e12, 0.0), nan, -nan},
        {-999999.9999999},
        {-9.9999999, -99.9999999, 1.0},
        std::vector<double>(10, -9.9999999),
        {1e300, -inf, inf, 2.5},
    };
    for (const auto& values : columns) {
        Column floats("f", DType::FLOAT64);
        for (const double value : values) floats.push_back(value);
        floats.push_null();
        const Column texts = cast_one(floats, "string");
        for (std::size_t row = 0; row < values.size(); ++row) {
            ASSERT_EQ(cell_text(texts.at(row)), std::to_string(values[row])) << values[row];
        }
        EXPECT_TRUE(texts.is_null(values.size()));
        std::vector<double> held = values;
        held.push_back(0.0);  // the null row's placeholder
        const auto& packed = std::get<PackedStrings>(texts.data());
        std::size_t text_bytes = 0;
        for (const double value : values) text_bytes += std::to_string(value).size();
        // Where the texts fit, the room is the row-by-row cast's, exactly.
        if (text_bytes <= row_by_row_room(held)) {
            EXPECT_EQ(packed.bytes_capacity(), row_by_row_room(held)) << values[0];
        }
    }
}
