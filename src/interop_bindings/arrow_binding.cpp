// The Arrow PyCapsule interface over exported tables and columns, and the
// import of anything that offers it.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

#include "arrow/arrow_errors.h"
#include "arrow/export_arrow.h"
#include "arrow/import_arrow.h"
#include "core/frame.h"

namespace py = pybind11;

namespace prelk::interop_bindings {

namespace {

// PyCapsule_GetPointer compares these names, so both sides must spell them alike. A capsule keeps
// the pointer to its name and not a copy, which is why the names are literals that live as long as
// the process.
constexpr const char* kSchemaCapsule = "arrow_schema";
constexpr const char* kArrayCapsule = "arrow_array";
constexpr const char* kStreamCapsule = "arrow_array_stream";

// A capsule's destructor releases the struct unless the consumer moved it
// out (then its release pointer is null), and frees the struct itself.
template <typename Struct>
void destroy_capsule(PyObject* capsule, const char* name) {
    auto* value = static_cast<Struct*>(PyCapsule_GetPointer(capsule, name));
    if (value == nullptr) {
        // A destructor has no caller to report to, so the error set by the failed look-up is
        // cleared instead of surfacing in unrelated Python code.
        PyErr_Clear();
        return;
    }
    if (value->release != nullptr) value->release(value);
    delete value;
}

// PyCapsule_Destructor passes only the capsule, so each struct type needs a function that fixes
// its type and name.
void destroy_schema_capsule(PyObject* capsule) { destroy_capsule<ArrowSchema>(capsule, kSchemaCapsule); }
void destroy_array_capsule(PyObject* capsule) { destroy_capsule<ArrowArray>(capsule, kArrayCapsule); }
void destroy_stream_capsule(PyObject* capsule) {
    destroy_capsule<ArrowArrayStream>(capsule, kStreamCapsule);
}

// Fills a new struct with `fill` and wraps it; if wrapping fails the struct
// is released again.
template <typename Struct, typename Fill>
py::object make_capsule(const char* name, PyCapsule_Destructor destructor, const Fill& fill) {
    // The struct starts zeroed. If fill throws, the unique_ptr frees the struct's memory without
    // calling its release callback.
    auto value = std::make_unique<Struct>();
    fill(value.get());
    PyObject* capsule = PyCapsule_New(value.get(), name, destructor);
    if (capsule == nullptr) {
        // The callback needs the struct alive; the unique_ptr frees it afterwards, as the
        // exception leaves.
        value->release(value.get());
        throw py::error_already_set();
    }
    // This is the unique_ptr's release, not the Arrow callback: the capsule now owns the struct,
    // and destroy_capsule deletes it.
    value.release();
    return py::reinterpret_steal<py::object>(capsule);
}

// The struct inside a capsule of the given name, still owned by the capsule.
template <typename Struct>
Struct* capsule_struct(const py::handle& capsule, const char* name) {
    void* pointer = PyCapsule_GetPointer(capsule.ptr(), name);
    // Python has already set the error, for an object that is no capsule or has another name; this
    // carries it on as a C++ exception.
    if (pointer == nullptr) throw py::error_already_set();
    return static_cast<Struct*>(pointer);
}

// Moves the struct out of a consumer-side capsule: from then on the caller
// releases it, and the capsule's destructor sees it released.
template <typename Struct>
Struct take_from_capsule(const py::handle& capsule, const char* name) {
    Struct* inside = capsule_struct<Struct>(capsule, name);
    if (inside->release == nullptr) {
        throw py::value_error(std::string("The ") + name + " capsule was already consumed");
    }
    // A plain copy of the struct is a move once the source's release pointer is null. Both steps
    // are needed: with two live release pointers the same data would be released twice.
    Struct taken = *inside;
    inside->release = nullptr;
    return taken;
}

// One export: a snapshot of a frame's columns (a table) or of one column.
class ArrowExport {
public:
    // The snapshot is shared and const, so stream_capsule can hand out a pointer that keeps it
    // alive after this object is gone.
    ArrowExport(arrow::ExportedTable table, bool as_table)
        : table_(std::make_shared<const arrow::ExportedTable>(std::move(table))),
          as_table_(as_table) {}

    py::object schema_capsule(const arrow::ExportOptions& options) const {
        return make_capsule<ArrowSchema>(kSchemaCapsule, destroy_schema_capsule, [&](ArrowSchema* out) {
            if (as_table_) {
                arrow::export_table_schema(*table_, options, out);
            } else {
                // export_column puts exactly one column in the snapshot, so index 0 is the whole
                // export when as_table_ is false.
                arrow::export_column_schema(table_->columns[0], options.width_of(0), out);
            }
        });
    }

