// The fast double texts must be byte for byte those of the C library, and
// the key codes of doubles must be equal exactly when their texts are.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "clean/float_text.h"
#include "clean/row_equality.h"

using namespace prelk;

namespace {

std::string stream_text(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string general_text(double value) {
    char buffer[kGeneralTextCapacity];
    return std::string(buffer, write_general_text(value, buffer));
}

std::vector<double> special_values() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, -nan, std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(), 0.0, -0.0, 1e6, 999999.0, 999999.4,
            999999.5, 1e-5, 1e-4, 0.0001, 0.00012345, 1.0 / 3, 0.1, 2.0, 123456.5, 1234565.0,
            1234575.0, 0.1234565, 1e300, -1e-300, 5e-324, std::numeric_limits<double>::max(),
            std::numeric_limits<double>::lowest(), std::numeric_limits<double>::min(),
            9007199254740993.0, -2.5e-7, 100000.0, 1e15, 1e16 + 2};
}

// Random doubles of every kind: any bit pattern, and values with few
// significant digits spread over many magnitudes (where ties and carries are).
std::vector<double> random_values(std::size_t count) {
    std::mt19937_64 generator(20240607);
    std::vector<double> values;
    for (std::size_t index = 0; index < count; ++index) {
        const std::uint64_t bits = generator();
        double value = 0;
        if (index % 2 == 0) {
            std::memcpy(&value, &bits, sizeof(value));
        } else {
            const double digits = static_cast<double>(bits % 20000001) - 10000000.0;
            value = digits * std::pow(10.0, static_cast<int>(generator() % 40) - 20);
        }
        values.push_back(value);
    }
    return values;
}

}  // namespace

TEST(FloatText, GeneralTextMatchesADefaultStream) {
    for (const double value : special_values()) {
        EXPECT_EQ(general_text(value), stream_text(value)) << value;
    }
    std::size_t mismatches = 0;
    for (const double value : random_values(300000)) {
        if (general_text(value) != stream_text(value)) {
            ++mismatches;
            ADD_FAILURE() << general_text(value) << " vs " << stream_text(value);
            if (mismatches > 5) break;
        }
    }
}

TEST(FloatText, FixedTextMatchesToString) {
    for (const double value : special_values()) {
        EXPECT_EQ(fixed_text(value), std::to_string(value)) << value;
    }
    std::size_t mismatches = 0;
    for (const double value : random_values(100000)) {
        if (fixed_text(value) != std::to_string(value)) {
            ++mismatches;
            ADD_FAILURE() << fixed_text(value) << " vs " << std::to_string(value);
            if (mismatches > 5) break;
        }
    }
}

// Values whose millionths end exactly on a half (k / 2^n), where the text
// rounds half to even, and tiny values on either side of half a millionth.
TEST(FloatText, FixedTextRoundsTiesAndTinyValuesAsTheLibrary) {
    std::vector<double> values;
    for (int numerator = 1; numerator < 4000; ++numerator) {
        for (const int power : {7, 10, 13, 20, 30}) values.push_back(std::ldexp(numerator, -power));
    }
    for (const double tiny : {5e-7, 4.999999999e-7, 5.000000001e-7, 1e-7, 1.5e-6, 2.5e-6, 1e-300,
                              5e-324, 999999999999.9999, 0.9999995, 0.99999949999}) {
        values.push_back(tiny);
    }
    for (const double value : std::vector<double>(values)) values.push_back(-value);
    std::size_t mismatches = 0;
    for (const double value : values) {
        if (fixed_text(value) != std::to_string(value)) {
            ++mismatches;
            ADD_FAILURE() << "value " << value << ": " << fixed_text(value) << " vs "
                          << std::to_string(value);
            if (mismatches > 5) break;
        }
    }
}

TEST(FloatKeyCode, EqualExactlyWhenStreamTextsAreEqual) {
    std::vector<double> values = special_values();
    // Neighbours that share or just miss a six-digit text.
    for (const double base : {0.1234561, 0.1234564, 0.1234565, 999999.5, 1e6, 0.0, 1e-5,
                              123456.0, 5e-324, 1e300}) {
        double value = base;
        for (int step = 0; step < 50; ++step) {
            values.push_back(value);
            values.push_back(-value);
            value = std::nextafter(value, 2 * base + 1);
        }
        values.push_back(base * (1 + 4e-7));
        values.push_back(base * (1 - 4e-7));
    }
    const std::vector<double> more = random_values(2000);
    values.insert(values.end(), more.begin(), more.end());
    std::vector<std::string> texts;
    std::vector<std::uint64_t> codes;
    for (const double value : values) {
        texts.push_back(stream_text(value));
        codes.push_back(float_key_code(value));
        ASSERT_NE(codes.back(), kNullFloatKeyCode);
    }
    for (std::size_t first = 0; first < values.size(); ++first) {
        for (std::size_t second = first; second < values.size(); ++second) {
            ASSERT_EQ(texts[first] == texts[second], codes[first] == codes[second])
                << texts[first] << " vs " << texts[second];
        }
    }
}

TEST(FloatKeyCode, WholeNumbersAgreeWithTheirText) {
    // Whole numbers below a million skip formatting; their codes must be
    // those of numbers that differ only past the sixth digit.
    for (const double value : {1.0, -7.0, 10.0, 120.0, 999999.0, 100000.0, -100000.0}) {
        EXPECT_EQ(float_key_code(value), float_key_code(value * (1 + 1e-9))) << value;
    }
    EXPECT_NE(float_key_code(0.0), float_key_code(-0.0));
    EXPECT_EQ(float_key_code(999999.0), float_key_code(999999.4));
    EXPECT_NE(float_key_code(999999.0), float_key_code(999999.5));  // 1e+06
    EXPECT_EQ(float_key_code(1e6), float_key_code(999999.5));
}

TEST(FloatKeyCode, ScaledDigitsAgreeWithTextsNearRoundingEdges) {
    // Values with seven or eight significant digits over the decades where
    // codes come from scaling, many of them one step from a rounding tie or
    // a power of ten. A value must share the code of the number its text
    // reads back as, and differ from the next text up.
    std::mt19937_64 generator(20240612);
    std::size_t mismatches = 0;
    for (int draw = 0; draw < 200000 && mismatches < 5; ++draw) {
        const int decade = static_cast<int>(generator() % 26) - 11;
        const double digits = static_cast<double>(1000000 + generator() % 9000000);
        double value = digits * std::pow(10.0, decade - 6);
        if (draw % 3 == 0) value = std::nextafter(value, 0.0);
        if (draw % 3 == 1) value = std::nextafter(value, 1e300);
        if (draw % 4 == 0) value = -value;
        const std::string text = stream_text(value);
        const double read_back = std::strtod(text.c_str(), nullptr);
        const double next_text = std::nextafter(read_back * (1 + 1.5e-6), 1e300);
        if (float_key_code(value) != float_key_code(read_back) ||
            (stream_text(next_text) != text &&
             float_key_code(value) == float_key_code(next_text))) {
            ++mismatches;
            ADD_FAILURE() << text << " from " << value;
        }
    }
}
