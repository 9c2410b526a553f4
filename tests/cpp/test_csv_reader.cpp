/*
 * Checks the CSV reader from the bytes of a file to the typed frame, and the schema scan that
 * types columns from a sample of rows. Most tests write a temporary file, set options through a
 * `Configure` function and compare the outcome as one text, in which a runtime_error appears as
 * its message, so results and failures fit the same tables. `reference_read` computes the expected
 * text one plain step at a time, and random and late-changing files are held to it with several
 * block sizes, with and without a second pass over the file. The last tests cover files that
 * change between passes, a pipe, the rule for reading a file again, and the memory a column keeps.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <random>
#include <sstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/frame.h"
#include "csv/header.h"
#include "csv/inference.h"
#include "csv/csv_file.h"
#include "csv/read_frame.h"
#include "csv/reader.h"
#include "csv/records.h"
#include "test_csv_helpers.h"

using namespace prelk;
using prelk::testing::TempCsv;
using prelk::testing::describe;
using prelk::testing::describe_text;
using prelk::testing::ExpectedColumn;
using prelk::testing::visible;

namespace {

// These fix which alternative of the variant a cell holds, which a bare literal would leave to
// conversion rules. `str_cell` takes a C string and so can't carry a NUL byte; tests that need one
// pass a std::string.
const CellValue NULL_CELL = std::monostate{};
CellValue str_cell(const char* text) { return std::string(text); }
CellValue int_cell(std::int64_t value) { return value; }

using Configure = std::function<void(CsvConfig&)>;
// Leaves the options as CsvConfig sets them. It has to be a real function, because the helpers
// call `configure` without a check and an empty std::function throws.
const Configure defaults = [](CsvConfig&) {};

// The temporary file lives until the function returns, so it exists during the whole read. Only
// runtime_error becomes text; an exception of another kind escapes and fails the test. A frame
// without columns gives the empty text.
std::string read_outcome(const std::string& bytes, const Configure& configure) {
    TempCsv file(bytes);
    CsvConfig config;
    configure(config);
    try {
        return describe_text(describe(CsvReader(config).read(file.path())));
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

Configure no_header = [](CsvConfig& config) { config.has_header = false; };
// The count is captured by value because the returned function outlives this call; `columns`
// copies its names for the same reason.
Configure rows(std::size_t count) {
    return [count](CsvConfig& config) { config.nrows = count; };
}
Configure columns(std::vector<std::string> names) {
    return [names](CsvConfig& config) { config.usecols = names; };
}

}  // namespace

// A short record is filled with nulls and cells beyond the header are dropped. Empty records are
// skipped, but a record of one comma is a row of two nulls. Quotes don't keep a number from being
// typed, and a column without any value is STRING. `usecols` sets the order of the columns and may
// repeat one.
TEST(CsvRead, FilesToTypedColumns) {
    // In "a,b,c\n1\n2,3,4.5\n" the first row lacks b and c. Those nulls don't count towards the
    // type, so b is INT64 from its 3 and c is FLOAT64 from its 4.5.
    const struct {
        std::string bytes;
        Configure configure;
        std::vector<ExpectedColumn> columns;
    } cases[] = {
        {"a,b\n1,x\n2,y\n", defaults,
         {{"a", DType::INT64, {int_cell(1), int_cell(2)}}, {"b", DType::STRING, {str_cell("x"), str_cell("y")}}}},
        {"", defaults, {}},
        {"", no_header, {}},
        {"a,b\n", defaults, {{"a", DType::STRING, {}}, {"b", DType::STRING, {}}}},
        {"a,b,c\n1\n", defaults,
         {{"a", DType::INT64, {int_cell(1)}}, {"b", DType::STRING, {NULL_CELL}}, {"c", DType::STRING, {NULL_CELL}}}},
        {"a,b,c\n1\n2,3,4.5\n", defaults,
         {{"a", DType::INT64, {int_cell(1), int_cell(2)}}, {"b", DType::INT64, {NULL_CELL, int_cell(3)}},
          {"c", DType::FLOAT64, {NULL_CELL, 4.5}}}},
        {"a,b\n1,2,3\n", defaults, {{"a", DType::INT64, {int_cell(1)}}, {"b", DType::INT64, {int_cell(2)}}}},
        {"a\n1\n\n\n2\n\n", defaults, {{"a", DType::INT64, {int_cell(1), int_cell(2)}}}},
        {"a\n1\n\n2\n3\n4\n5\n", rows(2), {{"a", DType::INT64, {int_cell(1), int_cell(2)}}}},
        {"a\n1\n2\nx\n", rows(2), {{"a", DType::INT64, {int_cell(1), int_cell(2)}}}},  // types from kept rows
        {"a,b\n1,2\n", rows(0), {{"a", DType::STRING, {}}, {"b", DType::STRING, {}}}},
        {"1,2\n", [](CsvConfig& config) { config.has_header = false; config.nrows = 0; }, {}},
        {"a\n1\n2\nx\n", defaults, {{"a", DType::STRING, {str_cell("1"), str_cell("2"), str_cell("x")}}}},
        {"1,2\n3,4\n", no_header,
         {{"col_0", DType::INT64, {int_cell(1), int_cell(3)}}, {"col_1", DType::INT64, {int_cell(2), int_cell(4)}}}},
        {"1,2\n3,4\n", [](CsvConfig& config) { config.has_header = false; config.usecols = std::vector<std::string>{"col_1"}; },
         {{"col_1", DType::INT64, {int_cell(2), int_cell(4)}}}},
        {"\n\n1\n2,3\n", no_header, {{"col_0", DType::INT64, {int_cell(1), int_cell(2)}}}},  // names from the first kept row
        {"a\n\"42\"\n", defaults, {{"a", DType::INT64, {int_cell(42)}}}},
        {"a,b,c\nx,\" \",y\n", defaults,
         {{"a", DType::STRING, {str_cell("x")}}, {"b", DType::STRING, {str_cell(" ")}}, {"c", DType::STRING, {str_cell("y")}}}},
        {"a,b\n,\n\"\",\n", defaults, {{"a", DType::STRING, {NULL_CELL, NULL_CELL}}, {"b", DType::STRING, {NULL_CELL, NULL_CELL}}}},
        {"a,b,c\n1,x,2\n3,y,4\n", columns({"c", "a"}),
         {{"c", DType::INT64, {int_cell(2), int_cell(4)}}, {"a", DType::INT64, {int_cell(1), int_cell(3)}}}},
        {"a,b\n1,x\n", columns({"a", "b", "a"}),
         {{"a", DType::INT64, {int_cell(1)}}, {"b", DType::STRING, {str_cell("x")}}, {"a", DType::INT64, {int_cell(1)}}}},
        {"a,b\n1,2\n", columns({}), {}},
        {"a\n1\n2.5\n", defaults, {{"a", DType::FLOAT64, {1.0, 2.5}}}},
        {"a\n1\ntrue\n", defaults, {{"a", DType::STRING, {str_cell("1"), str_cell("true")}}}},
        {"a\ntrue\nFALSE\n\"\"\n", defaults, {{"a", DType::BOOL, {true, false, NULL_CELL}}}},
        {"a\n9223372036854775807\n9223372036854775808\n", defaults,
         {{"a", DType::INT64, {int_cell(9223372036854775807), NULL_CELL}}}},
        {"a\n1e999\n2\n", defaults, {{"a", DType::FLOAT64, {NULL_CELL, 2.0}}}},
        {"a\n7\n9223372036854775808\n0.5\n", defaults,  // an int out of range is a float here
         {{"a", DType::FLOAT64, {7.0, 9223372036854775808.0, 0.5}}}},
        {"a\n0x1A\n 3\n", defaults, {{"a", DType::FLOAT64, {26.0, 3.0}}}},
        {"a\n\n\n\n1\n", defaults, {{"a", DType::INT64, {int_cell(1)}}}},
        {"a\n\"\"\n\"\"\n", defaults, {{"a", DType::STRING, {NULL_CELL, NULL_CELL}}}},
        {"a,b\n\"x\ny\",\"1\"\"\"\n", defaults,
         {{"a", DType::STRING, {str_cell("x\ny")}}, {"b", DType::STRING, {str_cell("1\"")}}}},
        {"a;b\n1,5;2\n", [](CsvConfig& config) { config.delimiter = ';'; },
         {{"a", DType::STRING, {str_cell("1,5")}}, {"b", DType::INT64, {int_cell(2)}}}},
        {" a , b \n1,2\n", [](CsvConfig& config) { config.trim_headers = false; },
         {{" a ", DType::INT64, {int_cell(1)}}, {" b ", DType::INT64, {int_cell(2)}}}},
        {"a\nx\n", [](CsvConfig& config) { config.encoding = "latin-1"; },
         {{"a", DType::STRING, {str_cell("x")}}}},
        {"\xEF\xBB\xBFid,name\n1,x\n", defaults,
         {{"id", DType::INT64, {int_cell(1)}}, {"name", DType::STRING, {str_cell("x")}}}},
        // The mark is no data without a header either.
        {"\xEF\xBB\xBF" "1,x\n", no_header,
         {{"col_0", DType::INT64, {int_cell(1)}}, {"col_1", DType::STRING, {str_cell("x")}}}},
        {"\xEF\xBB\xBF\n1\n", no_header, {{"col_0", DType::INT64, {int_cell(1)}}}},
        {"a\r\n1\r\n\r\n\"x\r\ny\"\r\n", defaults, {{"a", DType::STRING, {str_cell("1"), str_cell("x\ny")}}}},
        {"a\n1\r2\n", defaults, {{"a", DType::INT64, {int_cell(12)}}}},  // a lone CR is dropped
        {"a\n\r\n1\n", defaults, {{"a", DType::INT64, {int_cell(1)}}}},
        {"a\n\r\r\n1\n", defaults, {{"a", DType::INT64, {NULL_CELL, int_cell(1)}}}},  // «CR» is no empty record
    };
    // The texts hold the column types and print doubles in hexadecimal, so an INT64 1 and a
    // FLOAT64 1.0 differ while two NaN cells agree.
    for (const auto& c : cases) {
        EXPECT_EQ(read_outcome(c.bytes, c.configure), describe_text(c.columns))
            << "file: «" << visible(c.bytes) << "»";
    }
}

// Where a file and its options have several faults, the outcome shows which one is reported. A
// broken header record comes before its names, bad names come before a broken later record, and a
// broken record that is reached comes before a column that isn't found. Looking up `usecols`
// early, to save reading, would change these messages.
TEST(CsvRead, FailuresInTheirOrder) {
    const std::string unterminated = "error: Unterminated quoted CSV record";
    // After the last kept row one more record is read, whatever it is. With rows(1), "a\n1\n\"2\n"
    // therefore fails on the open quote, but with an empty line before that quote the empty record
    // is the one read and the broken one is not reached. With rows(0) the single record read is
    // the first after the header.
    const struct {
        std::string bytes;
        Configure configure;
        std::string outcome;
    } cases[] = {
        {"\"a,b\n1,2\n", defaults, unterminated},
        {"\"a,b\n", columns({"zz"}), unterminated},
        {"a,a\n\"1\n", defaults, "error: Duplicate column name: a"},
        {"a,,b\n", defaults, "error: CSV header contains an empty column name"},
        {"\n1\n", defaults, "error: CSV header contains an empty column name"},
        {"a\n1\n\"2\n", defaults, unterminated},
        {"a\n1\n\"2\n", rows(1), unterminated},   // the record after the limit is read
        {"a\n\"1\n", rows(0), unterminated},  // with no row kept the first is still read
        {"a\n1\n\"2\n", rows(0), "a:string[] "},
        {"a\n1\n\n\"2\n", rows(1), "a:int64[1 ] "},  // only one record after the limit
        {"a\n1\n2\n\"3\n", rows(1), "a:int64[1 ] "},
        {"a\n1\n\"2\n", columns({"x"}), unterminated},  // the whole file before the names
        {"a\n1\n", columns({"b", "c"}), "error: Column not found: b"},
        {"a\n1\n", columns({"A"}), "error: Column not found: A"},
        {"", columns({"a"}), "error: Column not found: a"},
        {"1,2\n", [](CsvConfig& config) { config.has_header = false; config.usecols = std::vector<std::string>{"a"}; },
         "error: Column not found: a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_outcome(c.bytes, c.configure), c.outcome) << "file: «" << visible(c.bytes) << "»";
    }
}

// Linux lets a directory be opened for reading and fails only the reads, yet `read` has to give it
// the same message as a missing file. For `scan_schema` just the kind of exception is checked.
TEST(CsvRead, PathsThatCannotBeRead) {
    const std::string missing = std::filesystem::temp_directory_path() / "prelk_missing.csv";
    const std::string directory = std::filesystem::temp_directory_path();
    for (const std::string& path : {missing, directory}) {
        try {
            CsvReader(CsvConfig{}).read(path);
            // FAIL returns from the test function, so a read that wrongly succeeds ends the test
            // here instead of passing through the handler.
            FAIL() << "read " << path;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Cannot open file: " + path);
        }
        EXPECT_THROW(CsvReader(CsvConfig{}).scan_schema(path), std::runtime_error);
    }
}

// A failed read must not be taken for the end of the file: that would give the frame without
// columns that an empty file gives.
TEST(CsvRead, FailedReadIsAnErrorNotAnEmptyFrame) {
    // Opens fine, but reading at offset 0 fails (the page is not mapped).
    const std::string path = "/proc/self/mem";
    try {
        CsvReader(CsvConfig{}).read(path);
        FAIL() << "read " << path;
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Error reading file: " + path);
    }
}

TEST(CsvRead, CrLfFileReadsLikeLfFile) {
    const std::string lf_files[] = {
        "id,note,score\n1,\"two\nlines\",2.5\n\n2,\"a,b\",\n3,\"\"\"q\"\"\",7\n",
        "\"h\n1\",h2\n\"\n\",x\n",
        "a\n\n\n",
    };
    // Every line feed gets a carriage return, also inside quotes, where the reader has to turn the
    // pair back into a line feed for the cells to match. The files above must hold no carriage
    // return of their own, or the two forms would differ in more than their line ends.
    for (const auto& lf_file : lf_files) {
        std::string crlf_file;
        for (const char byte : lf_file) crlf_file += byte == '\n' ? std::string("\r\n") : std::string(1, byte);
        EXPECT_EQ(read_outcome(crlf_file, defaults), read_outcome(lf_file, defaults))
            << "file: «" << visible(lf_file) << "»";
        EXPECT_EQ(read_outcome(crlf_file, no_header), read_outcome(lf_file, no_header))
            << "file: «" << visible(lf_file) << "»";
    }
}

// The options are changed between construction and reading. A reader that held a reference would
// see `has_header` false and look for a column "missing", which ends in an error.
TEST(CsvRead, ReaderKeepsItsOwnCopyOfTheOptions) {
    TempCsv file("a,b\n1,2\n");
    CsvConfig config;
    const CsvReader reader(config);
    config.usecols = std::vector<std::string>{"missing"};
    config.has_header = false;
    EXPECT_EQ(describe_text(describe(reader.read(file.path()))),
              "a:int64[1 ] b:int64[2 ] ");
}

// The note is one field of 100000 lines and 300000 bytes. A reader that went back to the start of
// the record for each further line would scan about 15 billion bytes, so this also guards the
// running time.
TEST(CsvRead, LongQuotedFieldAndManyRows) {
    std::string note;
    for (int line = 0; line < 100000; ++line) note += "ab\n";
    std::string bytes = "id,note\n1,\"" + note + "\"\n";
    // Starts at 2 because the quoted record is row 1, which makes 50000 rows; the id at index
    // 49999 is therefore 50000.
    for (int row = 2; row <= 50000; ++row) bytes += std::to_string(row) + ",x\n";
    TempCsv file(bytes);
    const Frame frame = CsvReader(CsvConfig{}).read(file.path());
    ASSERT_EQ(frame.num_rows(), 50000u);
    EXPECT_EQ(frame.column_by_name("note").at(0), CellValue(note));
    EXPECT_EQ(frame.column_by_name("id").at(49999), CellValue(std::int64_t{50000}));
}

namespace {

// The counterpart of `read_outcome` for the schema scan, with the same rule for errors. The types
// arrive as names already, and the pairs are written in the order the scan gives them.
std::string schema_outcome(const std::string& bytes, const Configure& configure) {
    TempCsv file(bytes);
    CsvConfig config;
    configure(config);
    try {
        std::string text;
        for (const auto& [name, dtype] : CsvReader(config).scan_schema(file.path())) {
            text += name + ":" + dtype + " ";
        }
        return text;
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

std::string repeated(const std::string& line, int count) {
    std::string text;
    for (int copy = 0; copy < count; ++copy) text += line;
    return text;
}

}  // namespace

namespace {

// `text` with every '@' turned into a NUL byte.
std::string with_nul(std::string text) {
    // The tables write '@' because a plain literal turned into a std::string would end at its
    // first NUL byte. For the same reason '@' can't serve as ordinary data in them.
    for (char& byte : text) {
        if (byte == '@') byte = '\0';
    }
    return text;
}

}  // namespace

// strtoll and strtod stop at a NUL byte, but the bytes after it belong to the
// field: a field holding one is text, kept whole, in `read` and `scan_schema`
// alike. ('@' stands for the NUL byte.)
TEST(CsvReadAndScan, FieldWithNulByteIsText) {
    // In the file with columns a and b, a merges INT64, STRING and INT64 to STRING. Its other
    // cells must then come back as written: "-0" would be lost if the text were made again from
    // the integer 0.
    const struct {
        std::string bytes;
        std::vector<ExpectedColumn> columns;
        std::string schema;
    } cases[] = {
        {"a\n7@x\n", {{"a", DType::STRING, {with_nul("7@x")}}}, "a:string "},
        {"a\n1.5@abc\n", {{"a", DType::STRING, {with_nul("1.5@abc")}}}, "a:string "},
        {"a\n7@\n", {{"a", DType::STRING, {with_nul("7@")}}}, "a:string "},
        {"a\n1e3@\n", {{"a", DType::STRING, {with_nul("1e3@")}}}, "a:string "},
        {"a\n@7\n", {{"a", DType::STRING, {with_nul("@7")}}}, "a:string "},
        {"a\ntrue@\n", {{"a", DType::STRING, {with_nul("true@")}}}, "a:string "},
        // One such row among numbers: the whole column is text, as it was.
        {"a,b\n1,2.5\n7@,3\n-0,4e0\n",
         {{"a", DType::STRING, {std::string("1"), with_nul("7@"), std::string("-0")}},
          {"b", DType::FLOAT64, {2.5, 3.0, 4.0}}},
         "a:string b:float64 "},
        {"a\n1.5\n2\n\"8@e1\"\n",
         {{"a", DType::STRING, {std::string("1.5"), std::string("2"), with_nul("8@e1")}}},
         "a:string "},
        {"a\ntrue\n@\n", {{"a", DType::STRING, {std::string("true"), with_nul("@")}}}, "a:string "},
    };
    for (const auto& c : cases) {
        // Only the file's bytes still hold '@' here; the expected cells went through `with_nul` in
        // the table.
        const std::string bytes = with_nul(c.bytes);
        EXPECT_EQ(read_outcome(bytes, defaults), describe_text(c.columns)) << "file: «" << visible(bytes) << "»";
        EXPECT_EQ(schema_outcome(bytes, defaults), c.schema) << "file: «" << visible(bytes) << "»";
    }
}

// strtod flags a result below the smallest normal double as a range error,
// but the double holds it: a subnormal is a value. Only overflow to infinity
// and underflow to zero make a null.
TEST(CsvReadAndScan, SubnormalFloatsAreValues) {
    // Column b is filled in each row, so a null in a can't be confused with a dropped row. It
    // begins with integers and turns FLOAT64 at 5.5, so its 1 to 4 have to come out as doubles.
    const std::string bytes =
        "a,b\n"
        "4.9406564584124654e-324,1\n"
        "-2.22809558104713e-312,2\n"
        "2.2250738585072008890245868760858598876504231122409594654935248e-308,3\n"
        "1e-400,4\n"
        "1e400,5.5\n"
        "-0x1p-1074,-1e-310\n";
    const std::vector<ExpectedColumn> columns = {
        {"a", DType::FLOAT64,
         {0x1p-1074, -0x0.000690000006cp-1022, 0x0.fffffffffffffp-1022, NULL_CELL, NULL_CELL,
          -0x1p-1074}},
        {"b", DType::FLOAT64, {1.0, 2.0, 3.0, 4.0, 5.5, -1e-310}},  // -1e-310 is subnormal
    };
    // The text shows doubles in hexadecimal, so a subnormal flushed to zero or rounded once too
    // often is seen.
    EXPECT_EQ(read_outcome(bytes, defaults), describe_text(columns));
    EXPECT_EQ(schema_outcome(bytes, defaults), "a:float64 b:float64 ");
}

// The sample is the first 100 records that aren't empty. After 149 integers an "x" is record 150
// and goes unseen, but after 99 it is the hundredth and makes the column STRING. The scan takes no
// notice of `usecols` or `nrows`, and without a header it names columns by position from 1, unlike
// the col_0 of `read`.
TEST(CsvScanSchema, HeaderAndSampleTypes) {
    // Used under the one-column header "a", so the empty second cell of each line is dropped.
    // These lines fill the sample exactly, which leaves the open quote after them unread; with 99
    // lines the same quote is an error.
    const std::string hundred_ints = repeated("1,\n", 100);
    const struct {
        std::string bytes;
        Configure configure;
        std::string outcome;
    } cases[] = {
        {"", defaults, ""},
        {"a,b\n", defaults, "a:string b:string "},
        {"b,a\n1,x\n", defaults, "b:int64 a:string "},
        {"a,b,c\n1,2.5,true\n,3,\n", defaults, "a:int64 b:float64 c:bool "},
        {"a,b\n" + repeated("1,\n", 149) + "x,\n", defaults, "a:int64 b:string "},
        {"a\n" + repeated("1\n", 99) + "x\n", defaults, "a:string "},
        {"a\n" + repeated("1\n\n", 100) + "x\n", defaults, "a:int64 "},  // empty records don't count
        {"a\n" + repeated("1\n", 99) + "\n\nx\n", defaults, "a:string "},
        {"a,b,c\n1\n2,x,3,y\n", defaults, "a:int64 b:string c:int64 "},
        {"1,2\n3,4\n", no_header, "1:int64 2:int64 "},
        {"\xEF\xBB\xBFid,n\n1,2\n", defaults, "id:int64 n:int64 "},
        {"a,b\n1,2\n", [](CsvConfig& config) { config.usecols = std::vector<std::string>{"zz"}; config.nrows = 0; },
         "a:int64 b:int64 "},
        {" a ,b\n1,2\n", [](CsvConfig& config) { config.trim_headers = false; }, " a :int64 b:int64 "},
        {"a|b\n1|x\n", [](CsvConfig& config) { config.delimiter = '|'; }, "a:int64 b:string "},
        {"a\n" + hundred_ints + "\"open\n", defaults, "a:int64 "},  // not read past the sample
        {"a\n" + repeated("1\n", 99) + "\"open\n", defaults, "error: Unterminated quoted CSV record"},
        {"\"a\n", defaults, "error: Unterminated quoted CSV record"},
        {"a,a\n", defaults, "error: Duplicate column name: a"},
        {"a,\n", defaults, "error: CSV header contains an empty column name"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(schema_outcome(c.bytes, c.configure), c.outcome) << "file: «" << visible(c.bytes) << "»";
    }
}

namespace {

// `read` done the plain way, step by step with the record, header and
// inference functions: what the fast reader must match exactly.
std::string reference_read(const std::string& bytes, const CsvConfig& config) {
    try {
        std::istringstream in(bytes);
        std::string record;
        bool first_record = true;
        // Gives the next record in `record` with the byte order mark taken off the first.
        // `first_record` is cleared whether or not a mark was there, so the same three bytes
        // further on are data. On a record shorter than the mark, compare looks at the bytes there
        // are and finds a difference.
        auto next_record = [&]() {
            if (!read_record(in, record)) return false;
            if (first_record && record.compare(0, 3, "\xEF\xBB\xBF") == 0) record.erase(0, 3);
            first_record = false;
            return true;
        };
        std::vector<std::string> names;
        // The order of the condition matters: without a header no record may be consumed here, or
        // the first row would be lost. For an empty file the names stay empty.
        if (config.has_header && next_record()) {
            names = header_names(config, split_record(config, record));
        }
        std::vector<std::vector<std::string>> rows;
        // A record is read before the limit is checked, which yields the one record of look-ahead.
        // With nrows 1 the first row is kept, the next record is read and may throw, and then the
        // loop stops. Empty records are not kept and so don't use up the limit.
        if (next_record()) {
            do {
                if (config.nrows && rows.size() >= *config.nrows) break;
                if (!record.empty()) rows.push_back(split_record(config, record));
            } while (next_record());
        }
        // The first kept row sets the number of columns, so nrows 0 without a header gives none,
        // and the extra cells of wider rows below are ignored.
        if (!config.has_header && !rows.empty()) names = generated_names(rows[0].size());
        // Comes after all reading, so a missing column is reported only when the records read were
        // sound.
        const std::vector<std::size_t> selection = select_columns(names, config.usecols);
        std::vector<ExpectedColumn> columns;
        for (const std::size_t position : selection) {
            // Starts from the neutral type, so the first cell with a value sets it. A cell missing
            // from a short row is passed over, with the same effect as an empty one.
            DType dtype = DType::NULL_TYPE;
            for (const auto& row : rows) {
                if (position < row.size()) dtype = merge_dtypes(dtype, infer_cell_type(row[position]));
            }
            if (dtype == DType::NULL_TYPE) dtype = DType::STRING;
            // Conversion has to wait for the final type: for "1" and "2.5" the first cell must
            // become 1.0, which isn't known until the second has been seen.
            Column column(names[position], dtype);
            for (const auto& row : rows) {
                if (position < row.size()) {
                    column.push_back(parse_cell(row[position], dtype));
                } else {
                    column.push_null();
                }
            }
            ExpectedColumn described{column.name(), column.dtype(), {}};
            for (std::size_t row = 0; row < column.size(); ++row) described.cells.push_back(column.at(row));
            columns.push_back(described);
        }
        return describe_text(columns);
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

std::string tuned_read_outcome(const std::string& path, const CsvConfig& config, const ReadTuning& tuning) {
    // Calls `read_frame` directly, since CsvReader's `read` is given no tuning, and turns the
    // outcome into the same text so that it can be set against `reference_read`.
    try {
        return describe_text(describe(read_frame(config, path, tuning)));
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

}  // namespace

TEST(CsvRead, MatchesThePlainStepByStepRead) {
    // Delimiters, quotes and line ends are repeated to make them more frequent. Pieces are joined
    // with nothing between them, so "1" and "1.5" may become 11.5 and a quote may open in the
    // middle of a field. Some pieces, such as "1", "a" and "col_0", can also match the names
    // chosen below.
    const std::string pieces[] = {
        "1", "2", "-0", "007", " 3", "4 ", "1.5", "1e3", "1e999", "0x1A", "inf", "NaN", "true",
        "FALSE", "x", "", " ", "9223372036854775808", "-9223372036854775808", "a", "b",
        ",", ",", ",", ";", "\"", "\"", "\n", "\n", "\n", "\r\n", "\r", "\xEF\xBB\xBF", "col_0",
        std::string(1, '\0'), "-2.5e-310", "1e-400",
    };
    // No value means all columns and an empty list means none, which are different requests. The
    // other lists ask for names that only some files have, in another order or twice.
    const std::optional<std::vector<std::string>> usecol_choices[] = {
        std::nullopt, std::vector<std::string>{}, std::vector<std::string>{"1"},
        std::vector<std::string>{"col_1", "col_0"}, std::vector<std::string>{"a", "a"},
    };
    // The distribution's algorithm is left to the standard library, so the files are the same in
    // each run with one library but may differ with another.
    std::mt19937 generator(99);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int input = 0; input < 1500; ++input) {
        std::string bytes;
        // Draws 0 to 39 pieces, so empty files occur as well.
        for (int piece = static_cast<int>(generator() % 40); piece > 0; --piece) bytes += pieces[pick(generator)];
        TempCsv file(bytes);
        for (int variant = 0; variant < 4; ++variant) {
            CsvConfig config;
            config.has_header = generator() % 2 == 0;
            config.trim_headers = generator() % 3 != 0;
            config.delimiter = generator() % 4 == 0 ? ';' : ',';
            if (generator() % 3 == 0) config.nrows = generator() % 4;
            config.usecols = usecol_choices[generator() % std::size(usecol_choices)];
            // Worked out from the bytes in memory, not from the file, so it shares none of the
            // file reading under test.
            const std::string expected = reference_read(bytes, config);
            std::string outcome;
            try {
                outcome = describe_text(describe(CsvReader(config).read(file.path())));
            } catch (const std::runtime_error& error) {
                outcome = std::string("error: ") + error.what();
            }
            ASSERT_EQ(outcome, expected)
                << "file: «" << visible(bytes) << "» header " << config.has_header << " nrows "
                << (config.nrows ? std::to_string(*config.nrows) : "-");
            // Tiny blocks, with and without reading the file twice.
            for (const bool may_read_twice : {true, false}) {
                ReadTuning tuning;
                // With blocks this small a field, a CR LF pair, a doubled quote or the byte order
                // mark can be cut at a block's edge, so the state carried from one block to the
                // next gets tested.
                tuning.block_size = may_read_twice ? 4 : 7;
                tuning.may_read_twice = may_read_twice;
                ASSERT_EQ(tuned_read_outcome(file.path(), config, tuning), expected)
                    << "file: «" << visible(bytes) << "» read twice " << may_read_twice;
            }
        }
    }
}

// Arbitrary bytes either read or fail with a runtime_error; the frame is
// always rectangular.
TEST(CsvRead, ArbitraryBytesNeverCrash) {
    std::mt19937 generator(5);
    for (int input = 0; input < 500; ++input) {
        std::string bytes;
        for (int byte_idx = static_cast<int>(generator() % 300); byte_idx > 0; --byte_idx) {
            // Two bytes in ten are drawn as commas, one as a quote and one as a line feed. With
            // even odds a line feed would come once in 256 bytes, and these short files would
            // seldom have more than a row or two.
            const unsigned roll = generator() % 10;
            bytes += roll < 2 ? ',' : roll < 3 ? '"' : roll < 4 ? '\n' : static_cast<char>(generator() % 256);
        }
        TempCsv file(bytes);
        for (const bool has_header : {true, false}) {
            CsvConfig config;
            config.has_header = has_header;
            // Any byte may be the delimiter, the quote, the line feed and NUL included.
            config.delimiter = static_cast<char>(generator() % 256);
            const CsvReader reader(config);
            try {
                const Frame frame = reader.read(file.path());
                for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
                    ASSERT_EQ(frame.column_by_index(col_idx).size(), frame.num_rows());
                }
            } catch (const std::runtime_error&) {
            }
            // In a block of its own, so the scan is tried even when the read failed.
            try {
                reader.scan_schema(file.path());
            } catch (const std::runtime_error&) {
            }
        }
    }
}

namespace {

// Columns whose type changes late, over enough rows to span many blocks:
// numbers and booleans that turn STRING (their early texts fetched again),
// integers that turn FLOAT64 (with texts strtod reads unlike their integer
// value), empty runs, short rows, empty lines and quoted records.
std::string late_changes_file() {
    std::string bytes = "late_text,late_float,flags,reals,empties,quoted\n";
    // Each of these is a whole number by its spelling, but the INT64 made from it may not do once
    // the column turns FLOAT64: "-0" has become 0 and lost its sign, and 99999999999999999999 has
    // become null though a double can hold its size. The text itself has to be converted again.
    const char* odd_integers[] = {"-0", "99999999999999999999", "+5", " 7", "007", "-00",
                                  "-9223372036854775809"};
    for (int row = 0; row < 3000; ++row) {
        // The numbers lie between -500 and 499; row 1 gives 919 - 500 = 419. Row 2500 turns the
        // column to text, so the 2500 cells before it are needed as they were written.
        std::string record = row == 2500 ? "x" : std::to_string(row * 7919 % 1000 - 500);
        record += ",";
        // Every 97th row takes the next odd spelling: row 97 the second, row 679 the first again.
        // Row 2000 then turns the column FLOAT64.
        record += row == 2000 ? "2.5" : row % 97 == 0 ? odd_integers[row / 97 % 7] : std::to_string(row);
        record += ",";
        record += row == 2999 ? "maybe" : row % 3 == 0 ? "TRUE" : row % 3 == 1 ? "false" : "";
        record += ",";
        // The "n/a" in the last row makes this column STRING, so "1e999", a null until then, has
        // to come back as text, and "1.5e3" may not return as 1500.
        record += row == 2999 ? "n/a" : row % 5 == 0 ? "1e999" : row % 5 == 1 ? "-0.0" : "1.5e3";
        record += ",";
        record += row < 1500 ? "" : "a b";
        record += ",";
        record += row == 2800 ? "\"two\nlines, quoted\"" : "\"" + std::to_string(row) + "\"";
        // Keeps the first comma, so row 11 becomes "-391,": a number, an empty cell and four
        // missing ones. The rows with the late changes, 2000, 2500, 2800 and 2999, are not
        // multiples of 11 and stay whole.
        if (row % 11 == 0) record = record.substr(0, record.find(',') + 1);  // a short row
        bytes += record + (row % 13 == 0 ? "\n\n" : "\n");
    }
    return bytes;
}

std::vector<CsvConfig> late_changes_configs() {
    // With nrows 2600 the changes in row 2999 are out of reach, so the flags stay BOOL and the
    // reals FLOAT64. Without a header the header line is itself a row of words, which makes every
    // column text from the start.
    std::vector<CsvConfig> configs(4);
    configs[1].nrows = 2600;  // the late text and the flags' change are past the limit
    configs[2].usecols = std::vector<std::string>{"quoted", "late_text", "flags", "late_text"};
    configs[3].has_header = false;
    return configs;
}

}  // namespace

TEST(CsvRead, LateTypeChangesOverManyRowsAndBlocks) {
    const std::string bytes = late_changes_file();
    TempCsv file(bytes);
    for (const CsvConfig& config : late_changes_configs()) {
        const std::string expected = reference_read(bytes, config);
        // Blocks of 5 bytes cut through most records and blocks of 100 hold a few of them; the
        // last size is the scanner's own constant.
        for (const std::size_t block_size : {std::size_t{5}, std::size_t{100}, RecordScanner::BLOCK_SIZE}) {
            for (const bool may_read_twice : {true, false}) {
                ReadTuning tuning;
                tuning.block_size = block_size;
                tuning.may_read_twice = may_read_twice;
                ASSERT_EQ(tuned_read_outcome(file.path(), config, tuning), expected)
                    << "block " << block_size << " read twice " << may_read_twice << " nrows "
                    << (config.nrows ? std::to_string(*config.nrows) : "-");
            }
        }
    }
}

// A file that changes before it is read again is read once more, whole, as
// it is then: the result is that of reading the new file.
TEST(CsvRead, FileChangedBeforeTheSecondPassIsReadAgain) {
    // The "z" in the last row turns a from numbers to text, so the reader needs the texts "1" and
    // "2" again. That calls for a second pass, and the hook below changes the file just before it.
    const std::string first = "a,b\n1,x\n2,y\nz,w\n";
    const std::string changes[] = {
        "a,b\n3,p\nq,r\n",     // another size
        "a,b\n7,x\n8,y\nq,w\n",  // the same size, a later time of change
        "a,b\n1,x\n2,y\n\"z\n",  // now broken
    };
    for (const std::string& changed : changes) {
        TempCsv file(first);
        ReadTuning tuning;
        tuning.before_second_pass = [&]() {
            std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
            out << changed;
            // Must come before the time is set: the stream may hold the bytes until it is closed,
            // and writing them would set the time of change anew.
            out.close();
            // Leaves the access time alone and sets the time of change to a fixed later moment.
            // Two writes in quick succession could otherwise carry the same time on a coarse
            // clock, and the change of equal size would go unnoticed.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
            utimensat(AT_FDCWD, file.path().c_str(), times, 0);
        };
        EXPECT_EQ(tuned_read_outcome(file.path(), CsvConfig{}, tuning), reference_read(changed, CsvConfig{}))
            << "changed to «" << visible(changed) << "»";
    }
}

// A pipe can be read only once: every text is kept while reading it.
TEST(CsvRead, PipeReadsLikeFile) {
    const std::string bytes = late_changes_file();
    const std::string path = std::filesystem::temp_directory_path() /
                             ("prelk_csv_pipe_" + std::to_string(getpid()));
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe blocks until its other end is opened too, so writer and reader need separate
    // threads.
    std::thread writer([&]() {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    });
    const std::string outcome = tuned_read_outcome(path, CsvConfig{}, ReadTuning{});
    // The thread has to be joined before its object is destroyed, or the program terminates. The
    // outcome is compared only after the pipe is removed, so a mismatch leaves no pipe behind.
    writer.join();
    std::remove(path.c_str());
    EXPECT_EQ(outcome, reference_read(bytes, CsvConfig{}));
}

TEST(CsvFile, OnlyAnUnchangedRegularFileCanBeReadAgain) {
    TempCsv file("a\n1\n");
    CsvFile regular(file.path());
    char bytes[16];
    // The file holds four bytes, so the first read takes them all and the second returns 0 for the
    // end. Reaching the end doesn't stop a regular file from being read again.
    EXPECT_EQ(regular.read(bytes, sizeof bytes), 4u);
    EXPECT_EQ(regular.read(bytes, sizeof bytes), 0u);
    EXPECT_TRUE(regular.can_read_again());
    {
        // Appends through a second stream while `regular` is still open; the two added bytes
        // change the file's size.
        std::ofstream out(file.path(), std::ios::binary | std::ios::app);
        out << "2\n";
    }
    EXPECT_FALSE(regular.can_read_again());

    // A size of 0 says nothing about the content, as the /proc file below shows, so a file that
    // really is empty can't be read again either.
    TempCsv empty("");
    EXPECT_FALSE(CsvFile(empty.path()).can_read_again());
    CsvFile made_up("/proc/self/status");  // size 0, yet it reads bytes
    EXPECT_EQ(made_up.size_when_opened(), 0u);
    EXPECT_GT(made_up.read(bytes, sizeof bytes), 0u);
    EXPECT_FALSE(made_up.can_read_again());
}

// Storage is reserved from the row count the first rows suggest; a file
// whose later rows are much longer must not leave that room in the column.
TEST(CsvRead, SkewedFileKeepsNoSpareRoom) {
    // The first rows take 4 bytes each and the file has about 4.2 million, which suggests over a
    // million rows, or some 8 MB of integers. In fact there are 5001, which need about 40 KB.
    std::string bytes = "a,b\n";
    for (int row = 0; row < 5000; ++row) bytes += "1,x\n";
    bytes += "2," + std::string(4 << 20, 'y') + "\n";
    TempCsv file(bytes);
    const Frame frame = CsvReader(CsvConfig{}).read(file.path());
    const Column& numbers = frame.column_by_name("a");
    ASSERT_EQ(numbers.size(), 5001u);
    // The bound is about 146 KB: twice the values' own size, which allows for a vector that grows
    // by doubling, and 64 KB for the rest.
    EXPECT_LT(numbers.memory_usage(), 2 * 5001 * sizeof(std::int64_t) + 64 * 1024);
    // The last value is checked as well, since giving up spare room may move the values.
    EXPECT_EQ(numbers.at(5000), CellValue(std::int64_t{2}));
}
