// Reading a file in blocks of records, on threads or not, against the serial
// read: every value, type, null and error must be the same, wherever the
// block edges fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/frame.h"
#include "csv/block_read.h"
#include "csv/column_parts.h"
#include "csv/record_blocks.h"
#include "csv/reader.h"
#include "csv/record_ends.h"
#include "csv/task_threads.h"
#include "random_csv.h"
#include "test_csv_helpers.h"

using namespace prelk;
using prelk::testing::configs_for;
using prelk::testing::outcome;
using prelk::testing::random_csv;
using prelk::testing::TempCsv;
using prelk::testing::visible;

namespace {

// Record ends found piece by piece, for every piece size, against a plain
// walk that keeps the quote state byte by byte.
std::vector<std::size_t> plain_record_starts(const std::string& bytes) {
    std::vector<std::size_t> starts;
    bool inside = false;
    for (std::size_t pos = 0; pos < bytes.size(); ++pos) {
        if (bytes[pos] == '"') inside = !inside;
        if (bytes[pos] == '\n' && !inside && pos + 1 < bytes.size()) starts.push_back(pos + 1);
    }
    return starts;
}

}  // namespace

TEST(RecordEnds, PiecesAgreeWithAPlainWalkForEverySize) {
    std::mt19937 generator(7);
    for (int input = 0; input < 300; ++input) {
        std::string bytes = random_csv(generator);
        // Quotes must be balanced up to the last line feed for the plain walk.
        if (bytes.size() < 2) continue;
        const std::vector<std::size_t> want = plain_record_starts(bytes);
        for (std::size_t piece_size = 1; piece_size <= bytes.size() + 1; piece_size += 1 + piece_size / 3) {
            std::vector<PieceQuotes> pieces;
            for (std::size_t begin = 0; begin < bytes.size(); begin += piece_size) {
                pieces.push_back(scan_piece_quotes(bytes.data() + begin,
                                                   std::min(piece_size, bytes.size() - begin)));
            }
            const RecordRanges counted = plan_record_ranges_counted(0, bytes.size(), piece_size, pieces);
            std::vector<ByteRange> ranges = plan_record_ranges(0, bytes.size(), piece_size, pieces);
            ASSERT_EQ(counted.ranges.size(), ranges.size());
            ASSERT_EQ(counted.line_feeds.size(), ranges.size());
            for (std::size_t idx = 0; idx < ranges.size(); ++idx) {
                // A block's room for numbers is sized by these counts.
                const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(ranges[idx].begin);
                const auto last = bytes.begin() + static_cast<std::ptrdiff_t>(ranges[idx].end);
                ASSERT_EQ(counted.line_feeds[idx], static_cast<std::size_t>(std::count(first, last, '\n')))
                    << "range " << idx << " with pieces of " << piece_size << " in «" << visible(bytes) << "»";
            }
            ASSERT_FALSE(ranges.empty());
            EXPECT_EQ(ranges.front().begin, 0u);
            EXPECT_EQ(ranges.back().end, bytes.size());
            for (std::size_t idx = 1; idx < ranges.size(); ++idx) {
                ASSERT_EQ(ranges[idx].begin, ranges[idx - 1].end);
                // Every cut is a record start of the plain walk, and the
                // first one in its piece.
                const std::size_t cut = ranges[idx].begin;
                ASSERT_TRUE(std::binary_search(want.begin(), want.end(), cut))
                    << "cut at " << cut << " with pieces of " << piece_size << " in «" << visible(bytes) << "»";
                const std::size_t piece_begin = (cut - 1) / piece_size * piece_size;
                for (const std::size_t start : want) {
                    ASSERT_FALSE(start > piece_begin && start < cut)
                        << "an earlier record start " << start << " in the piece of " << cut;
                }
            }
        }
    }
}

