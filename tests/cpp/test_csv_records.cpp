#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv/csv_file.h"
#include "csv/record_scanner.h"
#include "csv/records.h"
#include "test_csv_helpers.h"

using namespace prelk;
using prelk::testing::TempCsv;
using prelk::testing::visible;

namespace {

using Fields = std::vector<std::string>;

CsvConfig with_delimiter(char delimiter) {
    CsvConfig config;
    config.delimiter = delimiter;
    return config;
}

// Every record of `text`, or the error message that ended the reading.
struct Records {
    std::vector<std::string> records;
    std::string error;
};

Records read_all_records(const std::string& text) {
    std::istringstream in(text);
    Records result;
    std::string record;
    try {
        while (read_record(in, record)) result.records.push_back(record);
    } catch (const std::runtime_error& error) {
        result.error = error.what();
    }
    return result;
}

}  // namespace

TEST(SplitRecord, QuoteAndDelimiterGrammar) {
    const struct {
        std::string record;
        char delimiter;
        Fields fields;
    } cases[] = {
        {"a,\"b,c\",d", ',', {"a", "b,c", "d"}},
        {"\"He said \"\"hi\"\"\"", ',', {"He said \"hi\""}},
        {"ab\"c,d\"e", ',', {"abc,de"}},  // a quote opens anywhere in a field
        {"a,b,", ',', {"a", "b", ""}},
        {",", ',', {"", ""}},
        {"", ',', {""}},
        {"\"\",x", ',', {"", "x"}},
        {" a , b ", ',', {" a ", " b "}},  // nothing is trimmed
        {"a\rb,c\r", ',', {"ab", "c"}},      // CR outside quotes is dropped
        {"\"a\rb\"", ',', {"a\rb"}},         // and kept inside
        {"\"a\nb\",c", ',', {"a\nb", "c"}},
        {"a\"\"b", ',', {"ab"}},             // an empty quoted section
        {"\"a\"\"", ',', {"a\""}},           // unterminated: the pair still counts
        {"a\tb,c\td", '\t', {"a", "b,c", "d"}},
        {"a\"b\"c", '"', {"abc"}},           // a quote delimiter never splits
        {"a\rb", '\r', {"a", "b"}},          // the delimiter test precedes the CR test
        {"x;\"1;2\";", ';', {"x", "1;2", ""}},
        {"\xEF\xBB\xBF" "a,\xC3\xA9", ',', {"\xEF\xBB\xBF" "a", "\xC3\xA9"}},  // bytes as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_record(with_delimiter(c.delimiter), c.record), c.fields)
            << "record: " << visible(c.record);
    }
}

