// Arrow export and import in C++: what the export points at, who releases
// what, and the import's refusal of malformed structures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "arrow/arrow_errors.h"
#include "arrow/bitmap_words.h"
#include "arrow/export_arrow.h"
#include "arrow/import_arrow.h"

using namespace prelk;

namespace {

// The values go in one push_back at a time, so the column has no nulls and owns its storage; the
// export tests below rely on both.
Column int_column(const std::string& name, const std::vector<std::int64_t>& values) {
    Column column(name, DType::INT64);
    for (const std::int64_t value : values) column.push_back(CellValue(value));
    return column;
}

Column text_column(const std::string& name, const std::vector<std::string>& values) {
    Column column(name, DType::STRING);
    for (const std::string& value : values) column.push_back(CellValue(value));
    return column;
}

// A hand-made int64 array over caller-owned buffers; release only counts.
struct HandMadeInt64 {
    // The arrays import reads this storage in place, so it has to outlive every frame, column or
    // export made from it and must not be resized after construction.
    std::vector<std::int64_t> values;
    // Stays empty unless a test fills it and points buffers[0] at it; a null buffers[0] tells the
    // reader that no row is null.
    std::vector<std::uint8_t> validity;
    const void* buffers[2] = {nullptr, nullptr};
    ArrowSchema schema{};
    ArrowArray array{};
    // Both callbacks count here, so 1 means one struct was released and 2 means both were. The
    // structs keep this member's address, so the object must not be copied or moved once built.
    int releases = 0;

    explicit HandMadeInt64(std::vector<std::int64_t> data) : values(std::move(data)) {
        // Read from the member, after the parameter was moved into it; the parameter itself is
        // empty by now.
        buffers[1] = values.data();
        schema.format = "l";
        schema.name = "hand";
        // A C function pointer takes no captures, so the counter comes in through private_data.
        // Setting release to null is how the Arrow C interface marks a struct as released.
        schema.release = [](ArrowSchema* self) {
            ++*static_cast<int*>(self->private_data);
            self->release = nullptr;
        };
        schema.private_data = &releases;
        // Offset, null_count and the child fields keep the zeros of the value initialisation,
        // which describes a flat array with no nulls.
        array.length = static_cast<std::int64_t>(values.size());
        array.n_buffers = 2;
        array.buffers = buffers;
        array.release = [](ArrowArray* self) {
            ++*static_cast<int*>(self->private_data);
            self->release = nullptr;
        };
        array.private_data = &releases;
    }
};

}  // namespace

// Equal pointers, not equal values, are the proof here: a copy with the same content would fail.
TEST(ArrowExport, PointsAtTheColumnsOwnStorage) {
    const Column numbers = int_column("n", {1, 2, 3});
    const Column texts = text_column("s", {"a", "bc"});
    ArrowArray array{};
    arrow::export_column_array(numbers, arrow::TextWidth::Large, &array);
    EXPECT_EQ(array.buffers[1], std::get<Int64Values>(numbers.data()).data());
    // A column without nulls exports no validity bitmap, so the pointer is null and null_count is
    // 0.
    EXPECT_EQ(array.buffers[0], nullptr);
    EXPECT_EQ(array.null_count, 0);
    array.release(&array);
    EXPECT_EQ(array.release, nullptr);

    // The same struct can be filled again because the release above has finished with it.
    arrow::export_column_array(texts, arrow::TextWidth::Large, &array);
    const auto& packed = std::get<PackedStrings>(texts.data());
    // Large texts use 64-bit offsets, which the column's own offsets already match, so both the
    // offsets and the bytes are shared.
    EXPECT_EQ(array.buffers[1], packed.offsets_data());
    EXPECT_EQ(array.buffers[2], packed.bytes_data());
    array.release(&array);
}

