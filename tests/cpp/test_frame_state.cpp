// Pickle states: every column comes back exactly (floats bit for bit, texts
// byte for byte), value buffers view the column's storage, and a damaged
// state throws the documented std::invalid_argument instead of reading out
// of bounds or allocating what it claims.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "persist/frame_state.h"
#include "persist/header_bytes.h"
#include "persist/state_header.h"

using namespace prelk;
using namespace prelk::persist;

namespace {

// Null cells go through the same push_back as values, so `cells` lists the rows in order, nulls
// included.
Column column_of(const std::string& name, DType dtype, const std::vector<CellValue>& cells) {
    Column column(name, dtype);
    for (const auto& cell : cells) column.push_back(cell);
    return column;
}

const CellValue null_cell;
// The explicit size keeps NUL bytes inside the text; building the string from the pointer alone
// would stop at the first one.
CellValue text(const char* bytes, std::size_t size) { return std::string(bytes, size); }

// Equal names, dtypes, masks and values; doubles compared bit for bit.
void expect_same_column(const Column& expected, const Column& actual) {
    EXPECT_EQ(actual.name(), expected.name());
    EXPECT_EQ(actual.dtype(), expected.dtype());
    EXPECT_EQ(actual.null_mask(), expected.null_mask());
    validate(actual.dtype(), actual.data());
    // Comparing doubles with == would reject a NaN that came back intact and accept -0.0 returned
    // as 0.0, so their bytes are compared. The size check comes first because memcmp reads
    // want.size() * 8 bytes from both sides, and empty vectors are skipped because their data()
    // may be null.
    if (expected.dtype() == DType::FLOAT64) {
        const auto& want = std::get<Float64Values>(expected.data());
        const auto& got = std::get<Float64Values>(actual.data());
        ASSERT_EQ(got.size(), want.size());
        if (!want.empty()) {
            EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * 8), 0);
        }
    } else {
        EXPECT_TRUE(actual.data() == expected.data());
    }
}

void expect_same_frame(const Frame& expected, const Frame& actual) {
    // A fatal check, because the loop indexes both frames by the expected count and
    // column_by_index throws past the end.
    ASSERT_EQ(actual.num_cols(), expected.num_cols());
    for (std::size_t col_idx = 0; col_idx < expected.num_cols(); ++col_idx) {
        SCOPED_TRACE("column " + std::to_string(col_idx));
        expect_same_column(expected.column_by_index(col_idx), actual.column_by_index(col_idx));
    }
}

// The views point into the buffers of `state` and copy nothing, so the state must stay alive while
// they are in use. Their order is the encoder's, which the decoder relies on to match buffers to
// columns.
std::vector<std::string_view> views(const EncodedState& state) {
    std::vector<std::string_view> buffers;
    for (const StateBuffer& buffer : state.buffers) buffers.emplace_back(buffer.data, buffer.size);
    return buffers;
}

// The encoded state dies when this returns, and callers read the frame afterwards, so the decoded
// columns cannot depend on the state's own buffers.
Frame round_trip(const Frame& frame) {
    const EncodedState state = encode_frame_state(frame);
    return decode_frame_state(state.header, views(state));
}

// One column of each dtype, `rows` rows, every third row null when `nulls`.
Frame every_dtype(std::size_t rows, bool nulls) {
    Column texts("s", DType::STRING), ints("i", DType::INT64), floats("f", DType::FLOAT64),
        bools("b", DType::BOOL), empties("n", DType::NULL_TYPE);
    // Values that a plain comparison or a conversion through text could lose: NaN, negative zero,
    // both infinities and a subnormal. With nulls on, rows 1 and 4 of each six are null, so -0.0
    // and 1e-310 are carried by the pass without nulls.
    const double specials[] = {std::nan(""), -0.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e-310, 2.5};
    for (std::size_t row = 0; row < rows; ++row) {
        if (nulls && row % 3 == 1) {
            for (Column* column : {&texts, &ints, &floats, &bools, &empties}) column->push_null();
            continue;
        }
        // Lengths cycle through 0 to 3, so empty texts are mixed with others: row 0 gives "", row
        // 2 "cc", row 3 "ddd" and row 4 "" again.
        texts.push_back(std::string(row % 4, static_cast<char>('a' + row % 26)));
        ints.push_back(static_cast<std::int64_t>(row) * -1000003);
        floats.push_back(specials[row % 6]);
        bools.push_back(row % 2 == 0);
        empties.push_null();
    }
    std::vector<Column> columns;
    for (Column* column : {&texts, &ints, &floats, &bools, &empties}) columns.push_back(*column);
    return Frame(std::move(columns));
}

}  // namespace