TEST(RecordEnds, LongWordsCountQuotesAndLineFeeds) {
    // 64-byte words, a tail, and both start states.
    std::string bytes(150, 'x');
    bytes[10] = '"';
    bytes[70] = '\n';   // inside quotes when the piece starts outside
    bytes[100] = '"';
    bytes[130] = '\n';  // outside
    const PieceQuotes piece = scan_piece_quotes(bytes.data(), bytes.size());
    EXPECT_FALSE(piece.odd_quotes);
    EXPECT_EQ(piece.first_record_start[0], 131u);
    EXPECT_EQ(piece.first_record_start[1], 71u);
    const PieceQuotes none = scan_piece_quotes("\"ab\"", 4);
    EXPECT_EQ(none.first_record_start[0], PieceQuotes::NO_END);
    // In parts of whole words, the same answer.
    PieceQuotesScan parts;
    parts.add(bytes.data(), 64);
    parts.add(bytes.data() + 64, 64);
    parts.add(bytes.data() + 128, 22);
    EXPECT_EQ(parts.result().first_record_start[0], 131u);
    EXPECT_EQ(parts.result().first_record_start[1], 71u);
    EXPECT_FALSE(parts.result().odd_quotes);
    EXPECT_EQ(parts.result().line_feeds, 2u);
    EXPECT_EQ(parts.result().line_feeds_to_start[0], 2u);
    EXPECT_EQ(parts.result().line_feeds_to_start[1], 1u);
    // Once both ends are known the rest is only counted, in any parts.
    std::string long_tail = bytes + std::string(9000, '\n') + "\"x\"\"" + std::string(300, 'y');
    PieceQuotesScan odd_parts;
    odd_parts.add(long_tail.data(), 192);
    odd_parts.add(long_tail.data() + 192, long_tail.size() - 192);
    EXPECT_EQ(odd_parts.result().line_feeds, 9002u);
    EXPECT_TRUE(odd_parts.result().odd_quotes);
    EXPECT_EQ(scan_piece_quotes(long_tail.data(), long_tail.size()).line_feeds, 9002u);
    // Long stretches without quotes, skipped while only the start inside
    // quotes lacks its end, and then the quote that ends it.
    std::string quote_late;
    for (int line = 0; line < 5000; ++line) quote_late += "x\n";
    quote_late += "\"y\nz";
    const PieceQuotes late = scan_piece_quotes(quote_late.data(), quote_late.size());
    EXPECT_EQ(late.first_record_start[0], 2u);
    EXPECT_EQ(late.first_record_start[1], 10003u);
    EXPECT_EQ(late.line_feeds, 5001u);
    EXPECT_EQ(late.line_feeds_to_start[0], 1u);
    EXPECT_EQ(late.line_feeds_to_start[1], 5001u);
    EXPECT_TRUE(late.odd_quotes);
}

TEST(BlockRead, EqualsTheSerialReadForEveryBlockSizeAndThreadCount) {
    std::mt19937 generator(2026);
    const TaskThreads two{2, {}, std::chrono::milliseconds(5)};
    const TaskThreads seven{7, {}, std::chrono::milliseconds(5)};
    // Under a sanitizer every read costs ten times as much.
    const int inputs = std::getenv("PRELK_SANITIZED") != nullptr ? 40 : 150;
    for (int input = 0; input < inputs; ++input) {
        const std::string bytes = random_csv(generator);
        TempCsv file(bytes);
        for (const CsvConfig& config : configs_for(generator)) {
            const std::string expected = outcome([&] { return CsvReader(config).read(file.path()); });
            for (std::size_t block_size = 1; block_size <= bytes.size() + 1; block_size += 1 + block_size / 2) {
                const BlockReadOptions options{block_size};
                ASSERT_EQ(outcome([&] { return read_frame_in_blocks(config, file.path(), options, run_tasks_in_order); }),
                          expected)
                    << "blocks of " << block_size << " in «" << visible(bytes) << "»";
                if (block_size % 3 != 1) continue;  // threads on a share of the sizes
                ASSERT_EQ(outcome([&] { return read_frame_in_blocks(config, file.path(), options, two); }), expected)
                    << "2 threads, blocks of " << block_size << " in «" << visible(bytes) << "»";
                ASSERT_EQ(outcome([&] { return read_frame_in_blocks(config, file.path(), options, seven); }), expected)
                    << "7 threads, blocks of " << block_size << " in «" << visible(bytes) << "»";
            }
        }
    }
}

