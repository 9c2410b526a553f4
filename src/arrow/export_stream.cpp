// The stream form of an export: one record batch, then the end. Errors are
// kept as text for get_last_error, as the stream interface asks, instead of
// escaping through C callbacks.
#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "arrow/export_arrow.h"

namespace prelk::arrow {

namespace {

struct StreamHolder {
    std::shared_ptr<const ExportedTable> table;
    ExportOptions options;
    bool as_table = true;
    bool batch_given = false;
    std::string last_error;
};

StreamHolder& holder_of(ArrowArrayStream* stream) {
    return *static_cast<StreamHolder*>(stream->private_data);
}

// Runs one callback body and turns its outcome into the code the stream interface expects: 0,
// ENOMEM or EINVAL. A success also clears the message of an earlier failure. bad_alloc is caught
// first because it is itself a std::exception.
template <typename Step>
int run_step(ArrowArrayStream* stream, const Step& step) {
    StreamHolder& holder = holder_of(stream);
    try {
        step(holder);
        holder.last_error.clear();
        return 0;
    } catch (const std::bad_alloc&) {
        holder.last_error = "out of memory while exporting a table";
        return ENOMEM;
    } catch (const std::exception& error) {
        holder.last_error = error.what();
        return EINVAL;
    }
}

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    return run_step(stream, [out](StreamHolder& holder) {
        if (holder.as_table) {
            export_table_schema(*holder.table, holder.options, out);
        } else {
            // On a table without columns at() throws, which run_step reports as EINVAL.
            export_column_schema(holder.table->columns.at(0), holder.options.width_of(0), out);
        }
    });
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    return run_step(stream, [out](StreamHolder& holder) {
        // Later calls end here each time, with success and no array.
        if (holder.batch_given) {
            out->release = nullptr;  // the end of the stream
            return;
        }
        if (holder.as_table) {
            export_table_array(*holder.table, holder.options, out);
        } else {
            export_column_array(holder.table->columns.at(0), holder.options.width_of(0), out);
        }
        // Reached only when the export did not throw, so a failed call can be repeated.
        holder.batch_given = true;
    });
}

// The text belongs to the stream and lasts until the next get_schema or get_next changes it, or
// the stream is released.
const char* stream_get_last_error(ArrowArrayStream* stream) {
    const StreamHolder& holder = holder_of(stream);
    return holder.last_error.empty() ? nullptr : holder.last_error.c_str();
}

// Arrays already handed out stay valid, as each holds its own copy of its columns.
void stream_release(ArrowArrayStream* stream) {
    delete static_cast<StreamHolder*>(stream->private_data);
    stream->release = nullptr;
}

}  // namespace

void export_stream(std::shared_ptr<const ExportedTable> table, ExportOptions options,
                   bool as_table, ArrowArrayStream* out) {
    auto holder = std::make_unique<StreamHolder>();
    holder->as_table = as_table;
    holder->table = std::move(table);
    holder->options = std::move(options);
    ArrowArrayStream stream{};
    stream.get_schema = stream_get_schema;
    stream.get_next = stream_get_next;
    stream.get_last_error = stream_get_last_error;
    stream.release = stream_release;
    // The moves into the holder come before this, as `holder` is null afterwards.
    stream.private_data = holder.release();
    *out = stream;
}

}  // namespace prelk::arrow