TEST(FrameState, EveryDtypeRoundTrips) {
    // 130 rows: masks and bool bits span whole words and end inside a byte.
    for (const std::size_t rows : {0, 1, 7, 8, 9, 64, 130}) {
        for (const bool nulls : {false, true}) {
            SCOPED_TRACE(std::to_string(rows) + " rows, nulls " + std::to_string(nulls));
            const Frame frame = every_dtype(rows, nulls);
            expect_same_frame(frame, round_trip(frame));
        }
    }
}

// Two different kinds of empty: a header with no columns at all, and five columns that have names
// and dtypes but no rows.
TEST(FrameState, EmptyFrameAndColumnlessFrame) {
    EXPECT_EQ(round_trip(Frame()).num_cols(), 0u);
    const Frame empty_columns = every_dtype(0, false);
    expect_same_frame(empty_columns, round_trip(empty_columns));
}

TEST(FrameState, RepeatedNamesKeepOrderAndLookup) {
    std::vector<Column> columns;
    columns.push_back(column_of("x", DType::INT64, {std::int64_t{1}}));
    columns.push_back(column_of("x", DType::STRING, {std::string("two")}));
    columns.push_back(column_of("", DType::BOOL, {true}));
    const Frame frame(std::move(columns));
    const Frame back = round_trip(frame);
    expect_same_frame(frame, back);
    // Lookup by name must find the later "x" after decoding as well, so the order of the columns
    // has to survive, not just their contents.
    EXPECT_EQ(back.column_by_name("x").dtype(), DType::STRING);
}

TEST(FrameState, TextsAndNamesAreBytes) {
    const char nul_inside[] = {'a', '\0', 'b'};
    const char invalid_utf8[] = {'\xff', '\xc3', '(', '\xed', '\xa0', '\x80'};
    // The null row and the empty text after it both take zero bytes, so the mask alone tells them
    // apart. The name also holds a NUL and an invalid byte, which works because names are stored
    // with their length.
    const Column texts = column_of(std::string("n\0\xfe", 3), DType::STRING,
                                   {text(nul_inside, 3), text(invalid_utf8, 6), null_cell,
                                    std::string(), text("\0", 1)});
    const EncodedState state = encode_column_state(texts);
    expect_same_column(texts, decode_column_state(state.header, views(state)));
}

TEST(FrameState, NullRowsComeBackHoldingPlaceholders) {
    // Writable arrays over a column may have put values under its nulls.
    const NullMask nulls = {false, true, true};
    const Column ints("i", DType::INT64, Int64Values{1, 5, -7}, nulls);
    const Column floats("f", DType::FLOAT64, Float64Values{1.5, -0.0, std::nan("")}, nulls);
    const Column bools("b", DType::BOOL, BitVector{true, true, true}, nulls);
    std::vector<Column> columns = {ints, floats, bools};
    const Frame back = round_trip(Frame(std::move(columns)));
    EXPECT_EQ(back.column_by_index(0).data(), ColumnData(Int64Values{1, 0, 0}));
    const auto& doubles = std::get<Float64Values>(back.column_by_index(1).data());
    EXPECT_EQ(doubles[0], 1.5);
    // -0.0 == 0.0 is true, so the equality check below would not notice a leftover sign bit. The
    // -0.0 lay under a null and must come back as plain 0.0.
    EXPECT_FALSE(std::signbit(doubles[1]));
    EXPECT_EQ(doubles[1], 0.0);
    EXPECT_EQ(doubles[2], 0.0);
    EXPECT_EQ(back.column_by_index(2).data(), ColumnData(BitVector{true, false, false}));
    EXPECT_EQ(back.column_by_index(2).null_mask(), nulls);
}