TEST(ArrowExport, HoldsTheBlocksAfterTheColumnChanges) {
    Column column = int_column("n", {1, 2, 3});
    ArrowArray array{};
    arrow::export_column_array(column, arrow::TextWidth::Large, &array);
    // The append and then the replacement both happen while the export is live. The export must go
    // on showing the three rows it was made from, hence length 3 and the sum 1 + 2 + 3 = 6.
    column.push_back(CellValue(std::int64_t{4}));
    column = Column("other", DType::BOOL);
    const auto* values = static_cast<const std::int64_t*>(array.buffers[1]);
    EXPECT_EQ(array.length, 3);
    EXPECT_EQ(values[0] + values[1] + values[2], 6);
    // Consumers may release on any thread.
    std::thread([&array] { array.release(&array); }).join();
    EXPECT_EQ(array.release, nullptr);
}

TEST(ArrowExport, ValidityIsTheInvertedNullMask) {
    Column column("n", DType::INT64);
    // 70 rows run past one 64-bit word and end inside a byte, so the inversion is tried on a full
    // word and on a partial tail. Rows 0, 3, ... 69 are null, which makes 24.
    for (int row = 0; row < 70; ++row) {
        if (row % 3 == 0) {
            column.push_null();
        } else {
            column.push_back(CellValue(std::int64_t{row}));
        }
    }
    ArrowArray array{};
    arrow::export_column_array(column, arrow::TextWidth::Large, &array);
    EXPECT_EQ(array.null_count, 24);
    const auto* bits = static_cast<const std::uint8_t*>(array.buffers[0]);
    for (int row = 0; row < 70; ++row) {
        // Arrow packs bits from the lowest up and sets them for valid rows: row 9 is bit 1 of byte
        // 1, and since 9 is a multiple of 3 that bit has to be clear.
        EXPECT_EQ(((bits[row / 8] >> (row % 8)) & 1) == 0, row % 3 == 0) << "row " << row;
    }
    array.release(&array);
}

TEST(ArrowExport, NarrowTextsCopyOnlyTheOffsets) {
    const Column texts = text_column("s", {"a", "", "xyz"});
    ArrowArray array{};
    arrow::export_column_array(texts, arrow::TextWidth::Narrow, &array);
    // Narrow offsets are 32 bits wide, so they can't point into the column's 64-bit ones and need
    // a buffer of their own.
    const auto* offsets = static_cast<const std::int32_t*>(array.buffers[1]);
    // Three texts need four offsets: each text runs from its own offset to the next, so the
    // repeated 1 is the empty text and 4 is the total byte count.
    EXPECT_EQ(std::vector<std::int32_t>(offsets, offsets + 4), (std::vector<std::int32_t>{0, 1, 1, 4}));
    // The text bytes don't depend on the offset width and stay shared.
    EXPECT_EQ(array.buffers[2], std::get<PackedStrings>(texts.data()).bytes_data());
    array.release(&array);
}

TEST(ArrowExport, ATableReleasesTheChildrenAConsumerLeftIn) {
    arrow::ExportedTable table;
    table.columns = {int_column("a", {1}), text_column("b", {"x"})};
    table.rows = 1;
    ArrowArray array{};
    arrow::export_table_array(table, {}, &array);
    // A consumer moves the first child out and releases it on its own.
    ArrowArray moved = *array.children[0];
    // Clearing release in the parent's copy marks the child as moved out. Without it the parent
    // would release the same child a second time.
    array.children[0]->release = nullptr;
    // The child goes first, while its parent is still live, so its release can't lean on the
    // parent's being done.
    moved.release(&moved);
    array.release(&array);  // must release only the second child
    EXPECT_EQ(array.release, nullptr);
}

TEST(ArrowImport, ReleasesTheStructsOnSuccessAndFailure) {
    // The inner scope ends the frame's life before the second count is read: 1 while the frame
    // stands, 2 once it is gone.
    HandMadeInt64 good({5, 6});
    {
        const Frame frame = arrow::import_array(good.schema, good.array);
        // The schema at once; the array only with the last column reading it.
        EXPECT_EQ(good.releases, 1);
        EXPECT_EQ(frame.column_by_index(0).name(), "hand");
        EXPECT_EQ(std::get<Int64Values>(frame.column_by_index(0).data()), (Int64Values{5, 6}));
    }
    EXPECT_EQ(good.releases, 2);

    HandMadeInt64 bad({5, 6});
    // An int64 array has two buffers, validity and values, so a count of 3 is refused. The import
    // takes ownership even when it throws, so both structs have to be released by then.
    bad.array.n_buffers = 3;
    EXPECT_THROW(arrow::import_array(bad.schema, bad.array), std::invalid_argument);
    EXPECT_EQ(bad.releases, 2);
}

