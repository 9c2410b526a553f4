#include "clean/cast_types.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "clean/float_text.h"
#include "clean/number_prefix.h"
#include "core/column.h"
#include "core/huge_pages.h"
#include "core/mask_words.h"
#include "core/visit_values.h"

namespace prelk {

namespace {

// The storage a cast builds for each value type.
template <typename Value>
struct StorageOf {
    using type = ValueBuffer<Value>;
};
template <>
struct StorageOf<bool> {
    using type = BitVector;
};
template <>
struct StorageOf<std::string> {
    using type = PackedStrings;
};

template <typename Values>
void append_placeholder(Values& values) { values.push_back(typename Values::value_type()); }
void append_placeholder(PackedStrings& values) { values.push_empty(); }

// A column under construction: its null mask is the source's (a null stays
// null), copied only once a value cannot be read and so gains a null bit.
template <typename Value>
struct Built {
    typename StorageOf<Value>::type values;
    const Column& source;
    std::optional<NullMask> nulls;

    // `text_bytes`: for a STRING result, the bytes its texts will take, as
    // near as the caller can tell (room reserved once instead of grown).
    explicit Built(const Column& source_column, std::size_t text_bytes = 0) : source(source_column) {
        (void)text_bytes;
        reserve_in_huge_pages(values, source.size());
    }
    void add(const Value& value) { values.push_back(value); }
    // Text built in place: no temporary string per cell.
    void add_text(const char* text, std::size_t length) {
        values.push_back(std::string_view(text, length));
    }
    void add_null() {
        if (!nulls) nulls = source.null_mask();
        (*nulls)[values.size()] = true;
        append_placeholder(values);
    }
    void add_placeholder() { append_placeholder(values); }  // for a row that is null already