TEST(FrameState, NullTypeMaskRoundTripsBitForBit) {
    // A NULL_TYPE column has no values, so its mask is all the state holds.
    NullMask mask(70, true);
    // The non-null rows are the first, the last, and the two on either side of the 64-bit word
    // boundary, where a packing slip would show.
    mask[0] = mask[63] = mask[64] = mask[69] = false;
    const Column empties("n", DType::NULL_TYPE, std::monostate{}, mask);
    const EncodedState state = encode_column_state(empties);
    ASSERT_EQ(state.buffers.size(), 1u);
    expect_same_column(empties, decode_column_state(state.header, views(state)));
}

TEST(FrameState, ValueBuffersViewTheColumnsBlockAndOutliveWrites) {
    Column floats = column_of("f", DType::FLOAT64, {1.5, null_cell, 3.5});
    Column texts = column_of("s", DType::STRING, {std::string("ab"), std::string("c")});
    const EncodedState float_state = encode_column_state(floats);
    const EncodedState text_state = encode_column_state(texts);

    // A FLOAT64 column gives two buffers, mask then values; a STRING column gives three: mask,
    // offsets, text bytes. The mask is packed into fresh bytes, while the others point straight at
    // the column's storage, which the pointer comparisons prove.
    ASSERT_EQ(float_state.buffers.size(), 2u);
    EXPECT_FALSE(float_state.buffers[0].views_column_storage);  // the packed mask
    EXPECT_TRUE(float_state.buffers[1].views_column_storage);
    EXPECT_EQ(static_cast<const void*>(float_state.buffers[1].data),
              std::get<Float64Values>(floats.data()).data());
    ASSERT_EQ(text_state.buffers.size(), 3u);
    EXPECT_EQ(static_cast<const void*>(text_state.buffers[1].data),
              std::get<PackedStrings>(texts.data()).offsets_data());
    EXPECT_EQ(text_state.buffers[2].data, std::get<PackedStrings>(texts.data()).bytes_data());

    // The column detaches from the block the state holds before it writes.
    std::get<Float64Values>(floats.pin_data())[0] = 99.0;
    // The appends, like the pinned write of 99.0 before them, must land in storage other than the
    // block the states view. Both states therefore still decode to the old cells: 1.5, null, 3.5
    // and "ab", "c".
    floats.push_back(4.5);
    texts.push_back(std::string("more"));
    expect_same_column(column_of("f", DType::FLOAT64, {1.5, null_cell, 3.5}),
                       decode_column_state(float_state.header, views(float_state)));
    expect_same_column(column_of("s", DType::STRING, {std::string("ab"), std::string("c")}),
                       decode_column_state(text_state.header, views(text_state)));
}

TEST(FrameState, PinnedColumnIsEncodedFromACopy) {
    Column ints = column_of("i", DType::INT64, {std::int64_t{1}, std::int64_t{2}});
    // Here the pin comes before the encoding, unlike in the test above. The caller already holds a
    // writable reference, and a write through it cannot make the column detach first, so the
    // encoder has to take its own copy of the values.
    auto& pinned = std::get<Int64Values>(ints.pin_data());
    const EncodedState state = encode_column_state(ints);
    EXPECT_NE(static_cast<const void*>(state.buffers[1].data), pinned.data());
    // Had the state viewed the pinned block, this write would change it and the decode below would
    // give 42, 2 instead of 1, 2.
    pinned[0] = 42;
    const Column back = decode_column_state(state.header, views(state));
    EXPECT_EQ(back.data(), ColumnData(Int64Values{1, 2}));
}

// add_column accepts columns of different lengths, so such a frame can exist in memory. The check
// falls to the encoder, which keeps it from producing a state the decoder would refuse for unequal
// row counts.
TEST(FrameState, FrameWithUnequalColumnsIsNotEncoded) {
    Frame frame;
    frame.add_column(column_of("a", DType::INT64, {std::int64_t{1}, std::int64_t{2}}));
    frame.add_column(column_of("b", DType::INT64, {std::int64_t{1}}));
    try {
        encode_frame_state(frame);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "Cannot pickle a frame whose columns differ in length");
    }
}

