// Rows are grouped without key texts; the kept rows must be exactly those
// that equal row_key texts give, on data made to sit near every equality
// boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "clean/row_equality.h"
#include "clean/row_groups.h"
#include "clean/row_key.h"

using namespace prelk;

namespace {

// Builds a frame whose six columns, one per role and mostly of different dtypes, draw from small
// pools, so that equal keys and near misses both come up often. The seed settles every cell:
// values are picked with a plain modulo on the generator and not with a library distribution,
// whose results differ between platforms. Adding or moving a draw changes all cells after it.
Frame tricky_frame(std::size_t rows, unsigned seed) {
    std::mt19937 generator(seed);
    // Short texts near the key-text boundaries, and longer ones of every
    // length class the hash reads differently, pairwise one byte apart.
    const std::vector<std::string> texts = {"", "a", "a\x1f", "\x1f" "b", "b", "1:a", "0:", "ab",
                                            "abcd", "abce", "abcdefg", "abcdefh", "abcdefghijklmnop",
                                            "abcdefghijklmnoq", "abcdefghXjklmnopq",
                                            "abcdefghYjklmnopq", std::string(37, 'z'),
                                            std::string(36, 'z') + "y"};
    // By their six-digit texts, 0.1234561 and 0.1234564 are the same key ("0.123456") while
    // 0.1234566 is another ("0.123457"). 1e6 and 1000000.4 both read "1e+06", and the two zeros
    // differ as "0" and "-0".
    const std::vector<double> floats = {0.0, -0.0, 0.1234561, 0.1234564, 0.1234566, 1e6,
                                        1000000.4, std::numeric_limits<double>::quiet_NaN(),
                                        2.0, 1e-5};
    Column first("first", DType::STRING), second("second", DType::STRING);
    Column number("number", DType::FLOAT64), whole("whole", DType::INT64);
    Column flag("flag", DType::BOOL), nothing("nothing", DType::NULL_TYPE);
    for (std::size_t row = 0; row < rows; ++row) {
        // One cell in eight is null, to meet "" and the other values.
        const auto pick = [&](Column& column, const CellValue& value) {
            // The value is drawn by the caller before this null draw, so a cell uses up its draws
            // whether or not it ends up null.
            column.push_back(generator() % 8 == 0 ? CellValue() : value);
        };
        pick(first, texts[generator() % texts.size()]);
        pick(second, texts[generator() % texts.size()]);
        pick(number, floats[generator() % floats.size()]);
        // The cast comes before the subtraction because the generator's result is unsigned: 0 - 1
        // must give -1, not a huge number. The column holds -1, 0 and 1.
        pick(whole, static_cast<std::int64_t>(generator() % 3) - 1);
        pick(flag, generator() % 2 == 0);
        pick(nothing, std::int64_t{5});
    }
    std::vector<Column> columns;
    // This order fixes the column positions 0 to 5 that kSubsets refers to.
    for (Column* column : {&first, &second, &number, &whole, &flag, &nothing}) {
        columns.push_back(std::move(*column));
    }
    return Frame(std::move(columns));
}

// The kept rows of every mode, from the key texts themselves.
std::vector<std::uint8_t> model_kept_rows(const Frame& frame,
                                          const std::vector<std::size_t>& positions,
                                          KeepRows keep) {
    // The texts are kept because the second pass needs the finished maps: whether a row is the
    // last or the only one of its key is known only after all rows have been seen.
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::size_t> first_row, last_row, count;
    for (std::size_t row = 0; row < frame.num_rows(); ++row) {
        keys.push_back(row_key(frame, row, positions));
        // emplace leaves an existing entry alone, so the first row stays, while the assignment
        // below overwrites and ends at the last row. For keys A, B, A this gives first A = 0, last
        // A = 2 and count A = 2: FIRST keeps rows 0 and 1, LAST keeps 1 and 2, and NONE keeps only
        // row 1.
        first_row.emplace(keys.back(), row);
        last_row[keys.back()] = row;
        ++count[keys.back()];
    }
    std::vector<std::uint8_t> kept(frame.num_rows(), 0);
    for (std::size_t row = 0; row < frame.num_rows(); ++row) {
        const std::string& key = keys[row];
        switch (keep) {
            case KeepRows::FIRST: kept[row] = first_row[key] == row; break;
            case KeepRows::LAST: kept[row] = last_row[key] == row; break;
            default: kept[row] = count[key] == 1; break;
        }
    }
    return kept;
}

// Positions into tricky_frame. The first two swap a pair of text columns, where cell boundaries
// matter; {5} is the NULL_TYPE column alone; {0, 0, 2, 2} repeats columns; and the empty list
// leaves no cell to tell rows apart.
const std::vector<std::vector<std::size_t>> kSubsets = {
    {0, 1}, {1, 0}, {2}, {3, 4}, {5}, {0, 1, 2, 3, 4, 5}, {0, 0, 2, 2}, {}};

}  // namespace

