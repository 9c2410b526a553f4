// Arrow structures built from fuzz bytes, and the import run on them.
//
// Every number an importer can check takes any value: lengths, offsets,
// buffer counts, text offsets, text views and dictionary indices. What no
// importer can check, the length of a buffer behind a pointer, is always
// what the structure's own numbers promise, so any read past a buffer is the
// importer's fault and the sanitizer reports it. Each struct counts itself:
// after an import every one must be released, exactly once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "arrow/c_data_interface.h"
#include "arrow/export_arrow.h"
#include "arrow/import_arrow.h"
#include "fuzz_input.h"

namespace prelk::fuzz {

// Raised when a schema, array or stream is filled in and lowered by its release callback. Zero
// means all were released; a struct released twice would push it below zero. It is a plain int, so
// imports must not run on several threads at once.
inline int live_arrow_structs = 0;

// The shape of one field, chosen once so that every batch of a stream
// agrees with the schema.
struct FieldPlan {
    // For a dictionary-encoded field this is the type of the indices, and dictionary_format that
    // of the values they point to.
    std::string format;
    std::string dictionary_format;  // empty: not dictionary-encoded
};

// A plain array comes back as a frame of one column, so fields.size() is the expected column count
// in both shapes. A struct may have no fields at all.
struct TablePlan {
    bool is_struct = false;
    std::vector<FieldPlan> fields;  // one for a plain array
};

inline FieldPlan random_field(ByteSource& source) {
    static const char* const formats[] = {"u", "U", "vu", "c", "s", "i", "l", "C", "S", "I",
                                          "L", "e", "f", "g", "b", "n", "z", "tsu:UTC", "+l"};
    // Arrow allows integers only as dictionary indices, so "u" here makes a schema that is not
    // valid.
    static const char* const index_formats[] = {"c", "S", "i", "L", "u"};
    static const char* const value_formats[] = {"u", "U", "vu", "l"};
    FieldPlan field;
    if (source.next() % 6 == 0) {
        field.format = index_formats[source.next() % 5];
        field.dictionary_format = value_formats[source.next() % 4];
    } else {
        field.format = formats[source.next() % (sizeof formats / sizeof *formats)];
    }
    return field;
}

inline TablePlan random_plan(ByteSource& source) {
    TablePlan plan;
    plan.is_struct = source.next() % 3 != 0;
    // A struct gets 0 to 3 fields. A plain array must have exactly one, since the builders take
    // fields.front() without checking.
    const std::size_t fields = plan.is_struct ? source.next() % 4 : 1;
    for (std::size_t field_idx = 0; field_idx < fields; ++field_idx) {
        plan.fields.push_back(random_field(source));
    }
    return plan;
}

// ---- schemas -------------------------------------------------------------

struct OwnedSchema {
    // The ArrowSchema points into these strings and vectors, so this object has to live until the
    // release callback deletes it.
    std::string format;
    std::string name;
    std::vector<std::unique_ptr<ArrowSchema>> children;
    // The C interface wants an array of raw pointers; ownership stays with the unique_ptrs in
    // children.
    std::vector<ArrowSchema*> child_pointers;
    std::unique_ptr<ArrowSchema> dictionary;
};

// Releases what the schema still holds, then the holder itself. A consumer may have released or
// moved out a child or the dictionary on its own, which Arrow marks with a null release, so those
// are skipped and not counted twice.
inline void release_owned_schema(ArrowSchema* schema) {
    auto* owned = static_cast<OwnedSchema*>(schema->private_data);
    for (auto& child : owned->children) {
        if (child->release != nullptr) child->release(child.get());
    }
    if (owned->dictionary && owned->dictionary->release != nullptr) {
        owned->dictionary->release(owned->dictionary.get());
    }
    // This frees the child structs too, so it must come after their callbacks have run.
    delete owned;
    schema->release = nullptr;
    --live_arrow_structs;
}

// Takes ownership of owned and fills in the schema from it. Children and dictionary must already
// be in place, because their count and pointers are read here and not updated later.
inline void fill_schema(ArrowSchema* schema, const std::string& format, const std::string& name,
                        OwnedSchema* owned) {
    owned->format = format;
    owned->name = name;
    *schema = ArrowSchema{};
    // The pointer goes to the stored copy, since the caller's string may be a temporary such as
    // the "f0" made in build_schema.
    schema->format = owned->format.c_str();
    schema->name = owned->name.c_str();
    schema->n_children = static_cast<std::int64_t>(owned->children.size());
    for (auto& child : owned->children) owned->child_pointers.push_back(child.get());
    schema->children = owned->child_pointers.empty() ? nullptr : owned->child_pointers.data();
    schema->dictionary = owned->dictionary.get();
    schema->release = release_owned_schema;
    schema->private_data = owned;
    ++live_arrow_structs;
}

inline void build_field_schema(const FieldPlan& field, const std::string& name, ArrowSchema* schema) {
    auto* owned = new OwnedSchema;
    if (!field.dictionary_format.empty()) {
        owned->dictionary = std::make_unique<ArrowSchema>();
        // The dictionary has a holder of its own, so it is counted and released as a separate
        // struct, while its ArrowSchema belongs to the parent's holder.
        fill_schema(owned->dictionary.get(), field.dictionary_format, "", new OwnedSchema);
    }
    fill_schema(schema, field.format, name, owned);
}

inline void build_schema(const TablePlan& plan, ArrowSchema* schema) {
    if (!plan.is_struct) {
        build_field_schema(plan.fields.front(), "solo", schema);
        return;
    }
    auto* owned = new OwnedSchema;
    for (std::size_t field_idx = 0; field_idx < plan.fields.size(); ++field_idx) {
        // Allocating each child separately keeps its address fixed while the vector grows.
        owned->children.push_back(std::make_unique<ArrowSchema>());
        build_field_schema(plan.fields[field_idx], "f" + std::to_string(field_idx),
                           owned->children.back().get());
    }
    fill_schema(schema, "+s", "", owned);
}

// ---- arrays --------------------------------------------------------------

struct OwnedArray {
    // Pointers to these buffers are collected in publish, after the last one is added, so growth
    // of the outer vector while building does no harm.
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<const void*> buffer_pointers;
    std::vector<std::unique_ptr<ArrowArray>> children;
    std::vector<ArrowArray*> child_pointers;
    std::unique_ptr<ArrowArray> dictionary;
};

// Works like release_owned_schema: a child whose release is already null was dealt with by the
// consumer, and the holder goes last because it owns the child structs.
inline void release_owned_array(ArrowArray* array) {
    auto* owned = static_cast<OwnedArray*>(array->private_data);
    for (auto& child : owned->children) {
        if (child->release != nullptr) child->release(child.get());
    }
    if (owned->dictionary && owned->dictionary->release != nullptr) {
        owned->dictionary->release(owned->dictionary.get());
    }
    delete owned;
    array->release = nullptr;
    --live_arrow_structs;
}

// Builds arrays for a plan by drawing lengths, contents and defects from the byte source, so the
// same bytes give the same arrays. Buffers are added to an OwnedArray in Arrow's order, then
// publish turns it into an ArrowArray and hands over ownership.
class ArrayBuilder {
public:
    explicit ArrayBuilder(ByteSource& source) : source_(source) {}