TEST(HasOpenQuote, WalksQuotePairs) {
    const struct {
        std::string record;
        bool open;
    } cases[] = {
        {"", false},       {"abc", false},     {"\"", true},          {"\"\"", false},
        {"a\"b", true},    {"\"a\"\"", true},  {"\"\"\"", true},      {"\"\"\"\"", false},
        {"\"a\nb\"", false}, {"\"x\",\"", true}, {"x\"\"\"y\"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_open_quote(c.record), c.open) << "record: " << visible(c.record);
    }
}

TEST(ReadRecord, LinesQuotedLineBreaksAndLineEnds) {
    const struct {
        std::string text;
        std::vector<std::string> records;
        std::string error;
    } cases[] = {
        {"", {}, ""},
        {"a,b\n1,2\n", {"a,b", "1,2"}, ""},
        {"a,b\n1,2", {"a,b", "1,2"}, ""},  // a last line without LF counts
        {"a\n\nb\n", {"a", "", "b"}, ""},
        {"\n", {""}, ""},
        {"\"x\ny\",z\nw\n", {"\"x\ny\",z", "w"}, ""},
        {"\"x\n\ny\"\n", {"\"x\n\ny\""}, ""},
        {"\"a\"\"\nb\"\n", {"\"a\"\"\nb\""}, ""},  // the pair keeps the quote open
        {"a\r\nb\r\n", {"a", "b"}, ""},
        {"\r\n", {""}, ""},
        {"\"x\r\ny\"\r\nz\r\n", {"\"x\ny\"", "z"}, ""},
        {"a\rb\n", {"a\rb"}, ""},  // a lone CR stays for the splitter
        {"a\r", {"a\r"}, ""},      // no LF follows, so the CR stays
        {"\"open\n", {}, "Unterminated quoted CSV record"},
        {"\"open", {}, "Unterminated quoted CSV record"},
        {"a\n\"x\ny\n", {"a"}, "Unterminated quoted CSV record"},
    };
    for (const auto& c : cases) {
        const Records result = read_all_records(c.text);
        EXPECT_EQ(result.records, c.records) << "text: " << visible(c.text);
        EXPECT_EQ(result.error, c.error) << "text: " << visible(c.text);
    }
}

TEST(ReadRecord, CrLfTextReadsLikeLfText) {
    const std::string lf_text = "id,note\n1,\"two\nlines\"\n\n2,\"a,b\"\n3,\"\"\"q\"\"\"\n";
    std::string crlf_text;
    for (const char byte : lf_text) crlf_text += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
    EXPECT_EQ(read_all_records(crlf_text).records, read_all_records(lf_text).records);
}

TEST(ReadRecord, QuotedFieldWithManyLineBreaksIsOneRecord) {
    const std::size_t line_breaks = 100000;
    std::string field;
    for (std::size_t line = 0; line < line_breaks; ++line) field += "x\n";
    const std::string text = "\"" + field + "\",end\nnext\n";
    const Records result = read_all_records(text);
    ASSERT_EQ(result.records.size(), 2u);
    EXPECT_EQ(split_record(CsvConfig{}, result.records[0]), (Fields{field, "end"}));
    EXPECT_EQ(result.records[1], "next");

    TempCsv file(text);
    CsvFile csv(file.path());
    RecordScanner scanner(csv, ',');
    ScannedRecord record;
    ASSERT_TRUE(scanner.next(record));
    EXPECT_EQ(record.fields(), (Fields{field, "end"}));
}

namespace {

// What the scanner must produce for a file: read_record and split_record
// over its text, with a leading byte-order mark taken off (it still starts a
// record, so a file of only the mark has one empty record).
struct ExpectedScan {
    std::vector<Fields> records;
    BitVector empty;
    std::string error;
};

ExpectedScan expected_scan(std::string text, char delimiter) {
    const bool had_mark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (had_mark) text.erase(0, 3);
    const Records result = read_all_records(text);
    ExpectedScan expected;
    for (const auto& record : result.records) {
        expected.records.push_back(split_record(with_delimiter(delimiter), record));
        expected.empty.push_back(record.empty());
    }
    if (had_mark && result.records.empty() && result.error.empty()) {
        expected.records.push_back({""});
        expected.empty.push_back(true);
    }
    expected.error = result.error;
    return expected;
}

ExpectedScan scan_file(const std::string& path, char delimiter, std::size_t block_size) {
    CsvFile file(path);
    RecordScanner scanner(file, delimiter, block_size);
    ExpectedScan scanned;
    ScannedRecord record;
    try {
        while (scanner.next(record)) {
            scanned.records.push_back(record.fields());
            scanned.empty.push_back(record.empty);
        }
    } catch (const std::runtime_error& error) {
        scanned.error = error.what();
    }
    return scanned;
}

}  // namespace

// The block scanner that `read` uses must cut every input exactly as
// read_record and split_record do, wherever the block boundaries fall.
TEST(RecordScanner, AgreesWithReadRecordAndSplitRecord) {
    const std::string alphabet[] = {"a", "b", ",", ";", "\"", "\"", "\r", "\n", "\r\n", " ",
                                    "\xEF"};
    std::mt19937 generator(20240601);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    // Some longer texts, so that records and runs of plain bytes cross the
    // 16-byte steps of the byte search as well as block boundaries.
    std::uniform_int_distribution<int> long_length(25, 120);
    for (int input = 0; input < 3000; ++input) {
        std::string text = input % 7 == 0 ? "\xEF\xBB\xBF" : "";
        const int pieces = input % 5 == 0 ? long_length(generator) : length(generator);
        for (int piece = pieces; piece > 0; --piece) text += alphabet[pick(generator)];
        TempCsv file(text);
        for (const char delimiter : {',', ';', '"', '\r', '\n'}) {
            const ExpectedScan expected = expected_scan(text, delimiter);
            for (const std::size_t block_size : {std::size_t{4}, std::size_t{5}, std::size_t{37},
                                                 RecordScanner::BLOCK_SIZE}) {
                const ExpectedScan scanned = scan_file(file.path(), delimiter, block_size);
                ASSERT_EQ(scanned.records, expected.records)
                    << "text: " << visible(text) << " delimiter: " << visible({delimiter})
                    << " block: " << block_size;
                ASSERT_EQ(scanned.empty, expected.empty) << "text: " << visible(text);
                ASSERT_EQ(scanned.error, expected.error) << "text: " << visible(text);
            }
        }
    }
}

TEST(CsvFile, MissingFileAndDirectoryCannotBeOpened) {
    const std::string missing = std::filesystem::temp_directory_path() / "prelk_no_such_file.csv";
    const std::string directory = std::filesystem::temp_directory_path();
    for (const std::string& path : {missing, directory}) {
        try {
            CsvFile file(path);
            FAIL() << "opened " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Cannot open file: " + path);
        }
    }
}