TEST(ArrowImport, ReadsValuesInPlaceAndNeverWritesThem) {
    HandMadeInt64 made({1, 2, 3});
    const std::int64_t* producer = made.values.data();
    Frame frame = arrow::import_array(made.schema, made.array);
    // Copying a column shares its storage, so the copy still shows the producer's address.
    Column shared_copy = frame.column_by_index(0);
    EXPECT_EQ(std::get<Int64Values>(shared_copy.data()).data(), producer);

    // An export hands the producer's buffer on, and holds it.
    ArrowArray exported{};
    arrow::export_column_array(shared_copy, arrow::TextWidth::Large, &exported);
    EXPECT_EQ(exported.buffers[1], producer);

    // A write copies first: an append, and a pin for writable memory.
    Column appended = shared_copy;
    appended.push_back(CellValue(std::int64_t{4}));
    // The temporary is a third column on the same buffer; pinning gives it private memory, so the
    // 99 is lost with it and never reaches the producer's first value.
    std::get<Int64Values>(Column(shared_copy).pin_data())[0] = 99;
    EXPECT_NE(std::get<Int64Values>(appended.data()).data(), producer);
    EXPECT_EQ(made.values, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(appended.at(0), CellValue(std::int64_t{1}));

    // With the frame and the copy gone, the export is the last holder of the producer's buffer;
    // the appended column has its own storage. The count of 1 is the schema's release from the
    // import.
    frame = Frame();
    shared_copy = Column("other", DType::BOOL);
    EXPECT_EQ(made.releases, 1);  // the export still reads it
    exported.release(&exported);
    EXPECT_EQ(made.releases, 2);
}

TEST(ArrowImport, CopiesNullRowsThatHoldOtherBytesThanZero) {
    // The same array is read twice, with only the value under the null differing. A 0 there
    // matches the column's placeholder and lets the buffer be used in place; 77 forces a copy in
    // which that row becomes 0.
    for (const std::int64_t under_null : {std::int64_t{0}, std::int64_t{77}}) {
        HandMadeInt64 made({1, under_null, 3});
        // The lowest bit is row 0, so 0b101 makes rows 0 and 2 valid and row 1 null.
        made.validity = {0b101};
        // Taken after the assignment, which may have moved the vector's storage.
        made.buffers[0] = made.validity.data();
        made.array.null_count = 1;
        const Frame frame = arrow::import_array(made.schema, made.array);
        const auto& values = std::get<Int64Values>(frame.column_by_index(0).data());
        EXPECT_EQ(values, (Int64Values{1, 0, 3})) << "under the null: " << under_null;
        EXPECT_EQ(values.data() == made.values.data(), under_null == 0) << "under the null: " << under_null;
        EXPECT_TRUE(frame.column_by_index(0).is_null(1));
    }
}

TEST(ArrowImport, RefusesMalformedArrays) {
    struct Case {
        const char* what;
        // Changes one field of an otherwise valid array, so the refusal can only come from that
        // field.
        void (*spoil)(HandMadeInt64&);
        // Needs to be only a part of the error text.
        const char* message;
    };
    // The offset overflow case adds the length 2 to INT64_MAX, which no signed 64-bit sum can
    // hold; the import has to notice before it computes an end position.
    const Case cases[] = {
        {"negative length", [](HandMadeInt64& made) { made.array.length = -1; }, "negative length"},
        {"negative offset", [](HandMadeInt64& made) { made.array.offset = -2; }, "negative length, offset"},
        {"offset overflow",
         [](HandMadeInt64& made) { made.array.offset = INT64_MAX; }, "offset plus length overflows"},
        {"too few buffers", [](HandMadeInt64& made) { made.array.n_buffers = 1; }, "wrong number of buffers"},
        {"no buffer list", [](HandMadeInt64& made) { made.array.buffers = nullptr; }, "no buffer list"},
        {"missing values", [](HandMadeInt64& made) { made.buffers[1] = nullptr; }, "value buffer is missing"},
        {"children", [](HandMadeInt64& made) { made.array.n_children = 1; }, "unexpected child arrays"},
        {"unsupported", [](HandMadeInt64& made) { made.schema.format = "tdD"; }, "Arrow type date32"},
    };
    for (const Case& item : cases) {
        // Built anew for each case, since an import uses up both structs whether it succeeds or
        // not.
        HandMadeInt64 made({1, 2});
        item.spoil(made);
        try {
            arrow::import_array(made.schema, made.array);
            ADD_FAILURE() << item.what << ": accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(item.message), std::string::npos)
                << item.what << ": " << error.what();
        }
        // A refusal releases the schema and the array once each, however early the check that
        // failed.
        EXPECT_EQ(made.releases, 2) << item.what;
    }
}

// A hand-made array of any format over caller-owned buffers.
struct HandMadeArray {
    // Owns only the list of pointers. The bytes they point at stay the caller's and must outlive
    // whatever is imported from them.
    std::vector<const void*> buffers;
    ArrowSchema schema{};
    ArrowArray array{};

    HandMadeArray(const char* format, std::int64_t length, std::vector<const void*> buffer_list)
        : buffers(std::move(buffer_list)) {
        schema.format = format;
        schema.name = "hand";
        schema.release = [](ArrowSchema* self) { self->release = nullptr; };
        array.length = length;
        array.n_buffers = static_cast<std::int64_t>(buffers.size());
        // An empty vector's data() need not be null, so the absent list is spelled out.
        array.buffers = buffers.empty() ? nullptr : buffers.data();
        array.release = [](ArrowArray* self) { self->release = nullptr; };
    }
};

// A 16-byte view of an inline text of at most 12 bytes.
std::vector<std::uint8_t> inline_view(const std::string& text) {
    // Four bytes of size come first, then the text, then zeros up to 16. A text over 12 bytes
    // would be written past the end of the vector.
    std::vector<std::uint8_t> view(16, 0);
    const auto size = static_cast<std::int32_t>(text.size());
    std::memcpy(view.data(), &size, 4);
    std::memcpy(view.data() + 4, text.data(), text.size());
    return view;
}

TEST(ArrowImport, NullPointersStandForZeroByteBuffers) {
    // The null type with no buffer or with one (absent) validity bitmap.
    for (std::vector<const void*> buffers : {std::vector<const void*>{}, std::vector<const void*>{nullptr}}) {
        HandMadeArray nulls("n", 2, buffers);
        const Frame frame = arrow::import_array(nulls.schema, nulls.array);
        EXPECT_EQ(frame.column_by_index(0).dtype(), DType::NULL_TYPE);
        EXPECT_EQ(frame.column_by_index(0).size(), 2u);
    }
    // Views with no data buffer: the sizes buffer holds zero bytes.
    const std::vector<std::uint8_t> views = inline_view("");
    // A view array lists validity, views, any data buffers and last the sizes of those data
    // buffers. Three entries therefore mean no data buffer, and the null sizes pointer has nothing
    // to describe.
    HandMadeArray empty_texts("vu", 1, {nullptr, views.data(), nullptr});
    const Frame texts = arrow::import_array(empty_texts.schema, empty_texts.array);
    EXPECT_EQ(texts.column_by_index(0).at(0), CellValue(std::string()));
    // No rows: no value buffer is needed at all.
    HandMadeArray no_rows("l", 0, {nullptr, nullptr});
    EXPECT_EQ(arrow::import_array(no_rows.schema, no_rows.array).column_by_index(0).size(), 0u);
}

TEST(ArrowImport, NullPointersAreRefusedWhereBytesAreNeeded) {
    const std::vector<std::uint8_t> views = inline_view("x");
    HandMadeArray no_views("vu", 1, {nullptr, nullptr, nullptr});
    // Four entries mean one data buffer, so its size has to be read from the last pointer, which
    // is null here.
    HandMadeArray no_sizes("vu", 1, {nullptr, views.data(), nullptr, nullptr});
    HandMadeArray no_bools("b", 1, {nullptr, nullptr});
    // The null type takes one buffer at most, so here the count itself is wrong.
    HandMadeArray two_nulls("n", 1, {nullptr, nullptr});
    for (HandMadeArray* made : {&no_views, &no_sizes, &no_bools, &two_nulls}) {
        try {
            arrow::import_array(made->schema, made->array);
            ADD_FAILURE() << made->schema.format << " with " << made->buffers.size() << " buffers: accepted";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            // Either refusal will do, as the cases mix missing bytes with a wrong buffer count.
            EXPECT_TRUE(message.find("value buffer is missing") != std::string::npos ||
                        message.find("wrong number of buffers") != std::string::npos)
                << message;
        }
    }
}

// Offsets without nulls are checked in one pass, a long run of them in two
// halves at once: a decrease is found wherever it lies, either side of the
// middle and at both ends, for both offset widths.
template <typename Offset>
void expect_offsets_checked(const char* format, std::size_t rows) {
    const std::size_t half = rows / 2;
    struct Case {
        std::string what;
        std::size_t at;   // the offset changed
        // -1 is a marker for one less than the offset before it; other values are stored as they
        // are.
        Offset value;
    };
    // With 9 rows half is 4, so the changed offsets are 1, 4, 5, 9 and 2. Fewer than 6 rows would
    // put the first of them at 0, where there is no offset before it to go below.
    const std::vector<Case> cases = {
        {"no change", 0, 0},
        {"first half", half / 3, -1},
        {"middle", half, -1},
        {"just past the middle", half + 1, -1},
        {"last", rows, -1},
        {"negative mid-way", 2 * half / 3, std::numeric_limits<Offset>::min()},
    };
    // One byte per row, so the last offset, rows, ends exactly at the end of the text and the
    // unchanged case is valid.
    const std::string bytes(rows, 'x');
    for (const Case& item : cases) {
        std::vector<Offset> offsets(rows + 1);
        for (std::size_t row = 0; row <= rows; ++row) offsets[row] = static_cast<Offset>(row);
        // For 9 rows the middle case turns 3, 4, 5 into 3, 2, 5: a single decrease, with the
        // offsets around it still rising, so it is missed unless that very pair is compared.
        if (item.what != "no change") offsets[item.at] = item.value == -1 ? offsets[item.at - 1] - 1 : item.value;
        HandMadeArray made(format, static_cast<std::int64_t>(rows), {nullptr, offsets.data(), bytes.data()});
        const std::string trace = std::string(format) + ", " + std::to_string(rows) + " rows, " + item.what;
        try {
            const Frame frame = arrow::import_array(made.schema, made.array);
            EXPECT_EQ(item.what, "no change") << trace << ": accepted";
            EXPECT_EQ(frame.num_rows(), rows) << trace;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(item.what, "no change") << trace << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find("text offsets decrease"), std::string::npos)
                << trace << ": " << error.what();
        }
    }
}

