// Packs columns into Arrow's C data interface without copying values: each
// exported array holds the column's shared blocks (see core/column.h), so the
// buffers stay valid and unchanged for as long as the consumer keeps the
// array, whatever later happens to the frame or column it came from.
//
// Types: STRING is large_utf8 ("U", the columns' own 64-bit offsets and
// bytes) or, when asked, utf8 ("u", 32-bit offsets copied, bytes shared);
// INT64 int64 ("l"), FLOAT64 float64 ("g"), BOOL bit-packed bool ("b", the
// storage's own words), NULL_TYPE Arrow's null type ("n"). Validity is the
// inverted null mask, left out when a column has no null. A table is a
// struct ("+s") whose children are its columns, in order, repeated names kept.
//
// Release callbacks only drop block references and free memory: they never
// need the interpreter and may run on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "arrow/c_data_interface.h"
#include "core/column.h"

namespace prelk::arrow {

// Width of a STRING column's offsets in the export.
enum class TextWidth { Large, Narrow };

// What an export hands out: columns sharing the blocks of the columns they
// were taken from, taken once, so every capsule made from it shows the same
// data.
struct ExportedTable {
    std::vector<Column> columns;
    std::size_t rows = 0;
};

struct ExportOptions {
    // One entry per column of the table; a missing entry means Large.
    std::vector<TextWidth> text_widths;

    TextWidth width_of(std::size_t col_idx) const {
        return col_idx < text_widths.size() ? text_widths[col_idx] : TextWidth::Large;
    }
};

// Takes the snapshot: shares each column's blocks (a pinned column's values
// are copied, see Column's copy). Throws std::invalid_argument when columns
// differ in length or a STRING column holds bytes that are not UTF-8 (naming
// the column and the first such row).
ExportedTable snapshot_for_export(const std::vector<const Column*>& columns);

// The widths a consumer's requested schema asks for: for a table, a struct
// schema with one child per column; for a single column, that column's
// schema. Only "u" and "U" on a STRING column count; anything else in the
// request is ignored, as is a request of another shape.
ExportOptions options_from_request(const ArrowSchema* requested, const ExportedTable& table,
                                   bool as_table);

// Each fills `out` (whose previous content is ignored) and throws, leaving
// `out` untouched, on failure. A narrow STRING column with more text than
// 32-bit offsets address throws std::invalid_argument.
void export_column_schema(const Column& column, TextWidth width, ArrowSchema* out);
void export_column_array(const Column& column, TextWidth width, ArrowArray* out);
void export_table_schema(const ExportedTable& table, const ExportOptions& options,
                         ArrowSchema* out);
void export_table_array(const ExportedTable& table, const ExportOptions& options,
                        ArrowArray* out);

// A stream of one batch holding everything: a record batch of the table, or,
// when `as_table` is false, the table's one column as a plain array.
void export_stream(std::shared_ptr<const ExportedTable> table, ExportOptions options,
                   bool as_table, ArrowArrayStream* out);

}  // namespace prelk::arrow