    void build(const TablePlan& plan, ArrowArray* array) {
        if (!plan.is_struct) {
            build_leaf(plan.fields.front().format, plan.fields.front().dictionary_format, array);
            return;
        }
        auto* owned = new OwnedArray;
        // The children draw lengths of their own, so a struct with offset 4 and length 16 needs 20
        // rows from a child that may have only 3. The importer has to notice.
        const std::int64_t length = source_.next() % 17;
        const std::int64_t offset = source_.next() % 5;
        // Buffers start before the offset, so they must cover offset + length rows and not just
        // length.
        add_bitmap(*owned, offset + length);
        for (const FieldPlan& field : plan.fields) {
            owned->children.push_back(std::make_unique<ArrowArray>());
            build_leaf(field.format, field.dictionary_format, owned->children.back().get());
        }
        publish(array, owned, length, offset);
    }

private:
    // The returned reference is valid only until the next buffer is added, which may move the
    // vector's elements.
    std::vector<std::uint8_t>& add_buffer(OwnedArray& owned, std::size_t bytes) {
        owned.buffers.emplace_back(bytes);
        for (auto& byte : owned.buffers.back()) byte = source_.next();
        return owned.buffers.back();
    }

    // A validity bitmap, or (half the time) none.
    void add_bitmap(OwnedArray& owned, std::int64_t rows) {
        if (source_.next() % 2 == 0) {
            // The empty entry keeps the later buffers at their places; publish turns it into a
            // null pointer, which for a bitmap means no nulls.
            owned.buffers.emplace_back();
            return;
        }
        // Rounds up to whole bytes: 9 rows need (9 + 7) / 8 = 2.
        add_buffer(owned, static_cast<std::size_t>((rows + 7) / 8));
    }