TEST(ArrowImport, TextOffsetsThatDecreaseAnywhereAreRefused) {
    // 9 rows stand for the short run and 3 << 20, or 3145728, for the long one; both totals fit
    // 32-bit offsets.
    for (const std::size_t rows : {std::size_t{9}, std::size_t{3} << 20}) {
        expect_offsets_checked<std::int64_t>("U", rows);
        expect_offsets_checked<std::int32_t>("u", rows);
    }
}

TEST(ArrowImport, UnsupportedTypesAreTheirOwnError) {
    HandMadeInt64 made({1});
    made.schema.format = "z";
    // The table of malformed arrays catches its unsupported format as std::invalid_argument; this
    // asks for the narrower type, by which a caller can tell the two apart.
    EXPECT_THROW(arrow::import_array(made.schema, made.array), arrow::UnsupportedArrowType);
}

TEST(ArrowRoundTrip, EveryDtypeComesBackEqual) {
    arrow::ExportedTable table;
    Column flags("b", DType::BOOL);
    // The rows are true, null, false, so both values and a null take part.
    for (int row = 0; row < 3; ++row) row == 1 ? flags.push_null() : flags.push_back(CellValue(row == 0));
    Column nothing("z", DType::NULL_TYPE);
    for (int row = 0; row < 3; ++row) nothing.push_null();
    Column reals("f", DType::FLOAT64);
    for (double value : {0.5, -0.0, 1e308}) reals.push_back(CellValue(value));
    // The explicit length keeps the NUL byte inside the text; a plain literal would end at it. The
    // last text has a character of more than one byte in UTF-8.
    table.columns = {int_column("n", {1, -2, 3}), text_column("s", {"", std::string("a\0b", 3), "é"}), flags, nothing, reals};
    table.rows = 3;
    ArrowSchema schema{};
    ArrowArray array{};
    arrow::export_table_schema(table, {}, &schema);
    arrow::export_table_array(table, {}, &array);
    const Frame back = arrow::import_array(schema, array);
    // Stops the test on a mismatch, because the loop takes its indexes from the exported table.
    ASSERT_EQ(back.num_cols(), table.columns.size());
    for (std::size_t col_idx = 0; col_idx < table.columns.size(); ++col_idx) {
        const Column& before = table.columns[col_idx];
        const Column& after = back.column_by_index(col_idx);
        EXPECT_EQ(after.name(), before.name());
        EXPECT_EQ(after.dtype(), before.dtype());
        EXPECT_EQ(after.null_mask(), before.null_mask()) << before.name();
        // Compares the storage as well, so placeholders under the nulls have to come back the same
        // too.
        EXPECT_TRUE(after.data() == before.data()) << before.name();
    }
}