namespace {

// `columns` copies of the column of `cells` side by side, as one file.
std::string side_by_side(const std::vector<std::string>& cells, std::size_t columns) {
    std::string bytes;
    for (std::size_t column = 0; column < columns; ++column) bytes += (column ? ",c" : "c") + std::to_string(column);
    bytes += "\n";
    for (const std::string& cell : cells) {
        for (std::size_t column = 0; column < columns; ++column) bytes += (column ? "," : "") + cell;
        bytes += "\n";
    }
    return bytes;
}

}  // namespace

// Blocks write numbers and texts straight into each column's one buffer,
// sized by their line feeds and bytes, and the columns are then closed up
// in place: every way a block's share can differ from its room, on every
// block size, against the serial read. Past 64 columns texts get no room
// and the blocks' own columns are joined instead.
TEST(BlockRead, ColumnsWrittenInPlaceEqualTheSerialRead) {
    struct Case {
        const char* what;
        std::vector<std::string> cells;
    };
    std::vector<std::string> long_texts;
    for (int row = 0; row < 40; ++row) long_texts.push_back(std::string(1 + (row * 37) % 90, 'a' + row % 26));
    const std::vector<Case> cases = {
        {"integers", {"1", "2", "-3", "", "40", "5"}},
        {"integers that turn floats in a later block", {"1", "2", "", "3", "4", "5.5", "6", "-0", "7"}},
        {"out-of-range and negative-zero integers then floats",
         {"99999999999999999999", "-0", "00", "1", "2.5", "3"}},
        {"blank lines between records", {"1", "", "2", "\n\n", "3", "\n", "4.5", "x"}},
        {"quoted line breaks", {"\"a\nb\"", "1", "\"\n\n\"", "2", "\"c\r\nd\"", "e"}},
        {"numbers, then texts in a later block", {"1", "2", "3", "4", "5", "6", "7", "x", "8"}},
        {"texts, then numbers in a later block", {"x", "1", "2", "3", "4", "5", "6", "7", "8"}},
        {"only empty fields", {"", "", "", "", ""}},
        {"empty fields, then bools", {"", "", "", "", "true", "false", ""}},
        {"texts with empty fields and escaped quotes", {"\"a\"\"b\"", "", "\"\"", "c", "", "dd"}},
        {"long texts", long_texts},
    };
    const TaskThreads two{2, {}, std::chrono::milliseconds(5)};
    for (const Case& test : cases) {
        for (const std::size_t columns : {std::size_t{1}, std::size_t{3}, std::size_t{70}}) {
            const std::string bytes = side_by_side(test.cells, columns);
            TempCsv file(bytes);
            const std::string expected = outcome([&] { return CsvReader(CsvConfig{}).read(file.path()); });
            for (std::size_t block_size = 1; block_size <= bytes.size() + 1; block_size += 1 + block_size / 4) {
                ASSERT_EQ(outcome([&] { return read_frame_in_blocks(CsvConfig{}, file.path(), {block_size}, two); }),
                          expected)
                    << test.what << ", " << columns << " columns, blocks of " << block_size;
            }
        }
    }
}

namespace {

// The steps as a cluster takes them: a first pass for the types only, then
// every block read straight into the joined types, then the blocks joined.
Frame read_by_steps(const CsvConfig& config, const std::string& path, std::size_t piece_size) {
    CsvFile file(path);
    const std::optional<RecordLayout> layout = read_record_layout(config, file);
    if (!layout) return CsvReader(config).read(path);
    // A row limit keeps the file whole: one block, limited.
    if (config.nrows) piece_size = layout->data_end;
    std::vector<PieceQuotes> pieces;
    for (std::size_t begin = layout->data_begin; begin < layout->data_end; begin += piece_size) {
        pieces.push_back(scan_file_piece(file, begin, std::min(begin + piece_size, layout->data_end)));
    }
    const std::vector<ByteRange> ranges =
        plan_record_ranges(layout->data_begin, layout->data_end, piece_size, pieces);
    std::vector<DType> types(layout->slots.count(), DType::NULL_TYPE);
    for (const ByteRange& range : ranges) {
        Block block;
        block.range = range;
        read_block(config, file, layout->slots, block, config.nrows);
        const std::vector<DType> own = block_types(block);
        for (std::size_t slot = 0; slot < types.size(); ++slot) types[slot] = merge_dtypes(types[slot], own[slot]);
    }
    std::vector<std::vector<Column>> parts(layout->slots.count());
    for (const ByteRange& range : ranges) {
        std::vector<Column> columns = read_block_as(config, file, layout->slots, types, range, config.nrows);
        for (std::size_t slot = 0; slot < columns.size(); ++slot) parts[slot].push_back(std::move(columns[slot]));
    }
    std::vector<Column> built;
    for (std::vector<Column>& column_parts : parts) {
        const Column& first = column_parts.front();
        built.push_back(join_column_parts(first.name(), first.dtype(), column_parts));
    }
    return Frame(layout->slots.frame_columns(std::move(built)));
}

}  // namespace