    Column finish(DType dtype) {
        auto data = Column::DataBlock::make(std::move(values));
        if (!nulls) return Column(source.name(), dtype, std::move(data), source.null_mask_block());
        return Column(source.name(), dtype, std::move(data),
                      Column::MaskBlock::make(std::move(*nulls)));
    }
};

template <>
Built<std::string>::Built(const Column& source_column, std::size_t text_bytes)
    : source(source_column) {
    values.reserve(source.size(), text_bytes);
}

// The decimal digits of `magnitude`: from its bit length, which fixes the
// count up to one, then one comparison, instead of a division per digit.
std::size_t decimal_digits(std::uint64_t magnitude) {
    static constexpr std::array<std::uint64_t, 20> kPowers = [] {
        std::array<std::uint64_t, 20> powers{};
        std::uint64_t power = 1;
        for (std::uint64_t& entry : powers) {
            entry = power;
            power *= 10;  // the last product wraps and is never read
        }
        return powers;
    }();
    const auto bits = static_cast<std::size_t>(64 - __builtin_clzll(magnitude | 1));
    const std::size_t guess = bits * 1233 >> 12;  // floor(bits * log10(2))
    // `| 1`: zero has one digit; no other count changes, as no power of ten
    // from 10 on lies between an even number and the next.
    return guess + 1 - ((magnitude | 1) < kPowers[guess] ? 1 : 0);
}

// The bytes of the decimal texts of `values`, sign included.
std::size_t int64_text_bytes(const Int64Values& values) {
    std::size_t bytes = 0;
    for (const std::int64_t value : values) {
        const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
        bytes += decimal_digits(magnitude) + (value < 0 ? 1 : 0);
    }
    return bytes;
}

// A number column to STRING: every non-null row's text written straight
// into `room` bytes sized beforehand, the room a cast row by row would have
// reserved (the texts of null rows' placeholders included). Null rows come
// out empty. `write(row, at, left)` writes the row's text at `at`, where
// `left` bytes are left, and returns its length, or nothing when it does not
// fit; the whole result is then nothing.
template <typename Write>
std::optional<Column> texts_in_room(const Column& source, std::size_t room, const Write& write) {
    const NullMask& nulls = source.null_mask();
    const std::size_t rows = nulls.size();
    auto offsets = sized_for_overwrite<TextOffsets>(rows + 1);
    auto bytes = sized_for_overwrite<TextBytes>(room);
    std::int64_t* ends = offsets.data();
    char* out = bytes.data();
    const std::uint64_t* null_words = mask_words(nulls);
    const bool any_null = source.null_count() != 0;
    std::size_t used = 0;
    ends[0] = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        if (!any_null || !mask_bit(null_words, row)) {
            const std::optional<std::size_t> length = write(row, out + used, room - used);
            if (!length) return std::nullopt;
            used += *length;
        }
        ends[row + 1] = static_cast<std::int64_t>(used);
    }
    bytes.resize_for_overwrite(used);
    ColumnData texts = PackedStrings::from_layout(std::move(offsets), std::move(bytes));
    return Column(source.name(), DType::STRING, Column::DataBlock::make(std::move(texts)), source.null_mask_block());
}

// int64 to STRING: the room holds every text exactly.
Column int64_texts(const Column& source, const Int64Values& values) {
    return *texts_in_room(source, int64_text_bytes(values), [&](std::size_t row, char* at, std::size_t left) {
        char text[24];
        const auto written = std::to_chars(text, text + sizeof(text), values[row]);
        const auto length = static_cast<std::size_t>(written.ptr - text);
        if (length > left) throw std::logic_error("int64 texts outgrew their room");
        std::memcpy(at, text, length);
        return std::optional<std::size_t>(length);
    });
}

// int64 to FLOAT64: one conversion per row, which the compiler vectorises.
// A null row holds 0, so it gets 0.0; one that a numpy array wrote into
// gets 0.0 all the same, as a cast row by row gives.
Column int64_reals(const Column& source, const Int64Values& values) {
    auto reals = sized_for_overwrite<Float64Values>(values.size());
    double* out = reals.data();
    const std::int64_t* in = values.data();
    for (std::size_t row = 0; row < values.size(); ++row) out[row] = static_cast<double>(in[row]);
    if (source.null_count() != 0) {
        for_each_set_bit(source.null_mask(), [out](std::size_t row) {
            out[row] = 0.0;
            return true;
        });
    }
    return Column(source.name(), DType::FLOAT64, Column::DataBlock::make(std::move(reals)), source.null_mask_block());
}

// About the bytes of the "%f" texts of `values`: integer digits, sign, point
// and six decimals; very large magnitudes and non-finite values are guessed.
std::size_t float64_text_bytes(const Float64Values& values) {
    std::size_t bytes = 0;
    for (const double value : values) {
        const double magnitude = std::fabs(value);
        // Below 1e15 the integer digits are those of the magnitude cut to an
        // integer: it reaches a power of ten exactly when the magnitude does.
        const std::size_t digits =
            magnitude < 1e15 ? decimal_digits(static_cast<std::uint64_t>(magnitude)) : 17;
        bytes += digits + 8;
    }
    return bytes;
}

// float64 to STRING: the "%f" texts, nothing when they outgrow the room (a
// negative value rounding up to one more integer digit, a huge value): the
// cast row by row then grows its room, as it always has.
std::optional<Column> float64_texts(const Column& source, const Float64Values& values) {
    return texts_in_room(source, float64_text_bytes(values), [&](std::size_t row, char* at, std::size_t left) {
        if (left >= kShortFixedTextCapacity) {
            if (const std::size_t length = write_short_fixed_text(values[row], at)) {
                return std::optional<std::size_t>(length);
            }
        }
        char text[kFixedTextCapacity];
        const std::size_t length = write_fixed_text(values[row], text);
        if (length > left) return std::optional<std::size_t>();
        std::memcpy(at, text, length);
        return std::optional<std::size_t>(length);
    });
}

// Calls cast(value, built) for every non-null value of `source`; null rows
// keep their null with the dtype's placeholder.
template <typename Target, typename Values, typename Cast>
Column cast_each(const Column& source, const Values& values, DType target, const Cast& cast,
                 std::size_t text_bytes = 0) {
    const NullMask& nulls = source.null_mask();
    Built<Target> built(source, text_bytes);
    for (std::size_t row = 0; row < nulls.size(); ++row) {
        if (nulls[row]) {
            built.add_placeholder();
        } else {
            // A view for texts, a plain bool for vector<bool>.
            const auto value = values[row];
            cast(value, built);
        }
    }
    return built.finish(target);
}

// What the text of a value reads as, for each target dtype. The number
// readers stop at the first byte that cannot continue a number.
void read_int64(std::string_view text, Built<std::int64_t>& built) {
    const auto number = int64_prefix(std::string(text));
    if (number) built.add(number->value); else built.add_null();
}

void read_float64(std::string_view text, Built<double>& built) {
    const auto number = float64_prefix(std::string(text));
    if (number) built.add(number->value); else built.add_null();
}

// True for "true" in any letter case and for "1", by the C library's
// tolower on each unsigned byte, tabulated once per column.
class TrueText {
public:
    TrueText() {
        for (int byte = 0; byte < 256; ++byte) lower_[byte] = static_cast<char>(std::tolower(byte));
    }
    bool operator()(std::string_view text) const {
        if (text.size() == 1) return lower_[static_cast<unsigned char>(text[0])] == '1';
        if (text.size() != 4) return false;
        for (std::size_t index = 0; index < 4; ++index) {
            if (lower_[static_cast<unsigned char>(text[index])] != "true"[index]) return false;
        }
        return true;
    }

private:
    std::array<char, 256> lower_{};
};

void add_int64_text(std::int64_t value, Built<std::string>& built) {
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value);
    built.add_text(buffer, static_cast<std::size_t>(written.ptr - buffer));
}