    py::object array_capsule(const arrow::ExportOptions& options) const {
        return make_capsule<ArrowArray>(kArrayCapsule, destroy_array_capsule, [&](ArrowArray* out) {
            if (as_table_) {
                arrow::export_table_array(*table_, options, out);
            } else {
                arrow::export_column_array(table_->columns[0], options.width_of(0), out);
            }
        });
    }

    py::object stream_capsule(const arrow::ExportOptions& options) const {
        return make_capsule<ArrowArrayStream>(
            kStreamCapsule, destroy_stream_capsule,
            [&](ArrowArrayStream* out) { arrow::export_stream(table_, options, as_table_, out); });
    }

    // Turns a consumer's requested schema into export options; None gives the defaults. The schema
    // is only read through capsule_struct, not taken, so its capsule still owns and releases it.
    arrow::ExportOptions options_for(const py::object& requested_schema) const {
        if (requested_schema.is_none()) return {};
        const auto* requested = capsule_struct<ArrowSchema>(requested_schema, kSchemaCapsule);
        return arrow::options_from_request(requested, *table_, as_table_);
    }

    std::size_t num_rows() const { return table_->rows; }
    bool is_table() const { return as_table_; }

private:
    std::shared_ptr<const arrow::ExportedTable> table_;
    bool as_table_;
};

ArrowExport export_frame(const Frame& frame) {
    std::vector<const Column*> columns;
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        columns.push_back(&frame.column_by_index(col_idx));
    }
    // The flag makes the capsules describe a table even when the frame has one column;
    // export_column passes false for a bare column.
    return ArrowExport(arrow::snapshot_for_export(columns), true);
}

ArrowExport export_column(const Column& column) {
    return ArrowExport(arrow::snapshot_for_export({&column}), false);
}

Frame import_stream(const py::handle& capsule, bool copy) {
    // The stream is taken while the GIL is still held, because the capsule calls need it. From
    // here on the capsule's destructor skips the stream, and a second import of the same capsule
    // raises ValueError.
    ArrowArrayStream stream = take_from_capsule<ArrowArrayStream>(capsule, kStreamCapsule);
    // The GIL is given up for the import alone and is taken back when this guard goes out of
    // scope, before pybind11 converts the returned frame.
    py::gil_scoped_release release;
    return arrow::import_stream(stream, copy);
}

Frame import_array(const py::handle& schema_capsule, const py::handle& array_capsule, bool copy) {
    ArrowSchema schema = take_from_capsule<ArrowSchema>(schema_capsule, kSchemaCapsule);
    ArrowArray array{};
    try {
        array = take_from_capsule<ArrowArray>(array_capsule, kArrayCapsule);
    } catch (...) {
        // The schema has already left its capsule, whose destructor will now skip it. When the
        // array capsule is refused, for instance because it was already consumed, this is the only
        // place left to release the schema.
        schema.release(&schema);
        throw;
    }
    py::gil_scoped_release release;
    return arrow::import_array(schema, array, copy);
}

}  // namespace

void init_arrow(py::module_& m) {
    // With TypeError as its base, Python callers can catch this as an ordinary TypeError.
    py::register_exception<arrow::UnsupportedArrowType>(m, "UnsupportedArrowType", PyExc_TypeError);

    py::class_<ArrowExport>(m, "ArrowExport",
                            "Arrow data over a frame's or column's values, taken when it was made")
        .def("__arrow_c_schema__",
             [](const ArrowExport& self) { return self.schema_capsule({}); })
        .def(
            "__arrow_c_array__",
            [](const ArrowExport& self, const py::object& requested_schema) {
                // The options are worked out once and used for both capsules, so the array is laid
                // out with the same widths that the schema announces.
                const arrow::ExportOptions options = self.options_for(requested_schema);
                py::object schema = self.schema_capsule(options);
                py::object array = self.array_capsule(options);
                return py::make_tuple(schema, array);
            },
            py::arg("requested_schema") = py::none())
        .def(
            "__arrow_c_stream__",
            [](const ArrowExport& self, const py::object& requested_schema) {
                return self.stream_capsule(self.options_for(requested_schema));
            },
            py::arg("requested_schema") = py::none())
        .def_property_readonly("num_rows", &ArrowExport::num_rows)
        .def_property_readonly("is_table", &ArrowExport::is_table);

    m.def("export_frame", &export_frame, py::arg("frame"));
    m.def("export_column", &export_column, py::arg("column"));
    // The argument is the stream capsule itself, not an object that offers __arrow_c_stream__;
    // calling that method is left to the Python side. The same holds for the two capsules of
    // import_array.
    m.def("import_stream", &import_stream, py::arg("stream"), py::arg("copy") = false);
    m.def("import_array", &import_array, py::arg("schema"), py::arg("array"), py::arg("copy") = false);
}

}  // namespace prelk::interop_bindings
