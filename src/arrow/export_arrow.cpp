/*
 * Turns columns into C structs that own what they point at. A caller takes a snapshot of its
 * columns, derives text widths from the consumer's request, and passes both to the schema and
 * array exports. Each export fills a holder on the heap and publishes it last: the struct points
 * into the holder, and its release callback deletes it through private_data. A table's holder also
 * owns the child structs, each with a holder of its own, so releasing the parent releases the
 * children still in place.
 */
#include "arrow/export_arrow.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "arrow/arrow_errors.h"
#include "arrow/utf8.h"
#include "core/mask_words.h"
#include "core/visit_values.h"

namespace prelk::arrow {

namespace {

// What an empty buffer points at: consumers may read one offset (0) or a
// word of a bitmap even at length 0, and some refuse null data pointers.
alignas(64) const std::uint64_t kZeros[8] = {};

// The validity buffer does not pass through here, as a null pointer there has a meaning of its
// own: no row is null.
const void* or_zeros(const void* pointer) { return pointer != nullptr ? pointer : kZeros; }

std::string format_of(DType dtype, TextWidth width) {
    switch (dtype) {
        case DType::STRING: return width == TextWidth::Narrow ? "u" : "U";
        case DType::INT64: return "l";
        case DType::FLOAT64: return "g";
        case DType::BOOL: return "b";
        default: return "n";
    }
}

// ---- schemas -------------------------------------------------------------

struct SchemaHolder {
    std::string format;
    std::string name;
    std::vector<ArrowSchema> children;
    // Holds addresses of elements of `children`, which must therefore have its final size before
    // the first one is taken.
    std::vector<ArrowSchema*> child_pointers;