// The integer that the leading part of the "%f" text of `value` reads as.
// Away from the point where six-decimal rounding carries into the integer
// part, that is the value truncated toward zero; elsewhere the text decides.
void float64_to_int64(double value, Built<std::int64_t>& built) {
    if (!std::isfinite(value)) {
        built.add_null();  // "nan", "inf": no digit
        return;
    }
    const double whole = std::trunc(value);
    const double fraction = std::fabs(value - whole);  // exact
    if (fraction < 0.999999 && whole >= -9223372036854775808.0 && whole < 9223372036854775808.0) {
        built.add(static_cast<std::int64_t>(whole));
    } else {
        read_int64(fixed_text(value), built);
    }
}

Column cast_from_string(const Column& source, const PackedStrings& values, DType target) {
    switch (target) {
        case DType::INT64:
            return cast_each<std::int64_t>(source, values, target, read_int64);
        case DType::FLOAT64:
            return cast_each<double>(source, values, target, read_float64);
        default: {  // BOOL
            const TrueText is_true;
            return cast_each<bool>(source, values, target,
                                   [&](std::string_view text, auto& built) {
                                       built.add(is_true(text));
                                   });
        }
    }
}

Column cast_from_int64(const Column& source, const Int64Values& values,
                       DType target) {
    switch (target) {
        case DType::STRING:
            if (!values.empty()) return int64_texts(source, values);
            return cast_each<std::string>(source, values, target, add_int64_text,
                                          int64_text_bytes(values));
        case DType::FLOAT64:
            // The decimal text holds the integer exactly, so reading it back
            // gives the nearest double, as the conversion does.
            if (!values.empty()) return int64_reals(source, values);
            return cast_each<double>(source, values, target, [](std::int64_t value, auto& built) {
                built.add(static_cast<double>(value));
            });
        default:  // BOOL: of all decimal texts only "1" reads as true
            return cast_each<bool>(source, values, target, [](std::int64_t value, auto& built) {
                built.add(value == 1);
            });
    }
}