    // Adds the rows + 1 offsets of a text array and then its bytes. The offsets may be out of
    // order or negative, which the importer must detect.
    template <typename Offset>
    void add_offset_texts(OwnedArray& owned, std::int64_t rows) {
        std::vector<Offset> offsets(static_cast<std::size_t>(rows + 1));
        Offset at = static_cast<Offset>(source_.next() % 4);
        for (auto& offset : offsets) {
            // From at = 2, steps of 10, 29 and 255 give 5, then 2, then -1.
            const std::uint8_t step = source_.next();
            // Mostly growing, sometimes shrinking or negative.
            at = static_cast<Offset>(step == 255 ? -1 : step % 29 == 0 ? at - 3 : at + step % 7);
            offset = at;
        }
        auto& buffer = owned.buffers.emplace_back(offsets.size() * sizeof(Offset));
        std::copy_n(reinterpret_cast<const std::uint8_t*>(offsets.data()), buffer.size(), buffer.data());
        // Offsets can shrink, so the largest one sets the size, not the last. The clamp gives an
        // empty buffer when all are negative, and even zero rows leave one offset to take the
        // maximum of.
        const Offset largest = *std::max_element(offsets.begin(), offsets.end());
        add_buffer(owned, static_cast<std::size_t>(std::max<Offset>(largest, 0)));
    }

    // Each 16-byte view holds a size, four prefix bytes, a buffer index and an offset. In Arrow, a
    // text of up to 12 bytes lies in the view itself and the last two fields are then part of it.
    void add_view_texts(OwnedArray& owned, std::int64_t rows) {
        const std::size_t data_buffers = source_.next() % 3;
        std::vector<std::int64_t> sizes;
        for (std::size_t buffer = 0; buffer < data_buffers; ++buffer) sizes.push_back(source_.next() % 41);
        auto& views = owned.buffers.emplace_back(static_cast<std::size_t>(rows) * 16);
        for (std::int64_t row = 0; row < rows; ++row) {
            std::uint8_t* view = views.data() + row * 16;
            // Sizes run from -1 to 20, buffer indices from -1 to 2 and offsets from -1 to 31. Size
            // 20 at offset 31 ends at byte 51, past the longest data buffer of 40 bytes.
            const std::int32_t size = static_cast<std::int32_t>(source_.next() % 22) - 1;
            const std::int32_t buffer_idx = static_cast<std::int32_t>(source_.next() % 4) - 1;
            const std::int32_t offset = static_cast<std::int32_t>(source_.next() % 33) - 1;
            std::copy_n(reinterpret_cast<const std::uint8_t*>(&size), 4, view);
            for (int byte = 4; byte < 8; ++byte) view[byte] = source_.next();
            std::copy_n(reinterpret_cast<const std::uint8_t*>(&buffer_idx), 4, view + 8);
            std::copy_n(reinterpret_cast<const std::uint8_t*>(&offset), 4, view + 12);
        }
        // These are added only now because Arrow puts them after the views, and because adding one
        // earlier could invalidate the views reference used in the loop.
        for (const std::int64_t size : sizes) add_buffer(owned, static_cast<std::size_t>(size));
        // The last buffer lists the real sizes of the data buffers, 8 bytes each, and is what an
        // importer can check the views against.
        auto& size_buffer = owned.buffers.emplace_back(sizes.size() * 8);
        std::copy_n(reinterpret_cast<const std::uint8_t*>(sizes.data()), size_buffer.size(),
                    size_buffer.data());
    }

