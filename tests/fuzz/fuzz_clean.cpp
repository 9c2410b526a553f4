// The cleaning operations on random frames: the input never changes, not
// even when every result is written into afterwards (appends, nulls, writes
// through pinned storage as numpy arrays make them); row and column counts
// stay consistent, and "first" keeps as many rows as "last" while "none"
// never keeps more.
#include <cstdlib>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "clean/clean.h"
#include "fuzz_input.h"

using namespace prelk;

namespace {

// The first byte drawn decides both nullness and string length. A multiple of 5 gives null, so a
// source that has run out, which yields zeros, produces only nulls. For strings kind 7 takes 7 % 6
// = 1 byte, while kind 6 gives an empty string that is not null.
CellValue random_cell(fuzz::ByteSource& source, DType dtype) {
    const std::uint8_t kind = source.next();
    if (kind % 5 == 0) return std::monostate{};
    switch (dtype) {
        case DType::STRING: return source.take(kind % 6);
        // Going through int8_t keeps the sign: byte 255 becomes -1, and values stay within -128 to
        // 127, so repeats are likely.
        case DType::INT64: return static_cast<std::int64_t>(static_cast<std::int8_t>(source.next()));
        case DType::FLOAT64: {
            // Holds pairs that are easily confused: 0.0 and -0.0 compare equal with different
            // bits, and 0.1234561 and 0.1234564 first differ in the seventh decimal.
            static const double values[] = {0.0, -0.0, 0.1234561, 0.1234564, 1e6, -2.5, 1e-7,
                                            1e300, 2.9999999, 0.5};
            return values[source.next() % 10];
        }
        case DType::BOOL: return static_cast<bool>(source.next() & 1);
        default: return std::monostate{};
    }
}

Frame random_frame(fuzz::ByteSource& source) {
    // The repeated "a" gives a four-column frame two columns of the same name.
    static const char* const names[] = {"a", "b", "c", "a"};
    const std::size_t cols = source.next() % 5;
    const std::size_t rows = source.next() % 24;
    std::vector<Column> columns;
    for (std::size_t col_idx = 0; col_idx < cols; ++col_idx) {
        const auto dtype = static_cast<DType>(source.next() % 5);
        Column column(names[col_idx % 4], dtype);
        // Every column gets exactly `rows` cells even when the bytes run out, because random_cell
        // then returns nulls.
        for (std::size_t row = 0; row < rows; ++row) column.push_back(random_cell(source, dtype));
        columns.push_back(std::move(column));
    }
    return Frame(std::move(columns));
}

// Compares names, dtypes, null masks and values, stopping at the first difference. random_cell
// makes no NaN, which would not equal itself.
bool same_frame(const Frame& left, const Frame& right) {
    if (left.num_cols() != right.num_cols()) return false;
    for (std::size_t col_idx = 0; col_idx < left.num_cols(); ++col_idx) {
        const Column& a = left.column_by_index(col_idx);
        const Column& b = right.column_by_index(col_idx);
        if (a.name() != b.name() || a.dtype() != b.dtype() || a.null_mask() != b.null_mask() ||
            a.data() != b.data()) {
            return false;
        }
    }
    return true;
}

// A copy that shares no block with `frame`, to compare the input against.
Frame independent_copy(const Frame& frame) {
    std::vector<Column> columns;
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& column = frame.column_by_index(col_idx);
        // Data and mask are copied explicitly. If the copy shared storage with the input, a stray
        // write would change both and the final comparison would miss it.
        columns.emplace_back(column.name(), column.dtype(), ColumnData(column.data()),
                             NullMask(column.null_mask()));
    }
    return Frame(std::move(columns));
}