Column cast_from_float64(const Column& source, const Float64Values& values, DType target) {
    switch (target) {
        case DType::STRING:
            if (!values.empty()) {
                if (std::optional<Column> texts = float64_texts(source, values)) return std::move(*texts);
            }
            return cast_each<std::string>(
                source, values, target,
                [](double value, auto& built) {
                    const std::string text = fixed_text(value);
                    built.add_text(text.data(), text.size());
                },
                float64_text_bytes(values));
        case DType::INT64:
            return cast_each<std::int64_t>(source, values, target, float64_to_int64);
        default:  // BOOL: a "%f" text is never "true" or "1"
            return cast_each<bool>(source, values, target, [](double, auto& built) {
                built.add(false);
            });
    }
}

Column cast_from_bool(const Column& source, const BitVector& values, DType target) {
    if (target == DType::STRING) {
        return cast_each<std::string>(source, values, target, [](bool value, auto& built) {
            built.add_text(value ? "true" : "false", value ? 4 : 5);
        });
    }
    // "true" and "false" hold no number: every cell becomes null.
    if (target == DType::INT64) {
        return cast_each<std::int64_t>(source, values, target, [](bool, auto& built) {
            built.add_null();
        });
    }
    return cast_each<double>(source, values, target, [](bool, auto& built) { built.add_null(); });
}

// A NULL_TYPE cell that is not null has no value: its text is empty.
Column cast_from_no_value(const Column& source, DType target) {
    const std::string empty;
    const BitVector no_values(source.size());
    switch (target) {
        case DType::STRING:
            return cast_each<std::string>(source, no_values, target, [&](bool, auto& built) {
                built.add(empty);
            });
        case DType::INT64:
            return cast_each<std::int64_t>(source, no_values, target, [&](bool, auto& built) {
                read_int64(empty, built);
            });
        case DType::FLOAT64:
            return cast_each<double>(source, no_values, target, [&](bool, auto& built) {
                read_float64(empty, built);
            });
        default:
            return cast_each<bool>(source, no_values, target, [&](bool, auto& built) {
                built.add(TrueText()(empty));
            });
    }
}

Column cast_column(const Column& source, DType target) {
    if (source.size() == 0) return Column(source.name(), target);
    // Validates, as reading a row would.
    return visit_values(source, [&](const auto& values) {
        using Values = std::decay_t<decltype(values)>;
        if constexpr (is_text_v<Values>) {
            return cast_from_string(source, values, target);
        } else if constexpr (std::is_same_v<Values, Int64Values>) {
            return cast_from_int64(source, values, target);
        } else if constexpr (std::is_same_v<Values, Float64Values>) {
            return cast_from_float64(source, values, target);
        } else if constexpr (std::is_same_v<Values, BitVector>) {
            return cast_from_bool(source, values, target);
        } else {
            return cast_from_no_value(source, target);
        }
    });
}

}  // namespace

std::string cell_text(const CellValue& cell) {
    switch (cell.index()) {
        case CELL_STRING: return std::get<CELL_STRING>(cell);
        case CELL_INT64: return int64_text(std::get<CELL_INT64>(cell));
        case CELL_FLOAT64: return float64_text(std::get<CELL_FLOAT64>(cell));
        case CELL_BOOL: return bool_text(std::get<CELL_BOOL>(cell));
        default: return std::string();
    }
}

Frame cast_types(const Frame& frame, const std::unordered_map<std::string, std::string>& mapping) {
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& source = frame.column_by_index(col_idx);
        const auto target_text = mapping.find(source.name());
        if (target_text == mapping.end()) {
            columns.push_back(source.clone());
            continue;
        }
        const DType target = dtype_from_string(target_text->second);
        if (target == DType::NULL_TYPE) {
            throw std::invalid_argument("Unknown target dtype for column '" + source.name() +
                                        "': " + target_text->second);
        }
        // Going through text would round floats to six decimals and turn
        // bools into nulls; the same dtype keeps every value as it is.
        columns.push_back(target == source.dtype() ? source.clone() : cast_column(source, target));
    }
    return Frame(std::move(columns));
}

}  // namespace prelk
