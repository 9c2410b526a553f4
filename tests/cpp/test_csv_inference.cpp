/*
 * Checks the functions that type and convert single CSV fields: which type a text suggests, how
 * the types of two cells combine, and what value a text gives under a column's type. The first
 * three tests are tables in which type and value are judged apart, so a text classed INT64 may
 * still convert to null. The number parsers are then held to strtoll and strtod over the texts of
 * `number_texts`: a fixed list, a sweep of byte values and 200000 random texts from a fixed seed.
 * The last test holds the boolean words to tolower in the same exhaustive way.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "csv/inference.h"
#include "csv/number_parsing.h"
#include "test_csv_helpers.h"

using namespace prelk;
using prelk::testing::visible;

// The spelling alone decides. White space before a number is accepted, as strtoll and strtod skip
// it, but white space after it makes the field text; a boolean word accepts neither. An integer is
// tried in base 10, so "0x1A" is no INT64, yet strtod takes all of it and it becomes FLOAT64.
TEST(InferCellType, ClassifiesFieldTexts) {
    // Texts are std::string so that they can hold a NUL byte, and those rows pass the length
    // because construction from a bare pointer would stop at the NUL. "12\0" "34" is written as
    // two literals since \034 would be read as one octal escape.
    const struct {
        std::string text;
        DType dtype;
    } cases[] = {
        {"", DType::NULL_TYPE},
        {" ", DType::STRING},          {"   ", DType::STRING},
        {"7", DType::INT64},           {"+7", DType::INT64},         {"-0", DType::INT64},
        {"007", DType::INT64},         {" 7", DType::INT64},         {"\t\n7", DType::INT64},
        {"7 ", DType::STRING},         {"7x", DType::STRING},        {"+", DType::STRING},
        {"9223372036854775807", DType::INT64},
        {"9223372036854775808", DType::INT64},  // range is not examined here
        {"-99999999999999999999", DType::INT64},
        {"1e3", DType::FLOAT64},       {"3.", DType::FLOAT64},       {".5", DType::FLOAT64},
        {"-2.5E-3", DType::FLOAT64},   {" 1.5", DType::FLOAT64},     {"1e999", DType::FLOAT64},
        {"1,5", DType::STRING},        {"1_000", DType::STRING},     {"1e", DType::STRING},
        {".", DType::STRING},          {"1.5 ", DType::STRING},
        {"inf", DType::FLOAT64},       {"-Infinity", DType::FLOAT64}, {"NaN", DType::FLOAT64},
        {"nAn", DType::FLOAT64},       {"INF", DType::FLOAT64},      {"nan(12)", DType::FLOAT64},
        {"infin", DType::STRING},
        {"0x1A", DType::FLOAT64},      {"0x1.8p1", DType::FLOAT64},  {"0x", DType::STRING},
        {"0", DType::INT64},           {"1", DType::INT64},
        {"TRUE", DType::BOOL},         {"False", DType::BOOL},       {"tRuE", DType::BOOL},
        {" true", DType::STRING},      {"true ", DType::STRING},     {"yes", DType::STRING},
        {"t", DType::STRING},          {"y", DType::STRING},
        // The C functions stop at a NUL byte, but the bytes after it are
        // part of the field: never a number.
        {std::string("7\0x", 3), DType::STRING},   {std::string("12\0" "34", 5), DType::STRING},
        {std::string("1.5\0abc", 7), DType::STRING}, {std::string("7\0", 2), DType::STRING},
        {std::string("1e3\0", 4), DType::STRING},  {std::string("inf\0", 4), DType::STRING},
        {std::string("\0" "7", 2), DType::STRING},  {std::string("true\0", 5), DType::STRING},
        {std::string("\0", 1), DType::STRING},
        {"4.9e-324", DType::FLOAT64},  {"-2.22809558104713e-312", DType::FLOAT64},
        {"\xC3\xA9", DType::STRING},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(infer_cell_type(c.text), c.dtype) << "text: «" << visible(c.text) << "»";
    }
}

// NULL_TYPE is neutral, so empty cells don't affect a column's type, and STRING absorbs every
// other type. INT64 with FLOAT64 gives FLOAT64, while BOOL with either number type falls back to
// STRING.
TEST(MergeDtypes, FullTableIsCommutative) {
    using D = DType;
    // Names both the rows and the columns of the table below, so a change of order here has to be
    // made in both directions there. For example, table[1][2] is INT64 with FLOAT64.
    const D order[] = {D::STRING, D::INT64, D::FLOAT64, D::BOOL, D::NULL_TYPE};
    const D table[5][5] = {
        {D::STRING, D::STRING, D::STRING, D::STRING, D::STRING},
        {D::STRING, D::INT64, D::FLOAT64, D::STRING, D::INT64},
        {D::STRING, D::FLOAT64, D::FLOAT64, D::STRING, D::FLOAT64},
        {D::STRING, D::STRING, D::STRING, D::BOOL, D::BOOL},
        {D::STRING, D::INT64, D::FLOAT64, D::BOOL, D::NULL_TYPE},
    };
    // All 25 ordered pairs are tried, so a merge that depended on which type came first would fail
    // on one side of the diagonal.
    for (std::size_t row = 0; row < 5; ++row) {
        for (std::size_t col_idx = 0; col_idx < 5; ++col_idx) {
            EXPECT_EQ(merge_dtypes(order[row], order[col_idx]), table[row][col_idx])
                << dtype_to_string(order[row]) << " with " << dtype_to_string(order[col_idx]);
        }
    }
}

// The column type decides, not the text's own look: "007" stays text under STRING and "1" becomes
// 1.0 under FLOAT64. A number out of range becomes null rather than the nearest limit:
// 9223372036854775808 is one more than INT64 holds, so it is null there, but as a double it is
// exactly 2 to the 63rd. An empty text is null even under STRING, and a type outside the known
// ones gives null too.
TEST(ParseCell, ConvertsUnderTheColumnType) {
    // Subnormal results are written as hexadecimal floats, which name the exact bits with no
    // decimal rounding in between; 0x1p-1074 is the smallest positive double.
    const struct {
        std::string text;
        DType dtype;
        CellValue cell;
    } cases[] = {
        {"", DType::STRING, std::monostate{}},
        {"", DType::INT64, std::monostate{}},
        {"", DType::BOOL, std::monostate{}},
        {" ", DType::STRING, std::string(" ")},
        {"007", DType::STRING, std::string("007")},
        {"42", DType::INT64, std::int64_t{42}},
        {" -17", DType::INT64, std::int64_t{-17}},
        {"9223372036854775807", DType::INT64, std::int64_t{9223372036854775807}},
        {"-9223372036854775808", DType::INT64, std::int64_t{INT64_MIN}},
        {"9223372036854775808", DType::INT64, std::monostate{}},
        {"-9223372036854775809", DType::INT64, std::monostate{}},
        {"12abc", DType::INT64, std::int64_t{12}},  // converts like std::stoll
        {"1", DType::FLOAT64, 1.0},
        {"2.5", DType::FLOAT64, 2.5},
        {"0x1A", DType::FLOAT64, 26.0},
        {"9223372036854775808", DType::FLOAT64, 9223372036854775808.0},
        {"1e999", DType::FLOAT64, std::monostate{}},
        {"-1e999", DType::FLOAT64, std::monostate{}},
        {"1e-400", DType::FLOAT64, std::monostate{}},  // underflow to zero is a range error
        // strtod flags subnormal results as range errors too, but they are values.
        {"4.9406564584124654e-324", DType::FLOAT64, 0x1p-1074},
        {"-4.9e-324", DType::FLOAT64, -0x1p-1074},
        {"-2.22809558104713e-312", DType::FLOAT64, -0x0.000690000006cp-1022},
        {"2.2250738585072008890245868760858598876504231122409594654935248025624400092282356951787758888037591552642309780950434312085877387158357291821993020294379224223559819827501242041788969571311791082261043971979604000454897391938079198936081525613113376149842043271751033627391549782731594143828136275113838604094249464942286316695429105080201815926642134996606517803095075913058719846423906068637102005108723282784678843631944515866135041223479014792369585208321597621066375401613736583044193603714778355306682834535634005074073040135602968046375918583163124224521599262546494300836851861719422417646455137135420132217031370496583210154654068035397417906022589503023501937519773030945763173210852507299305089761582519159720757232455434770912461317493580281734466552734375e-308",
         DType::FLOAT64, 0x0.fffffffffffffp-1022},  // the largest subnormal, every digit
        {"0x1p-1074", DType::FLOAT64, 0x1p-1074},
        {"2.4703282292062327e-324", DType::FLOAT64, std::monostate{}},  // rounds to zero
        {"-inf", DType::FLOAT64, -HUGE_VAL},
        {"Infinity", DType::FLOAT64, HUGE_VAL},
        {"true", DType::BOOL, true},
        {"TRUE", DType::BOOL, true},
        {"False", DType::BOOL, false},
        {"x", DType::NULL_TYPE, std::monostate{}},
        {"x", static_cast<DType>(9), std::monostate{}},
    };
    // Variants are equal only when they hold the same alternative, so an integer 1 can't pass for
    // the double 1.0.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_cell(c.text, c.dtype), c.cell)
            << "text: «" << visible(c.text) << "» as " << dtype_to_string(c.dtype);
    }
    // NaN is unequal to itself, so it can't be a row of the table. The index is asserted first
    // because std::get throws when the cell holds another alternative.
    const CellValue nan_cell = parse_cell("NaN", DType::FLOAT64);
    ASSERT_EQ(nan_cell.index(), CELL_FLOAT64);
    EXPECT_TRUE(std::isnan(std::get<double>(nan_cell)));
    // -0.0 == 0.0 is true, so a lost sign would pass an equality check; only the sign bit shows
    // it.
    const CellValue negative_zero = parse_cell("-0", DType::FLOAT64);
    ASSERT_EQ(negative_zero.index(), CELL_FLOAT64);
    EXPECT_TRUE(std::signbit(std::get<double>(negative_zero)));
}

namespace {

// Inputs that probe every corner of strtoll and strtod: white space, signs,
// long digit runs, exponents near the limits, subnormals, hex floats and the
// inf/nan spellings, each possibly followed by junk.
std::vector<std::string> number_texts() {
    // Many entries come in pairs on both sides of a limit: 1.7976931348623158e308 still rounds to
    // the largest double and ...159e308 overflows, while 2.4703282292062327e-324 rounds to zero
    // and ...328e-324 to the smallest subnormal. 9007199254740993 is the first whole number that a
    // double can't hold. No results are listed, since strtoll and strtod supply them; a new text
    // can simply be added.
    std::vector<std::string> texts = {
        "", " ", "+", "-", ".", "-.", "+.e1", "e5", "0", "-0", "+0", "-0.0", "0.", ".0", "00",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616",
        "99999999999999999999", "1e", "1e+", "1e-", "1E5", "1.5e+10", "1.5e-10", "0e99999",
        "0.000e-99999", "1e308", "1.7976931348623157e308", "1.7976931348623158e308",
        "1.7976931348623159e308", "1e309", "2.2250738585072014e-308",
        "2.2250738585072011e-308", "2.2250738585072009e-308", "4.9406564584124654e-324",
        "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-320", "1e-400",
        "0x1A", "0X1a", "-0x1.8p3", "0x.8P-1", "0x1p-1074", "0x1p-1080", "0x1p1024", "0x",
        "0xg", "0x1.", "inf", "INF", "-Inf", "+inF", "infinity", "INFINITY", "infinit", "infx",
        "nan", "NaN", "-nan", "nan()", "nan(123)", "nan(abc_1)", "nan(", "nan(1", "nanx",
        "123456789012345678901234567890", "0.1", "0.30000000000000004", "3.14159265358979323846",
        "9007199254740992", "9007199254740993", "9007199254740993e-22", "9007199254740992e22",
        "1e22", "1e23", "1e-22", "1e-23", "123456789e-22", "0.1e-22", "00000.00000123e5",
        "1234567890123456789", "12345678901234567890", "0.12345678901234567890", "7e0000",
        "1.", "1..2", "1.2.3", "--1", "+-1", "1-", "١", "\xC2\xA0" "1",
        std::string("12\0" "34", 5), std::string("\0" "1", 2),
        // Digits are taken eight at a time: long zero runs, and stops at
        // every place of an eight-byte group.
        std::string("7\0x", 3), std::string("1.5\0abc", 7), std::string("1e5\0", 4),
        std::string("-2.5e-310\0" "1", 11), std::string("0x1p3\0", 6),
        "-2.22809558104713e-312", "0x1.fffffffffffffp-1023", "0x1.ffffffffffffffp-1023",
        "-1e-310x", "1e-310 ", "-0e-400", "1.5e-323", "1.4e-45",
        "00000000000000000000001", "-000000000000000000000009223372036854775808",
        "0000000000.00000000001234", "00000000.000000001e30", "12345678.87654321",
        "1234567x9", "12345678x", "1234567.9", "123456789012345.6789012", "1234567890e-5",
        std::string("1234567\0" "89", 10), std::string("12345678\0" "9", 10),
    };
    // Digits are read up to eight bytes to a word: every byte value in
    // every place of texts up to 20 bytes long, with and without a point
    // before it, must stop the number exactly where strtoll and strtod stop.
    const std::string digit_run = "98765432109876543210";
    // Lengths 1 to 20 have 210 places in all, which gives 53760 texts, and the 190 places after
    // the first give 48640 more with a point.
    for (std::size_t length = 1; length <= digit_run.size(); ++length) {
        for (std::size_t place = 0; place < length; ++place) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text = digit_run.substr(0, length);
                text[place] = static_cast<char>(byte);
                texts.push_back(text);
                // The point goes in at half the place, so it comes before the swapped byte. With
                // place 9 it follows the first four bytes, and the swapped byte moves to index 10;
                // with place 1 the text begins with the point.
                if (place > 0) texts.push_back(text.substr(0, place / 2) + "." + text.substr(place / 2));
            }
        }
    }
    // The seed is fixed and the standard defines this generator's output, so each run tries the
    // same texts. The lambdas draw from it by reference, so an added or removed draw changes all
    // the texts after it.
    std::mt19937 generator(7);
    auto chance = [&](int percent) { return static_cast<int>(generator() % 100) < percent; };
    // Gives 1 to `max_count` digits, leading zeros included. `max_count` must be positive, or the
    // remainder would divide by zero.
    auto digits = [&](int max_count) {
        std::string run;
        const int count = 1 + static_cast<int>(generator() % static_cast<unsigned>(max_count));
        for (int digit = 0; digit < count; ++digit) run += static_cast<char>('0' + generator() % 10);
        return run;
    };
    // Repeated entries make the plain forms more likely. The draws below use the literal sizes 6,
    // 4 and 9 of these arrays, which must change together with them.
    const char* prefixes[] = {"", "", "", " ", "\t", "\n\v\f\r "};
    const char* signs[] = {"", "", "-", "+"};
    const char* suffixes[] = {"", "", "", "", " ", "x", "e", ".", "\n"};
    for (int input = 0; input < 200000; ++input) {
        std::string text = prefixes[generator() % 6];
        text += signs[generator() % 4];
        // Half the texts start with whole digits, at times with a bare point after them as in
        // "12."; the others start with the point. A run of up to 25 digits often goes past the 19
        // digits of the largest INT64.
        if (chance(50)) {
            text += digits(chance(20) ? 25 : 19);
            if (chance(40)) text += "." + (chance(80) ? digits(20) : std::string());
        } else {
            text += "." + digits(20);
        }
        // Up to three exponent digits fall on both sides of a double's range; up to six go far
        // beyond it.
        if (chance(40)) {
            text += chance(50) ? "e" : "E";
            text += signs[generator() % 4];
            text += chance(90) ? digits(3) : digits(6);
        }
        // A suffix may look like more of the number: in "1e5e" or "1.5." the parse has to stop
        // before the last byte.
        text += suffixes[generator() % 9];
        texts.push_back(text);
    }
    return texts;
}

}  // namespace

// Values, end pointers and errno are strtoll's and strtod's, with two rules of
// our own:
// - the whole text is consumed only when the number ends past the text's last
//   byte: the C functions stop at a NUL byte, but a text holding one is never
//   a whole number;
// - a range error is kept only when strtod's result is infinity (overflow) or
//   zero (underflow); a subnormal result, which strtod flags too, is the value.
TEST(NumberParsing, MatchesStrtollAndStrtodButForNulAndSubnormals) {
    for (const std::string& text : number_texts()) {
        const char* begin = text.c_str();
        // Taken from the size, not from the terminating NUL: for the three bytes "7\0x" strtoll
        // ends one byte in, so `end` differs from `text_end` and `whole_text` must be false.
        const char* const text_end = begin + text.size();
        char* end = nullptr;

        // The C functions set errno on a range error but don't clear it on success, so an ERANGE
        // left by an earlier text would count against this one.
        errno = 0;
        const long long int_value = std::strtoll(begin, &end, 10);
        // Kept before the next call, which might change errno.
        const bool int_range_error = errno == ERANGE;
        const IntegerParse integer = parse_integer(text);
        // strtoll leaves `end` at `begin` when it finds no digits. The other fields are compared
        // only after a conversion. ASSERT ends the test at the first mismatch, as one fault could
        // otherwise be reported for thousands of texts.
        ASSERT_EQ(integer.converted, end != begin) << "text: «" << visible(text) << "»";
        if (integer.converted) {
            ASSERT_EQ(integer.whole_text, end == text_end) << "text: «" << visible(text) << "»";
            ASSERT_EQ(integer.in_range, !int_range_error) << "text: «" << visible(text) << "»";
            // Checked out of range too: strtoll then returns the nearest limit, so
            // "99999999999999999999" has to give the largest INT64 along with a false `in_range`.
            ASSERT_EQ(integer.value, int_value) << "text: «" << visible(text) << "»";
        }

        errno = 0;
        const double real_value = std::strtod(begin, &end);
        // Both parts are needed. "inf" gives infinity and "0" gives zero without ERANGE, so
        // neither is a range error, while a subnormal may set ERANGE with a result that is not
        // zero.
        const bool real_range_error =
            errno == ERANGE && (real_value == 0.0 || std::isinf(real_value));
        const RealParse real = parse_real(text);
        ASSERT_EQ(real.converted, end != begin) << "text: «" << visible(text) << "»";
        if (real.converted) {
            ASSERT_EQ(real.whole_text, end == text_end) << "text: «" << visible(text) << "»";
            ASSERT_EQ(real.range_error, real_range_error) << "text: «" << visible(text) << "»";
            // Compares bits, since == would fail on equal NaNs and would take 0.0 for -0.0.
            ASSERT_EQ(std::memcmp(&real.value, &real_value, sizeof real_value), 0)
                << "text: «" << visible(text) << "» " << real.value << " vs " << real_value;
        }
    }
}

// The words are compared several bytes at once: every byte in every place
// must be judged as tolower would judge it.
TEST(Inference, TrueAndFalseWordsInAnyCaseOnly) {
    // Swaps one byte at a time, so "tRue" counts as true and "t\0ue" doesn't. Both functions are
    // asked about each text, which also shows that neither accepts the other's word.
    for (const std::string word : {"true", "false"}) {
        for (std::size_t place = 0; place < word.size(); ++place) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string text = word;
                text[place] = static_cast<char>(byte);
                std::string lowered = text;
                // The cast to unsigned char is required: tolower is undefined for negative values
                // other than EOF, which a signed char gives for bytes from 128 up.
                for (char& letter : lowered) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
                EXPECT_EQ(is_true_text(text), lowered == "true") << "text: «" << visible(text) << "»";
                EXPECT_EQ(is_false_text(text), lowered == "false") << "text: «" << visible(text) << "»";
            }
        }
    }
    // The sweep keeps the length of the words, so a text one letter short and one a letter long
    // are tried here.
    EXPECT_FALSE(is_true_text("tru"));
    EXPECT_FALSE(is_false_text("falsee"));
}