// Every kind of write a caller can make into a result's columns.
void write_into(Frame& result) {
    for (std::size_t col_idx = 0; col_idx < result.num_cols(); ++col_idx) {
        Column& column = result.column_by_index(col_idx);
        std::visit([](auto& values) {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, Int64Values> ||
                          std::is_same_v<Values, Float64Values>) {
                // Overwrites every stored number, the ones under null rows included.
                for (auto& value : values) value = 99;
            }
        }, column.pin_data());
        column.unpin_data();
        // String columns grow by two rows and the others by one, so the frame's columns may end up
        // with unequal lengths. Use the result for nothing after this.
        column.push_null();
        if (column.dtype() == DType::STRING) column.push_back(std::string("written"));
    }
}

// Takes the result by value because write_into spoils it. A write that reaches the input through
// shared storage shows up only in the caller's final same_frame check.
void check_shape(const Frame& input, Frame result, bool same_rows) {
    if (result.num_cols() != input.num_cols()) std::abort();
    if (same_rows && result.num_rows() != input.num_rows()) std::abort();
    if (result.num_rows() > input.num_rows()) std::abort();
    for (std::size_t col_idx = 0; col_idx < result.num_cols(); ++col_idx) {
        const Column& column = result.column_by_index(col_idx);
        validate(column.dtype(), column.data());
        if (column.size() != result.num_rows()) std::abort();
    }
    write_into(result);
}

// No subset and an empty one are different cases: pick 3 gives nullopt, pick 4 an empty list, pick
// 7 three names. Names can repeat, and "zz" is in no random frame, so a lookup can fail.
Subset random_subset(fuzz::ByteSource& source) {
    const std::uint8_t pick = source.next();
    if (pick % 3 == 0) return std::nullopt;
    static const char* const names[] = {"a", "b", "c", "zz"};
    std::vector<std::string> chosen;
    for (std::uint8_t count = 0; count < pick % 4; ++count) chosen.push_back(names[source.next() % 4]);
    return chosen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource source(data, size);
    const Frame input = random_frame(source);
    // Random frames have equal column lengths, as every producer guarantees.
    const Frame before = independent_copy(input);
    const Subset subset = random_subset(source);
    try {
        check_shape(input, drop_nulls(input, subset), false);
        Frame first = drop_duplicates(input, subset, "first");
        Frame last = drop_duplicates(input, subset, "last");
        Frame none = drop_duplicates(input, subset, "none");
        // Must come before the frames are moved into check_shape. For rows x, x, y, "first" and
        // "last" keep two rows and "none" keeps one.
        if (first.num_rows() != last.num_rows() || none.num_rows() > first.num_rows()) std::abort();
        check_shape(input, std::move(first), false);
        check_shape(input, std::move(none), false);
        check_shape(input, input.clone(), true);
        check_shape(input, strip_whitespace(input, subset), true);
        static const char* const cases[] = {"lower", "upper", "title"};
        check_shape(input, normalize_case(input, subset, cases[source.next() % 3]), true);
        // Swapping the names in one call makes each new name collide with an existing one.
        check_shape(input, rename_columns(input, {{"a", "b"}, {"b", "a"}}), true);
        static const char* const targets[] = {"string", "int64", "float64", "bool"};
        check_shape(input, cast_types(input, {{"a", targets[source.next() % 4]},
                                              {"c", targets[source.next() % 4]}}), true);
        // Only the fill may reject its argument; std::invalid_argument from the operations above
        // is not caught and ends the run.
        try {
            check_shape(input, fill_nulls(input, random_cell(source, static_cast<DType>(
                                                               source.next() % 4)), subset), true);
        } catch (const std::invalid_argument&) {
            // An incompatible fill value is a valid outcome.
        }
    } catch (const std::out_of_range& error) {
        // A missing column skips the remaining operations. Any other std::out_of_range, such as
        // one from a container's at(), aborts.
        if (std::string(error.what()).rfind("Column not found: ", 0) != 0) std::abort();
    }
    // Outside the try block, so it also runs after an operation has thrown.
    if (!same_frame(input, before)) std::abort();
    return 0;
}
