/*
 * Checks how a CSV header record becomes column names and how a requested list of names becomes
 * column positions. Trimming is tested alone first, then as a step of header parsing, where it
 * affects which names count as empty or duplicate. Generated names must pass the same validation
 * as parsed ones. Most tests walk a table whose error text is empty when success is expected.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "csv/header.h"
#include "test_csv_helpers.h"

using namespace prelk;
using prelk::testing::visible;

namespace {

using Names = std::vector<std::string>;

// The names of a header record, or the error message it raised.
std::string header_outcome(const std::string& record, bool trim_headers, Names& names) {
    // On an error, names keeps what the caller passed in, since the assignment happens only after
    // parse_header returns. Exceptions other than runtime_error escape and fail the test.
    CsvConfig config;
    config.trim_headers = trim_headers;
    try {
        names = parse_header(config, record);
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

}  // namespace

TEST(TrimInPlace, RemovesCLocaleWhiteSpaceAtBothEnds) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},           {"a", "a"},         {"  a b  ", "a b"},
        {" \t\n\v\f\r", ""}, {"\ta\r", "a"},     {"\xC2\xA0" "a", "\xC2\xA0" "a"},
    };
    for (const auto& c : cases) {
        // Trimming changes its argument, so it works on a copy and the message can still show the
        // original text.
        std::string text = c.text;
        trim_in_place(text);
        EXPECT_EQ(text, c.trimmed) << "text: «" << visible(c.text) << "»";
    }
}

TEST(ParseHeader, NamesAndValidationErrors) {
    const std::string empty_name = "CSV header contains an empty column name";
    // Names are compared after unquoting and trimming, so "\" a\",a" is a duplicate. Without
    // trimming, a name of three spaces is not empty and is accepted. A leading byte order mark is
    // dropped before quotes are recognised.
    const struct {
        std::string record;
        bool trim_headers;
        Names names;
        std::string error;
    } cases[] = {
        {"a,b,c", true, {"a", "b", "c"}, ""},
        {"a, b", true, {"a", "b"}, ""},
        {"a, b", false, {"a", " b"}, ""},
        {" a ,a", true, {}, "Duplicate column name: a"},
        {" a ,a", false, {" a ", "a"}, ""},
        {"a,b,a", true, {}, "Duplicate column name: a"},
        {"A,a", true, {"A", "a"}, ""},
        {"a,,b", true, {}, empty_name},
        {"a,b,", true, {}, empty_name},
        {"a,   ", true, {}, empty_name},
        {"a,   ", false, {"a", "   "}, ""},
        {"", true, {}, empty_name},
        {"x,,x", true, {}, empty_name},               // the first offence decides
        {"x,x,", true, {}, "Duplicate column name: x"},
        {"\xEF\xBB\xBF" "id,name", true, {"id", "name"}, ""},
        {"\xEF\xBB\xBF", true, {}, empty_name},
        {"\"a,b\",c", true, {"a,b", "c"}, ""},
        {"\xEF\xBB\xBF\"a,b\",c", true, {"a,b", "c"}, ""},
        {"\" a\",a", true, {}, "Duplicate column name: a"},
    };
    for (const auto& c : cases) {
        Names names;
        EXPECT_EQ(header_outcome(c.record, c.trim_headers, names), c.error)
            << "header: «" << visible(c.record) << "»";
        // Names are compared only when no error is expected.
        if (c.error.empty()) {
            EXPECT_EQ(names, c.names) << "header: «" << visible(c.record) << "»";
        }
    }
}

TEST(GeneratedNames, CountFromZero) {
    EXPECT_EQ(generated_names(0), Names{});
    EXPECT_EQ(generated_names(3), (Names{"col_0", "col_1", "col_2"}));
    // Numbers are not padded: the eleventh name is col_10.
    EXPECT_EQ(generated_names(11).back(), "col_10");
    EXPECT_NO_THROW(validate_header(generated_names(12)));
}

TEST(SelectColumns, FollowsUsecolsOrder) {
    const Names names = {"a", "b", "c"};
    // No usecols selects every column, whereas an empty list selects none. A repeated name repeats
    // its position, and the first missing name in usecols order is reported.
    const struct {
        std::optional<Names> usecols;
        std::vector<std::size_t> selection;
        std::string error;
    } cases[] = {
        {std::nullopt, {0, 1, 2}, ""},
        {Names{}, {}, ""},
        {Names{"c", "a"}, {2, 0}, ""},
        {Names{"a", "a"}, {0, 0}, ""},
        {Names{"x"}, {}, "Column not found: x"},
        {Names{"A"}, {}, "Column not found: A"},
        {Names{"a", "y", "z"}, {}, "Column not found: y"},
    };
    for (const auto& c : cases) {
        // A null pointer means that nothing is missing, so the name is read only when there is
        // one.
        const std::string* missing = first_missing_column(names, c.usecols);
        EXPECT_EQ(missing == nullptr ? std::string() : "Column not found: " + *missing, c.error);
        try {
            EXPECT_EQ(select_columns(names, c.usecols), c.selection);
            // Reached only if select_columns did not throw, so a row that expects an error fails
            // here when none is raised.
            EXPECT_EQ(c.error, "");
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
    // With no columns at all, any requested name is missing, but requesting nothing is still
    // valid.
    EXPECT_THROW(select_columns({}, Names{"a"}), std::runtime_error);
    EXPECT_EQ(select_columns({}, std::nullopt), std::vector<std::size_t>{});
}