// Runs the whole path, from column check through hashing to kept rows, and compares it with the
// model, which uses no hashes.
TEST(RowGroups, SameKeptRowsAsEqualRowKeys) {
    // Large enough to be split into several runs of hashes.
    const Frame frame = tricky_frame(40000, 7);
    for (const auto& positions : kSubsets) {
        // The columns are all full length and of valid dtypes, so an exception here fails the
        // test.
        check_key_columns(frame, positions, frame.num_rows());
        for (const KeepRows keep : {KeepRows::FIRST, KeepRows::LAST, KeepRows::NONE}) {
            EXPECT_EQ(kept_rows(frame, positions, frame.num_rows(), keep),
                      model_kept_rows(frame, positions, keep))
                << "keep " << static_cast<int>(keep) << ", " << positions.size() << " positions";
        }
    }
}

TEST(RowGroups, CollidingHashesStillCompareCells) {
    // Few distinct hashes: rows with equal hashes but different keys must be
    // told apart by their cells.
    const Frame frame = tricky_frame(3000, 11);
    for (const auto& positions : kSubsets) {
        // Computed once per subset and copied for each mask, since the masking below overwrites
        // its list.
        const std::vector<std::uint64_t> hashes = row_hashes(frame, positions, frame.num_rows());
        for (const std::uint64_t kept_bits : {std::uint64_t{0}, std::uint64_t{3}}) {
            std::vector<std::uint64_t> colliding = hashes;
            // Masking with 0 gives all rows one hash, and masking with 3 leaves at most four. Rows
            // of equal hash stay equal under any mask, so only the cell comparisons are put under
            // strain.
            for (std::uint64_t& hash : colliding) hash &= kept_bits;
            for (const KeepRows keep : {KeepRows::FIRST, KeepRows::LAST, KeepRows::NONE}) {
                EXPECT_EQ(kept_rows_by_hash(frame, positions, frame.num_rows(), keep, colliding),
                          model_kept_rows(frame, positions, keep))
                    << "hash bits " << kept_bits << ", keep " << static_cast<int>(keep);
            }
        }
    }
}

TEST(RowEquality, AgreesWithRowKeysOnEveryPair) {
    // Each row against the first row of equal key text and against a random
    // row: the typed comparisons and the texts must agree, and equal texts
    // must hash equal.
    const Frame frame = tricky_frame(3000, 13);
    std::mt19937 generator(5);
    for (const auto& positions : kSubsets) {
        const std::vector<KeyColumn> keys = key_columns(frame, positions);
        const std::vector<std::uint64_t> hashes = row_hashes(frame, positions, frame.num_rows());
        std::vector<std::string> texts;
        std::unordered_map<std::string, std::uint32_t> first_row;
        std::vector<RowPair> pairs;
        for (std::uint32_t row = 0; row < frame.num_rows(); ++row) {
            texts.push_back(row_key(frame, row, positions));
            // emplace returns the entry already there, or the new one, so a row that is first of
            // its text is paired with itself. For texts A, B, A the pairs are (0, 0), (1, 1) and
            // (2, 0).
            pairs.push_back({row, first_row.emplace(texts.back(), row).first->second});
            pairs.push_back({row, static_cast<std::uint32_t>(generator() % frame.num_rows())});
        }
        // A second loop is needed because the random partner can lie after the current row, where
        // its text did not exist yet while the pairs were being built.
        for (const RowPair& pair : pairs) {
            const bool equal_texts = texts[pair.row] == texts[pair.first];
            // A lambda, so that the message is put together only when an assertion fails.
            const auto context = [&] {
                return ::testing::Message() << positions.size() << " positions, rows " << pair.row
                                            << " and " << pair.first << ": \"" << texts[pair.row]
                                            << "\" vs \"" << texts[pair.first] << '"';
            };
            ASSERT_EQ(rows_equal(keys, pair.row, pair.first), equal_texts) << context();
            ASSERT_EQ(pairs_equal(keys, {pair}), equal_texts) << context();
            if (equal_texts) {
                // Checked in one direction only: rows with different texts may still share a hash.
                ASSERT_EQ(hashes[pair.row], hashes[pair.first]) << context();
            }
        }
    }
}