// The header's kind byte is 0 for a frame and 1 for a single column. Each decoder refuses the
// other kind, so a stored column cannot come back as a frame with one column.
TEST(FrameState, KindMustMatchTheDecoder) {
    const EncodedState column = encode_column_state(column_of("a", DType::BOOL, {true}));
    EXPECT_THROW(decode_frame_state(column.header, views(column)), std::invalid_argument);
    const EncodedState frame = encode_frame_state(Frame());
    EXPECT_THROW(decode_column_state(frame.header, views(frame)), std::invalid_argument);
}

namespace {

// A state whose header and buffers a case can damage freely.
struct EditableState {
    std::uint32_t version = kStateVersion;
    std::uint8_t kind = 0;
    // Written as given and not taken from columns.size(), so that a case can make the header claim
    // more or fewer columns than follow.
    std::uint64_t column_count = 0;
    std::vector<ColumnLayout> columns;
    std::vector<std::uint32_t> dtype_numbers;  // written instead of the layouts' dtypes
    std::string trailing;                      // appended after the last column
    std::optional<std::uint64_t> first_name_length;  // written instead of the first name's
    // The buffers of all columns in one flat list, column after column. The sizes the header
    // declares sit apart in `columns`, so changing one side alone creates a mismatch.
    std::vector<std::string> buffers;

    // Writes the fields in the order the decoder reads them: marker, version, kind and column
    // count take 4 + 4 + 1 + 8 = 17 bytes. Each column then adds its name length, name, dtype
    // number, row count and one 8-byte size per buffer. A one-letter INT64 column takes 8 + 1 + 4
    // + 8 + 16 = 37 bytes. A new header field must be added here at the same place.
    std::string header() const {
        HeaderWriter writer;
        writer.put_bytes("PRLK");
        writer.put_u32(version);
        writer.put_u8(kind);
        writer.put_u64(column_count);
        for (std::size_t col_idx = 0; col_idx < columns.size(); ++col_idx) {
            const ColumnLayout& layout = columns[col_idx];
            writer.put_u64(col_idx == 0 && first_name_length ? *first_name_length
                                                             : layout.name.size());
            writer.put_bytes(layout.name);
            writer.put_u32(dtype_numbers[col_idx]);
            writer.put_u64(layout.rows);
            for (const std::uint64_t size : layout.buffer_sizes) writer.put_u64(size);
        }
        writer.put_bytes(trailing);
        return writer.take();
    }

    // The views refer to `buffers` and become invalid once a buffer is resized or the list
    // changes, so take them after the damage is done.
    std::vector<std::string_view> buffer_views() const {
        return std::vector<std::string_view>(buffers.begin(), buffers.end());
    }

    // Keeps the header's size of buffer `buffer_idx` of column `col_idx` in step.
    void resize_buffer(std::size_t col_idx, std::size_t buffer_idx, std::size_t size) {
        // Skips the buffers of the columns before this one: for column 1, buffer 1 in the valid
        // state that is 1 + 3 = 4, the INT64 values.
        std::size_t flat_idx = buffer_idx;
        for (std::size_t before = 0; before < col_idx; ++before) {
            flat_idx += columns[before].buffer_sizes.size();
        }
        buffers[flat_idx].resize(size);
        columns[col_idx].buffer_sizes[buffer_idx] = size;
    }