TEST(BitmapWords, GatherAndAppendAgreeWithBitByBit) {
    // Any start bit, any count, appended after any number of bits already held.
    std::vector<std::uint8_t> bitmap(40);
    for (std::size_t byte = 0; byte < bitmap.size(); ++byte) {
        // The cast keeps the low 8 bits, giving 41, 114, 187, 4 and so on, so neighbouring bytes
        // differ and a shift by whole bytes shows.
        bitmap[byte] = static_cast<std::uint8_t>(byte * 73 + 41);
    }
    auto bit = [&](std::int64_t index) { return ((bitmap[index / 8] >> (index % 8)) & 1) != 0; };
    for (std::int64_t first_bit : {0, 1, 7, 8, 13, 64, 65}) {
        for (std::int64_t count : {0, 1, 9, 63, 64, 65, 130, 200}) {
            // The largest pair, 65 and 200, needs 34 of the 40 bytes; the check matters once
            // larger starts or counts are added.
            if ((first_bit + count + 7) / 8 > static_cast<std::int64_t>(bitmap.size())) continue;
            // A bitmap exactly as long as the bits read: no byte past it is touched.
            const std::vector<std::uint8_t> exact(bitmap.begin(), bitmap.begin() + (first_bit + count + 7) / 8);
            const std::vector<std::uint64_t> words = arrow::gather_bits(exact.data(), first_bit, count);
            // The appended bits start in an empty vector, inside the first word, right on a word
            // boundary and inside the second word.
            for (std::size_t held : {0, 3, 64, 70}) {
                for (bool invert : {false, true}) {
                    // The held bits are all set, so an append that clears or overwrites one is
                    // caught below.
                    BitVector out(held, true);
                    arrow::append_bits(out, words, static_cast<std::size_t>(count), invert);
                    ASSERT_EQ(out.size(), held + static_cast<std::size_t>(count));
                    for (std::size_t row = 0; row < held; ++row) ASSERT_TRUE(out[row]);
                    for (std::int64_t row = 0; row < count; ++row) {
                        // Comparing with != flips the expected bit when invert is true and leaves
                        // it alone otherwise.
                        ASSERT_EQ(out[held + static_cast<std::size_t>(row)], bit(first_bit + row) != invert)
                            << "first_bit " << first_bit << " count " << count << " held " << held
                            << " invert " << invert << " row " << row;
                    }
                }
            }
        }
    }
}