    ~SchemaHolder() {
        for (ArrowSchema& child : children) {
            // A null release marks a child the consumer moved out, or one not yet filled when
            // building the table schema threw.
            if (child.release != nullptr) child.release(&child);
        }
    }
};

void release_schema(ArrowSchema* schema) {
    delete static_cast<SchemaHolder*>(schema->private_data);
    // The C data interface marks a released struct by a null release; a parent's destructor tests
    // the same field.
    schema->release = nullptr;
}

// Children must already be in the holder; its strings are not touched again.
void publish_schema(std::unique_ptr<SchemaHolder> holder, std::int64_t flags, ArrowSchema* out) {
    ArrowSchema schema{};
    schema.format = holder->format.c_str();
    schema.name = holder->name.c_str();
    schema.metadata = nullptr;
    schema.flags = flags;
    schema.n_children = static_cast<std::int64_t>(holder->children.size());
    schema.children = holder->child_pointers.empty() ? nullptr : holder->child_pointers.data();
    schema.dictionary = nullptr;
    schema.release = release_schema;
    // Comes after the reads through `holder`, which is null from here on. Nothing below can throw,
    // so the memory has an owner throughout.
    schema.private_data = holder.release();
    *out = schema;
}

// ---- arrays --------------------------------------------------------------

struct ColumnArrayHolder {
    // The buffers must come from this copy, not from `source`, whose blocks may go earlier, or
    // differ if copying duplicated them.
    explicit ColumnArrayHolder(const Column& source) : column(source) {}
    Column column;  // holds the blocks the buffers point into
    std::vector<std::uint64_t> validity;
    std::vector<std::int32_t> narrow_offsets;
    const void* buffers[3] = {nullptr, nullptr, nullptr};
};

void release_column_array(ArrowArray* array) {
    delete static_cast<ColumnArrayHolder*>(array->private_data);
    array->release = nullptr;
}

// Arrow's validity: one bit per row, set for a valid row; the null count.
// A column without nulls, the common case, costs nothing: its count is kept.
std::size_t build_validity(const Column& column, std::vector<std::uint64_t>& validity) {
    if (column.null_count() == 0) return 0;
    const std::size_t rows = column.size();
    const std::size_t word_count = mask_word_count(rows);
    const std::uint64_t* null_words = mask_words(column.null_mask());
    validity.resize(word_count);
    for (std::size_t word_idx = 0; word_idx < word_count; ++word_idx) validity[word_idx] = ~null_words[word_idx];
    // For 70 rows there are two words, and rows 64 to 69 use the low 6 bits of the last. The mask
    // drops what lies above them before inverting, so bits 6 to 63 come out as 1.
    validity.back() = ~(null_words[word_count - 1] & last_word_bits(rows));  // rows past the end read valid
    return column.null_count();
}

std::vector<std::int32_t> narrow_offsets_of(const Column& column, const PackedStrings& texts) {
    // Offsets run up to the byte count, so testing the total once makes the casts below lossless:
    // 2147483647 bytes still pass, one more throws.
    if (texts.byte_count() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw_too_large_for_utf8(column.name(), texts.byte_count());
    }
    // One offset more than texts: "ab", "", "c" give 0, 2, 2, 3. Without texts the loop is skipped
    // and the single 0 stays.
    std::vector<std::int32_t> narrow(texts.size() + 1, 0);
    const std::int64_t* offsets = texts.offsets_data();
    for (std::size_t boundary = 0; !texts.empty() && boundary <= texts.size(); ++boundary) {
        narrow[boundary] = static_cast<std::int32_t>(offsets[boundary]);
    }
    return narrow;
}

// Points the holder's buffers at the values; returns how many buffers the
// type has (validity included).
std::int64_t point_at_values(ColumnArrayHolder& holder, TextWidth width) {
    const Column& column = holder.column;
    if (column.dtype() == DType::NULL_TYPE) return 0;
    return visit_values(column, [&](const auto& values) -> std::int64_t {
        using Values = std::decay_t<decltype(values)>;
        if constexpr (is_text_v<Values>) {
            if (width == TextWidth::Narrow) {
                holder.narrow_offsets = narrow_offsets_of(column, values);
                holder.buffers[1] = holder.narrow_offsets.data();
            } else {
                holder.buffers[1] = or_zeros(values.offsets_data());
            }
            holder.buffers[2] = or_zeros(values.bytes_data());
            return 3;
        } else if constexpr (std::is_same_v<Values, BitVector>) {
            holder.buffers[1] = or_zeros(values.empty() ? nullptr : mask_words(values));
            return 2;
        } else if constexpr (has_values_v<Values>) {
            holder.buffers[1] = or_zeros(values.data());
            return 2;
        } else {
            // No values means no buffers, and export_column_array then counts each row as null.
            return 0;
        }
    });
}

// The offset is 0 because the buffers start at the column's first row. Ownership of `holder`
// passes to the struct written to `out`.
void publish_array(void* holder, std::int64_t length, std::int64_t null_count,
                   std::int64_t n_buffers, const void** buffers, std::int64_t n_children,
                   ArrowArray** children, void (*release)(ArrowArray*), ArrowArray* out) {
    ArrowArray array{};
    array.length = length;
    array.null_count = null_count;
    array.offset = 0;
    array.n_buffers = n_buffers;
    array.n_children = n_children;
    array.buffers = buffers;
    array.children = children;
    array.dictionary = nullptr;
    array.release = release;
    array.private_data = holder;
    *out = array;
}

struct TableArrayHolder {
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
    // A struct's one buffer is its validity; null says that no table row is null as a whole.
    const void* buffers[1] = {nullptr};