    // Works while column 0 is a STRING column, since buffer 1 then holds its offsets. There is one
    // offset more than rows, so `row` runs from 0 to 3. The valid offsets are 0, 2, 2, 3, and row
    // r spans offset r to offset r + 1. Setting offset 2 to 3 gives the null row 1 one byte of
    // text, and setting offset 3 to -1 makes row 2 end before it starts.
    std::int64_t& offset(std::size_t row) {
        return reinterpret_cast<std::int64_t*>(buffers[1].data())[row];
    }
};

// Column 0 STRING ["ab", null, "c"], column 1 INT64, column 2 BOOL, 3 rows each.
EditableState valid_state() {
    // Gives seven buffers: 0 to 2 are the mask (1 byte), offsets (32) and text (3) of "s"; 3 and 4
    // the mask and values (24) of "i"; 5 and 6 the mask and bits (1 byte each) of "b". The damage
    // cases address them by these numbers, so a change to the columns here shifts the indexes and
    // the sizes in their messages.
    std::vector<Column> columns;
    columns.push_back(column_of("s", DType::STRING, {std::string("ab"), null_cell, std::string("c")}));
    columns.push_back(column_of("i", DType::INT64, {std::int64_t{1}, null_cell, std::int64_t{3}}));
    columns.push_back(column_of("b", DType::BOOL, {true, false, null_cell}));
    const EncodedState encoded = encode_frame_state(Frame(std::move(columns)));
    // Reading the layouts back from the encoded header takes the buffer sizes from the encoder, so
    // they need not be worked out again here.
    const StateHeader header = read_state_header(encoded.header);
    EditableState state;
    state.column_count = header.columns.size();
    state.columns = header.columns;
    for (const ColumnLayout& layout : header.columns) {
        state.dtype_numbers.push_back(static_cast<std::uint32_t>(layout.dtype));
    }
    // Each buffer is copied into a string of its own, because the encoded state ends with this
    // function and the cases need bytes they can overwrite.
    for (const StateBuffer& buffer : encoded.buffers) state.buffers.emplace_back(buffer.data, buffer.size);
    return state;
}

// `damage` edits a fresh valid state in place, and `message` is the complete error text expected
// from decoding the result.
struct DamagedCase {
    const char* label;
    std::function<void(EditableState&)> damage;
    std::string message;
};

const std::string kDamaged = "Damaged prelk pickle state: ";

}  // namespace