    void add_values(OwnedArray& owned, const std::string& format, std::int64_t rows) {
        // Both are published without any buffers, not even a bitmap.
        if (format == "n" || format == "+l") return;
        add_bitmap(owned, rows);
        if (format == "u") return add_offset_texts<std::int32_t>(owned, rows);
        if (format == "U" || format == "z") return add_offset_texts<std::int64_t>(owned, rows);
        if (format == "vu") return add_view_texts(owned, rows);
        if (format == "b") {
            add_buffer(owned, static_cast<std::size_t>((rows + 7) / 8));
            return;
        }
        // The last arm takes the remaining 8-byte formats, such as "l", "g" and "tsu:UTC".
        const std::size_t width = format == "c" || format == "C"   ? 1
                                  : format == "s" || format == "S" || format == "e" ? 2
                                  : format == "i" || format == "I" || format == "f" || format == "u" ? 4
                                                                                     : 8;
        add_buffer(owned, static_cast<std::size_t>(rows) * width);
    }

    void build_leaf(const std::string& format, const std::string& dictionary_format, ArrowArray* array) {
        auto* owned = new OwnedArray;
        const std::int64_t length = source_.next() % 25;
        const std::int64_t offset = source_.next() % 5;
        add_values(*owned, format, offset + length);
        if (!dictionary_format.empty()) {
            owned->dictionary = std::make_unique<ArrowArray>();
            // The empty format ends the recursion after one level. The index values are random
            // bytes, so they can be negative or beyond the dictionary's length.
            build_leaf(dictionary_format, "", owned->dictionary.get());
        }
        // One buffer fewer would make a view array's last byte buffer pass
        // for its sizes buffer, promising 8 bytes per buffer it does not
        // have: a lie about lengths that no importer can see.
        publish(array, owned, length, offset, format != "vu");
    }

    // Takes ownership of owned and fills in the array, so all buffers, children and the dictionary
    // must be added before. The twist byte picks a defect for a few values and leaves the array as
    // built for the rest.
    void publish(ArrowArray* array, OwnedArray* owned, std::int64_t length, std::int64_t offset,
                 bool may_drop_a_buffer = true) {
        for (auto& buffer : owned->buffers) {
            owned->buffer_pointers.push_back(buffer.empty() ? nullptr : buffer.data());
        }
        std::int64_t n_buffers = static_cast<std::int64_t>(owned->buffer_pointers.size());
        // Now and then a wrong buffer count, which the importer must catch
        // (the list stays long enough for either count).
        const std::uint8_t twist = source_.next();
        if (twist == 251 && n_buffers > 0 && may_drop_a_buffer) --n_buffers;
        if (twist == 252) {
            owned->buffer_pointers.push_back(nullptr);
            ++n_buffers;
        }
        for (auto& child : owned->children) owned->child_pointers.push_back(child.get());
        *array = ArrowArray{};
        // A twist of 253 gives a negative length.
        array->length = twist == 253 ? -1 : length;
        // In Arrow, -1 means the nulls were not counted, so the importer has to work them out from
        // the bitmap.
        array->null_count = -1;
        array->offset = offset;
        array->n_buffers = n_buffers;
        array->n_children = static_cast<std::int64_t>(owned->children.size());
        array->buffers = owned->buffer_pointers.empty() ? nullptr : owned->buffer_pointers.data();
        array->children = owned->child_pointers.empty() ? nullptr : owned->child_pointers.data();
        array->dictionary = owned->dictionary.get();
        array->release = release_owned_array;
        array->private_data = owned;
        ++live_arrow_structs;
    }

    ByteSource& source_;
};

// A stream over arrays built from the bytes, one batch after another.
struct FuzzStream {
    TablePlan plan;
    // Borrowed, not owned: the source must outlive the stream, which goes on drawing from it with
    // each batch.
    ByteSource* source;
    int batches_left;
};

inline int fuzz_stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    build_schema(static_cast<FuzzStream*>(stream->private_data)->plan, out);
    return 0;
}