TEST(BlockRead, StepsWithTypesKnownAheadEqualTheSerialRead) {
    std::mt19937 generator(77);
    for (int input = 0; input < 100; ++input) {
        const std::string bytes = random_csv(generator);
        TempCsv file(bytes);
        for (const CsvConfig& config : configs_for(generator)) {
            const std::string expected = outcome([&] { return CsvReader(config).read(file.path()); });
            for (const std::size_t piece_size : {1, 3, 16, 200}) {
                ASSERT_EQ(outcome([&] { return read_by_steps(config, file.path(), piece_size); }), expected)
                    << "pieces of " << piece_size << " in «" << visible(bytes) << "»";
            }
        }
    }
}

TEST(BlockRead, ALimitedReadChecksTheRecordAfterTheLimit) {
    TempCsv file("a\n1\n\n2\n\"open");
    for (const std::size_t limit : {0, 1, 2, 3}) {
        CsvConfig config;
        config.nrows = limit;
        const std::string expected = outcome([&] { return CsvReader(config).read(file.path()); });
        EXPECT_EQ(outcome([&] { return read_by_steps(config, file.path(), 1); }), expected) << "nrows " << limit;
    }
}

TEST(BlockRead, TextsThatDoNotFitTheirPlannedTypeAreAChange) {
    TempCsv file("n\n1\nx\n");
    CsvFile opened(file.path());
    const std::optional<RecordLayout> layout = read_record_layout(CsvConfig{}, opened);
    ASSERT_TRUE(layout);
    const ByteRange all{layout->data_begin, layout->data_end};
    EXPECT_THROW(read_block_as(CsvConfig{}, opened, layout->slots, {DType::INT64}, all), FileChanged);
    EXPECT_EQ(read_block_as(CsvConfig{}, opened, layout->slots, {DType::STRING}, all).front().size(), 2u);
}

// A text column far longer than the others, in a file of too many columns
// for texts to be written in place, is copied into the frame by many tasks
// at once (the others by one task each): its rows, nulls and bytes must
// land where the serial read puts them, whichever parts meet in a word of
// the mask. With few columns it is written in place.
TEST(BlockRead, ALongTextColumnCopiedByManyThreadsEqualsTheSerialRead) {
    for (const int extra_columns : {0, 67}) {
        std::mt19937 generator(7);
        std::string bytes = "n,comment,flag";
        std::string extra_fields;
        for (int column = 0; column < extra_columns; ++column) {
            bytes += ",e" + std::to_string(column);
            extra_fields += "," + std::to_string(column % 3);
        }
        bytes += "\n";
        for (int row = 0; row < 300; ++row) {
            bytes += std::to_string(row) + ",";
            const unsigned kind = generator() % 5;
            if (kind == 1) {
                bytes += "\"" + std::string(generator() % 200, 'w') + "\nsaid \"\"so\"\"\r\n" + "\"";
            } else if (kind != 0) {
                bytes += std::string(1 + generator() % 300, static_cast<char>('a' + row % 26));
            }
            bytes += generator() % 2 == 0 ? ",true" + extra_fields + "\n" : "," + extra_fields + "\r\n";
        }
        TempCsv file(bytes);
        const TaskThreads seven{7, {}, std::chrono::milliseconds(5)};
        const std::string expected = outcome([&] { return CsvReader(CsvConfig{}).read(file.path()); });
        for (const std::size_t block_size : {1, 97, 640, 4096, 20000}) {
            ASSERT_EQ(outcome([&] { return read_frame_in_blocks(CsvConfig{}, file.path(), {block_size}, seven); }),
                      expected)
                << "blocks of " << block_size << " with " << extra_columns << " more columns";
        }
    }
}