TEST(FrameState, DamagedStatesThrowTheDocumentedError) {
    // Large enough that trusting it for an allocation or a loop would be noticed, yet it still
    // fits a signed 64-bit integer.
    const std::uint64_t huge = std::uint64_t{1} << 62;
    // Each case breaks one rule and pins the whole message, so it also fixes which check reports
    // first. The column entries take 45 + 37 + 37 = 119 bytes. Claiming 2 columns leaves the last
    // 37 unread, while claiming 4 runs off the end. Three rows use bits 0 to 2 of a mask or bool
    // byte, so 0x08 and 0x40 set bits that belong to no row.
    const DamagedCase cases[] = {
        {"unknown version", [](EditableState& s) { s.version = 7; },
         "Unsupported prelk pickle state version 7: this prelk reads version 1"},
        {"unknown kind", [](EditableState& s) { s.kind = 2; }, kDamaged + "unknown state kind 2"},
        {"huge column count", [&](EditableState& s) { s.column_count = huge; },
         kDamaged + "the header claims 4611686018427387904 columns but has room for 4"},
        {"column count above the columns", [](EditableState& s) { s.column_count = 4; },
         kDamaged + "header ends early"},
        {"column count below the columns", [](EditableState& s) { s.column_count = 2; },
         kDamaged + "37 unexpected bytes after the last column"},
        {"trailing garbage", [](EditableState& s) { s.trailing = "xyz"; },
         kDamaged + "3 unexpected bytes after the last column"},
        {"unknown dtype", [](EditableState& s) { s.dtype_numbers[1] = 9; },
         kDamaged + "column 1 has unknown dtype number 9"},
        {"dtype with other buffer count", [](EditableState& s) { s.dtype_numbers[1] = 0; },
         kDamaged + "column 1 declares buffer sizes that do not fit its 3 rows"},
        {"column kind with several columns", [](EditableState& s) { s.kind = 1; },
         kDamaged + "a column state holds 1 column, not 3"},
        {"huge name length", [&](EditableState& s) { s.first_name_length = huge; },
         kDamaged + "header ends early"},
        {"huge row count", [&](EditableState& s) { s.columns[0].rows = huge; },
         kDamaged + "column 0 declares buffer sizes that do not fit its 4611686018427387904 rows"},
        {"huge row count with sizes to match", [&](EditableState& s) {
             // The declared mask size of huge / 8 bytes does fit the row count, so the header
             // agrees with itself. The lie shows when that size is compared with the one byte
             // really given, which has to happen before anything is allocated for the rows.
             s.column_count = 1;
             s.columns.resize(1);
             s.columns[0] = ColumnLayout{"n", DType::NULL_TYPE, huge, {huge / 8}};
             s.dtype_numbers = {4};
             s.buffers = {"x"};
         }, kDamaged + "buffer 0 holds 1 bytes, the header says 576460752303423488"},
        {"row count beyond the buffers", [](EditableState& s) {
             // Raising the rows of every column keeps them equal, so the unequal-length check
             // cannot fire. The 1-byte mask declared for column 0 is what gives 800 rows away.
             for (auto& column : s.columns) column.rows = 800;
         }, kDamaged + "column 0 declares buffer sizes that do not fit its 800 rows"},
        {"frame columns of unequal length", [](EditableState& s) {
             // The sizes are cut to match 2 rows, 1 mask byte and 2 * 8 value bytes, so column 1
             // is valid by itself and the difference from column 0 is the remaining error.
             s.columns[1].rows = 2;
             s.resize_buffer(1, 0, 1);
             s.resize_buffer(1, 1, 16);
         }, kDamaged + "column 1 has 2 rows, column 0 has 3"},
        {"too few buffers", [](EditableState& s) { s.buffers.pop_back(); },
         kDamaged + "6 buffers given, the header describes 7"},
        {"too many buffers", [](EditableState& s) { s.buffers.emplace_back(); },
         kDamaged + "8 buffers given, the header describes 7"},
        {"short value buffer", [](EditableState& s) { s.buffers[4].pop_back(); },
         kDamaged + "buffer 4 holds 23 bytes, the header says 24"},
        {"offsets not starting at 0", [](EditableState& s) { s.offset(0) = 1; },
         kDamaged + "column 0 text offsets do not start at 0"},
        {"offsets decreasing", [](EditableState& s) { s.offset(1) = 5; s.offset(2) = 5; },
         kDamaged + "column 0 text offsets decrease after row 2"},
        {"offsets past the bytes", [](EditableState& s) { s.offset(3) = 1000; s.offset(2) = 1000; s.offset(1) = 1000; },
         kDamaged + "column 0 text offsets end at 1000, not at the byte count 3"},
        {"negative offsets", [](EditableState& s) { s.offset(3) = -1; },
         kDamaged + "column 0 text offsets decrease after row 2"},
        {"null text row holding bytes", [](EditableState& s) { s.offset(2) = 3; },
         kDamaged + "column 0 null row 1 holds a text"},
        {"mask bits past the last row", [](EditableState& s) { s.buffers[0][0] |= 0x08; },
         kDamaged + "column 0 null mask has bits set past its last row"},
        {"bool bits past the last row", [](EditableState& s) { s.buffers[6][0] |= 0x40; },
         kDamaged + "column 2 values has bits set past its last row"},
    };
    for (const DamagedCase& damaged_case : cases) {
        SCOPED_TRACE(damaged_case.label);
        // Built anew for each case, so that damage from one cannot leak into the next.
        EditableState state = valid_state();
        damaged_case.damage(state);
        try {
            decode_frame_state(state.header(), state.buffer_views());
            ADD_FAILURE() << "decoded without an error";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), damaged_case.message);
        }
    }
}

TEST(FrameState, TruncatedOrForeignHeadersThrow) {
    const std::string header = valid_state().header();
    const std::vector<std::string_view> no_buffers;
    // Tries each shorter prefix, from the empty header to one byte short, so a cut inside any
    // field is covered. The full length is left out because its header is valid, and it would fail
    // merely for the missing buffers.
    for (std::size_t length = 0; length < header.size(); ++length) {
        SCOPED_TRACE("header cut to " + std::to_string(length) + " bytes");
        EXPECT_THROW(decode_frame_state(header.substr(0, length), no_buffers), std::invalid_argument);
    }
    try {
        decode_frame_state("garbage that is no state", no_buffers);
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(),
                     "Damaged prelk pickle state: the header does not start with the prelk state marker");
    }
}

TEST(FrameState, ValidStateEditorDecodes) {
    // The damaged cases above start from this state; undamaged, it decodes.
    const EditableState state = valid_state();
    const Frame frame = decode_frame_state(state.header(), state.buffer_views());
    EXPECT_EQ(frame.shape(), (std::pair<std::size_t, std::size_t>{3, 3}));
}