inline int fuzz_stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    auto* state = static_cast<FuzzStream*>(stream->private_data);
    // With batches_left at 2, two calls build arrays and later ones report the end, which Arrow
    // marks by success with a null release.
    if (state->batches_left-- <= 0) {
        out->release = nullptr;
        return 0;
    }
    ArrayBuilder(*state->source).build(state->plan, out);
    return 0;
}

// The callbacks return 0 throughout, so there is no message to give.
inline const char* fuzz_stream_last_error(ArrowArrayStream*) { return nullptr; }

inline void fuzz_stream_release(ArrowArrayStream* stream) {
    delete static_cast<FuzzStream*>(stream->private_data);
    stream->release = nullptr;
    --live_arrow_structs;
}

// Imports arrays built from the bytes, through the array or the stream
// interface. An import either succeeds with a consistent frame, which then
// survives an export and a second import unchanged, or throws
// std::invalid_argument (UnsupportedArrowType is one). A failed import
// releases every struct; a frame may hold arrays whose memory it reads in
// place, until it goes (checked by fuzz_arrow_import).
inline void import_and_check(ByteSource& source) {
    const TablePlan plan = random_plan(source);
    // Declared outside the try so that the checks below can use it. It is destroyed when this
    // function returns, before fuzz_arrow_import looks at the counter.
    Frame frame;
    try {
        if (source.next() % 2 == 0) {
            ArrowSchema schema{};
            ArrowArray array{};
            build_schema(plan, &schema);
            ArrayBuilder(source).build(plan, &array);
            frame = arrow::import_array(schema, array);
        } else {
            ArrowArrayStream stream{};
            stream.get_schema = fuzz_stream_get_schema;
            stream.get_next = fuzz_stream_get_next;
            stream.get_last_error = fuzz_stream_last_error;
            stream.release = fuzz_stream_release;
            stream.private_data = new FuzzStream{plan, &source, source.next() % 4};
            // Counted by hand, as the stream does not pass through fill_schema or publish.
            ++live_arrow_structs;
            frame = arrow::import_stream(stream);
        }
    } catch (const std::invalid_argument&) {
        // No frame came out of the import, so nothing may still hold a struct.
        if (live_arrow_structs != 0) std::abort();
        return;
    }
    if (frame.num_cols() != plan.fields.size()) std::abort();
    std::vector<const Column*> columns;
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& column = frame.column_by_index(col_idx);
        (void)column.data();  // validates dtype against storage
        if (column.size() != frame.num_rows()) std::abort();
        // These point into frame, which must stay unchanged until the export is done.
        columns.push_back(&column);
    }
    arrow::ExportedTable table;
    try {
        table = arrow::snapshot_for_export(columns);
    } catch (const std::invalid_argument&) {
        return;  // texts that are not UTF-8 cannot go out again
    }
    ArrowSchema schema{};
    ArrowArray array{};
    arrow::export_table_schema(table, {}, &schema);
    arrow::export_table_array(table, {}, &array);
    // Outside any try: what the export wrote must be importable, so an exception here escapes and
    // counts as a failure.
    const Frame again = arrow::import_array(schema, array);
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& before = frame.column_by_index(col_idx);
        const Column& after = again.column_by_index(col_idx);
        if (after.dtype() != before.dtype() || after.null_mask() != before.null_mask()) std::abort();
        if (before.dtype() == DType::FLOAT64) {
            // Bit for bit: NaN payloads and the sign of zero survive too.
            const auto& left = std::get<Float64Values>(before.data());
            const auto& right = std::get<Float64Values>(after.data());
            // The empty check keeps memcmp from being given the data pointers of empty buffers,
            // which may be null.
            if (left.size() != right.size() ||
                (!left.empty() && std::memcmp(left.data(), right.data(), left.size() * 8) != 0)) {
                std::abort();
            }
        } else if (before.dtype() != DType::NULL_TYPE && after.data() != before.data()) {
            std::abort();
        }
    }
}

// Every struct is released once the frames made from it are gone.
inline void fuzz_arrow_import(ByteSource& source) {
    import_and_check(source);
    // Checked only here because a frame may read arrays in place; by now the frames and the
    // exported table, all local to import_and_check, are gone.
    if (live_arrow_structs != 0) std::abort();
}

}  // namespace prelk::fuzz