TEST(RowEquality, ManyPairsInAnyOrder) {
    // Pairs out of row order are compared in windows of rows; one unequal
    // pair anywhere, in any column, must still be found.
    const Frame frame = tricky_frame(20000, 17);
    const std::vector<std::size_t> positions = {0, 1, 2, 3, 4};
    const std::vector<KeyColumn> keys = key_columns(frame, positions);
    std::unordered_map<std::string, std::uint32_t> first_row;
    std::vector<RowPair> equal_pairs;
    std::vector<RowPair> unequal_pairs;
    for (std::uint32_t row = 0; row < frame.num_rows(); ++row) {
        const std::string text = row_key(frame, row, positions);
        const std::uint32_t first = first_row.emplace(text, row).first->second;
        // A row paired with itself is left out, so each listed pair compares two different rows.
        if (first != row) equal_pairs.push_back({row, first});
        // The row > 0 test comes first because row is unsigned and row - 1 would wrap around at
        // row 0.
        if (row > 0 && text != row_key(frame, row - 1, positions)) {
            unequal_pairs.push_back({row, row - 1});
        }
    }
    // With few pairs the checks below would prove little, so the data must supply enough of them.
    ASSERT_GT(equal_pairs.size(), 100u);
    std::mt19937 generator(3);
    for (const bool shuffled : {false, true}) {
        std::vector<RowPair> ordered = equal_pairs;
        if (shuffled) std::shuffle(ordered.begin(), ordered.end(), generator);
        EXPECT_TRUE(pairs_equal(keys, ordered)) << "shuffled " << shuffled;
        for (std::size_t unequal_idx = 0; unequal_idx < 50; ++unequal_idx) {
            // Takes 50 pairs spread evenly over the list: with 1000 unequal pairs, the indexes are
            // 0, 20, 40 up to 980.
            const RowPair unequal = unequal_pairs[unequal_idx * unequal_pairs.size() / 50];
            // In row order, or anywhere when shuffled.
            std::vector<RowPair> pairs = ordered;
            // The iterator must point into this copy, since insert accepts only positions in its
            // own vector. The + 1 allows an insertion at the very end, and lower_bound relies on
            // the unshuffled list being in ascending row order, as it was built.
            const auto at = shuffled ? pairs.begin() + static_cast<std::ptrdiff_t>(
                                                         generator() % (pairs.size() + 1))
                                     : std::lower_bound(pairs.begin(), pairs.end(), unequal,
                                                        [](const RowPair& left, const RowPair& right) {
                                                            return left.row < right.row;
                                                        });
            pairs.insert(at, unequal);
            EXPECT_FALSE(pairs_equal(keys, pairs)) << "rows " << unequal.row << " and "
                                                   << unequal.first << ", shuffled " << shuffled;
        }
    }
}

// Pins the cell texts that the model's keys rest on: null gives an empty text, doubles get six
// significant digits, and zero keeps its sign.
TEST(RowKey, CellTextsAndBoundaries) {
    EXPECT_EQ(key_cell_text(CellValue()), "");
    EXPECT_EQ(key_cell_text(CellValue(std::string("a\x1f"))), "a\x1f");
    EXPECT_EQ(key_cell_text(CellValue(std::int64_t{-42})), "-42");
    EXPECT_EQ(key_cell_text(CellValue(1.0 / 3)), "0.333333");
    EXPECT_EQ(key_cell_text(CellValue(1e6)), "1e+06");
    EXPECT_EQ(key_cell_text(CellValue(-0.0)), "-0");
    EXPECT_EQ(key_cell_text(CellValue(true)), "T");
    EXPECT_EQ(key_cell_text(CellValue(false)), "F");

    std::vector<Column> columns;
    columns.emplace_back("x", DType::STRING);
    columns.emplace_back("y", DType::STRING);
    columns[0].push_back(std::string("a\x1f"));
    columns[1].push_back(std::string("b"));
    columns[0].push_back(std::string("a"));
    // The literal is split because "\x1fb" would be read as one longer hex escape.
    columns[1].push_back(std::string("\x1f" "b"));
    const Frame frame(std::move(columns));
    // Simply joining the cells gives the same bytes for both rows, with or without a \x1f between
    // them, so row_key has to mark where each cell ends.
    EXPECT_NE(row_key(frame, 0, {0, 1}), row_key(frame, 1, {0, 1}));
}

TEST(RowGroups, OneLongRunOfManyGroups) {
    // Hashes without top bits put every row in one run, whose table must
    // grow far past its first size.
    Column id("id", DType::INT64);
    // 7919 shares no factor with 50000, so rows 0 to 49999 take every id once and rows 50000 to
    // 69999 repeat the ids of rows 0 to 19999. FIRST therefore keeps rows 0 to 49999, LAST keeps
    // 20000 to 69999, and NONE keeps 20000 to 49999.
    for (std::int64_t row = 0; row < 70000; ++row) id.push_back(CellValue((row * 7919) % 50000));
    std::vector<Column> columns;
    columns.push_back(std::move(id));
    const Frame frame(std::move(columns));
    std::vector<std::uint64_t> hashes = row_hashes(frame, {0}, frame.num_rows());
    // Clears the upper 16 bits and discards the lower 16. Equal hashes stay equal, and any rows
    // that newly collide are still told apart by their cells.
    for (std::uint64_t& hash : hashes) hash >>= 16;
    for (const KeepRows keep : {KeepRows::FIRST, KeepRows::LAST, KeepRows::NONE}) {
        EXPECT_EQ(kept_rows_by_hash(frame, {0}, frame.num_rows(), keep, hashes),
                  model_kept_rows(frame, {0}, keep))
            << "keep " << static_cast<int>(keep);
    }
}
