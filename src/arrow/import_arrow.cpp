/*
 * Builds a Frame from an Arrow stream or a single array. The schema comes first and fixes one
 * ColumnAssembler per column; each batch is then moved into a shared holder and appended to the
 * assemblers, and finish() collects their columns. Scope guards release the producer's structs,
 * except an array that was taken over: its holder releases it when the last reference goes, which
 * may be after the import if columns read its memory in place.
 */
#include "arrow/import_arrow.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "arrow/arrow_errors.h"
#include "arrow/column_assembler.h"

namespace prelk::arrow {

namespace {

// Releases a struct when the scope ends, unless it was already released.
template <typename Struct>
class ReleaseAtExit {
public:
    // The release pointer is read when the scope ends, not here, so a struct taken over in between
    // is left alone.
    explicit ReleaseAtExit(Struct& value) : value_(value) {}
    ~ReleaseAtExit() {
        if (value_.release != nullptr) value_.release(&value_);
    }
    ReleaseAtExit(const ReleaseAtExit&) = delete;
    ReleaseAtExit& operator=(const ReleaseAtExit&) = delete;

private:
    Struct& value_;
};

// An array taken over from its producer, released when the last column that
// reads its memory in place goes, or at once when none does.
struct HeldArray {
    ArrowArray array{};
    HeldArray() = default;
    HeldArray(const HeldArray&) = delete;
    HeldArray& operator=(const HeldArray&) = delete;
    ~HeldArray() {
        if (array.release != nullptr) array.release(&array);
    }
};

// Moves `array` into a holder (the C data interface allows moving the
// struct; its children stay where they are). On a throw `array` is left
// as it was, still the caller's to release.
std::shared_ptr<HeldArray> take_over(ArrowArray& array) {
    // The allocation is the one step that can throw, so it comes before the move. Clearing the
    // source's release then leaves a single owner.
    auto held = std::make_shared<HeldArray>();
    held->array = array;
    array.release = nullptr;
    return held;
}

std::string name_of(const ArrowSchema& field) { return field.name != nullptr ? field.name : ""; }

// Columns and their types are fixed by the schema, and batches are matched to them by position. A
// schema that is not a plain struct gives a table of one column.
class TableAssembler {
public:
    TableAssembler(const ArrowSchema& schema, bool copy) : copy_(copy) {
        if (schema.release == nullptr || schema.format == nullptr) {
            throw_invalid_arrow(name_of(schema), "the schema is released or has no format");
        }
        is_struct_ = std::string(schema.format) == "+s" && schema.dictionary == nullptr;
        if (!is_struct_) {
            columns_.emplace_back(name_of(schema), field_type_of(schema, name_of(schema)));
            return;
        }
        if (schema.n_children < 0 || (schema.n_children > 0 && schema.children == nullptr)) {
            throw_invalid_arrow(name_of(schema), "a struct schema without its fields");
        }
        for (std::int64_t field_idx = 0; field_idx < schema.n_children; ++field_idx) {
            const ArrowSchema* field = schema.children[field_idx];
            if (field == nullptr || field->format == nullptr) {
                throw_invalid_arrow(name_of(schema), "a struct field without a format");
            }
            columns_.emplace_back(name_of(*field), field_type_of(*field, name_of(*field)));
        }
    }

    void append(const std::shared_ptr<HeldArray>& held) {
        const ArrowArray& batch = held->array;
        // Without an owner to hold, every value is copied.
        const std::shared_ptr<const void> owner = copy_ ? nullptr : held;
        if (!is_struct_) {
            // The start is 0 because the assembler applies the array's own offset itself.
            columns_.front().append(batch, 0, batch.length, {}, owner);
            return;
        }
        const bool shaped = batch.n_children == static_cast<std::int64_t>(columns_.size()) &&
                            (batch.n_children == 0 || batch.children != nullptr) &&
                            batch.n_buffers == 1 && batch.buffers != nullptr &&
                            batch.length >= 0 && batch.offset >= 0;
        if (!shaped) throw_invalid_arrow("", "a record batch does not match its schema");
        const ParentValidity parent{static_cast<const std::uint8_t*>(batch.buffers[0]), batch.offset};
        for (std::size_t col_idx = 0; col_idx < columns_.size(); ++col_idx) {
            const ArrowArray* child = batch.children[col_idx];
            if (child == nullptr) throw_invalid_arrow("", "a record batch lacks a column");
            // The batch's offset counts for the children on top of their own. With batch offset 2,
            // length 3 and child offset 1, reading starts at position 2 of the child, which its
            // assembler shifts to elements 3 to 5.
            columns_[col_idx].append(*child, batch.offset, batch.length, parent, owner);
        }
    }

    Frame finish() {
        std::vector<Column> columns;
        columns.reserve(columns_.size());
        for (ColumnAssembler& column : columns_) columns.push_back(column.finish());
        return Frame(std::move(columns));
    }

private:
    bool copy_ = false;
    bool is_struct_ = false;
    std::vector<ColumnAssembler> columns_;
};

[[noreturn]] void throw_stream_error(ArrowArrayStream& stream, int code) {
    // The text belongs to the stream, so it is copied into the exception before unwinding lets the
    // guard release the stream.
    const char* message = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
    throw std::invalid_argument("The Arrow stream failed (error " + std::to_string(code) +
                                "): " + (message != nullptr ? message : "no message"));
}

}  // namespace

Frame import_stream(ArrowArrayStream& stream, bool copy) {
    // Placed before the checks, so that a stream refused by them is released too.
    ReleaseAtExit<ArrowArrayStream> release_stream(stream);
    if (stream.release == nullptr || stream.get_schema == nullptr || stream.get_next == nullptr) {
        throw std::invalid_argument("The Arrow stream is released or incomplete");
    }
    ArrowSchema schema{};
    if (int code = stream.get_schema(&stream, &schema); code != 0) throw_stream_error(stream, code);
    ReleaseAtExit<ArrowSchema> release_schema(schema);
    TableAssembler table(schema, copy);
    for (;;) {
        ArrowArray batch{};
        if (int code = stream.get_next(&stream, &batch); code != 0) throw_stream_error(stream, code);
        if (batch.release == nullptr) break;
        // Covers a throw inside take_over; after it the release is null and the guard does
        // nothing.
        ReleaseAtExit<ArrowArray> release_batch(batch);
        // The reference ends with this statement, so a batch no column holds is released before
        // the next is fetched.
        table.append(take_over(batch));
    }
    return table.finish();
}

Frame import_array(ArrowSchema& schema, ArrowArray& array, bool copy) {
    // Both structs are consumed whether or not the import succeeds.
    ReleaseAtExit<ArrowSchema> release_schema(schema);
    ReleaseAtExit<ArrowArray> release_array(array);
    if (array.release == nullptr) throw std::invalid_argument("The Arrow array is released");
    TableAssembler table(schema, copy);
    table.append(take_over(array));
    return table.finish();
}

}  // namespace prelk::arrow