    ~TableArrayHolder() {
        // A consumer may have moved children out; those are released already.
        for (ArrowArray& child : children) {
            if (child.release != nullptr) child.release(&child);
        }
    }
};

void release_table_array(ArrowArray* array) {
    delete static_cast<TableArrayHolder*>(array->private_data);
    array->release = nullptr;
}

}  // namespace

ExportedTable snapshot_for_export(const std::vector<const Column*>& columns) {
    ExportedTable table;
    table.columns.reserve(columns.size());
    for (const Column* column : columns) {
        // The first column sets the length: 3, 3, 2 throws at the third, naming it and the first.
        // Testing for an empty table, not for 0 rows, lets a first column of 0 rows bind the
        // others too.
        if (!table.columns.empty() && column->size() != table.rows) {
            throw_unequal_lengths(column->name(), column->size(), table.columns.front().name(),
                                  table.rows);
        }
        table.rows = column->size();
        table.columns.push_back(*column);
        // Checked on the copy, so the bytes tested are the ones exported; the exports below rely
        // on this and do not test again.
        const Column& taken = table.columns.back();
        if (taken.dtype() == DType::STRING) {
            const auto& texts = std::get<PackedStrings>(taken.data());
            if (auto row = first_invalid_utf8_row(texts)) throw_invalid_utf8(taken.name(), *row);
        }
    }
    return table;
}

ExportOptions options_from_request(const ArrowSchema* requested, const ExportedTable& table,
                                   bool as_table) {
    ExportOptions options;
    if (requested == nullptr || requested->release == nullptr || requested->format == nullptr) {
        return options;
    }
    auto width_asked = [](const ArrowSchema* field, const Column& column, TextWidth& width) {
        if (field == nullptr || field->format == nullptr || column.dtype() != DType::STRING) return;
        const std::string format = field->format;
        if (format == "u") width = TextWidth::Narrow;
        if (format == "U") width = TextWidth::Large;
    };
    options.text_widths.assign(table.columns.size(), TextWidth::Large);
    if (!as_table) {
        if (!table.columns.empty()) width_asked(requested, table.columns[0], options.text_widths[0]);
        return options;
    }
    // A pointer to the children is required only when there are some. Two columns against a
    // request with three fields is another shape and keeps Large for both.
    const bool same_shape = std::string(requested->format) == "+s" &&
                            requested->n_children == static_cast<std::int64_t>(table.columns.size()) &&
                            (requested->n_children == 0 || requested->children != nullptr);
    if (!same_shape) return options;
    for (std::size_t col_idx = 0; col_idx < table.columns.size(); ++col_idx) {
        // Matched by position, not by name, as names may repeat.
        width_asked(requested->children[col_idx], table.columns[col_idx], options.text_widths[col_idx]);
    }
    return options;
}

void export_column_schema(const Column& column, TextWidth width, ArrowSchema* out) {
    auto holder = std::make_unique<SchemaHolder>();
    holder->format = format_of(column.dtype(), width);
    holder->name = column.name();
    // Nullable whatever the data: the flag is set without looking at the null count.
    publish_schema(std::move(holder), ARROW_FLAG_NULLABLE, out);
}

void export_column_array(const Column& column, TextWidth width, ArrowArray* out) {
    auto holder = std::make_unique<ColumnArrayHolder>(column);
    const std::int64_t n_buffers = point_at_values(*holder, width);
    const auto rows = static_cast<std::int64_t>(holder->column.size());
    // Stands for columns without buffers: 5 rows of the null type report 5 nulls and no validity.
    std::int64_t null_count = rows;
    if (n_buffers > 0) {
        null_count = static_cast<std::int64_t>(
            build_validity(holder->column, holder->validity));
        holder->buffers[0] = holder->validity.empty() ? nullptr : holder->validity.data();
    }
    // Must be read before release() empties `holder`; within the call the order of the arguments
    // is not fixed.
    const void** buffers = holder->buffers;
    publish_array(holder.release(), rows, null_count, n_buffers, buffers, 0, nullptr,
                  release_column_array, out);
}

void export_table_schema(const ExportedTable& table, const ExportOptions& options,
                         ArrowSchema* out) {
    auto holder = std::make_unique<SchemaHolder>();
    holder->format = "+s";
    // Full size at once, since a later reallocation would leave child_pointers dangling; zeroed,
    // so a throw midway finds a null release in the children not yet filled.
    holder->children.resize(table.columns.size(), ArrowSchema{});
    for (std::size_t col_idx = 0; col_idx < table.columns.size(); ++col_idx) {
        export_column_schema(table.columns[col_idx], options.width_of(col_idx),
                             &holder->children[col_idx]);
        holder->child_pointers.push_back(&holder->children[col_idx]);
    }
    publish_schema(std::move(holder), 0, out);
}

void export_table_array(const ExportedTable& table, const ExportOptions& options,
                        ArrowArray* out) {
    auto holder = std::make_unique<TableArrayHolder>();
    // As for the schema, the size is final before addresses are taken. If the third of four
    // columns throws, the holder's destructor releases the first two and skips the zeroed rest.
    holder->children.resize(table.columns.size(), ArrowArray{});
    for (std::size_t col_idx = 0; col_idx < table.columns.size(); ++col_idx) {
        export_column_array(table.columns[col_idx], options.width_of(col_idx),
                            &holder->children[col_idx]);
        holder->child_pointers.push_back(&holder->children[col_idx]);
    }
    const auto n_children = static_cast<std::int64_t>(holder->children.size());
    ArrowArray** children = holder->child_pointers.empty() ? nullptr : holder->child_pointers.data();
    const void** buffers = holder->buffers;
    publish_array(holder.release(), static_cast<std::int64_t>(table.rows), 0, 1, buffers,
                  n_children, children, release_table_array, out);
}

}  // namespace prelk::arrow
