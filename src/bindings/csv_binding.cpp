#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/init.h"
#include "csv/csv_config.h"
#include "csv/reader.h"

namespace py = pybind11;

namespace prelk::bindings {

namespace {

// The dict keeps the header order; names are decoded strictly, so a name
// that is not UTF-8 raises the interpreter's decoding error.
py::dict scan_schema_to_dict(const CsvReader& reader, const std::string& path) {
    std::vector<SchemaEntry> schema;
    {
        py::gil_scoped_release release;
        schema = reader.scan_schema(path);
    }
    py::dict result;
    for (const auto& [name, dtype] : schema) {
        py::str dtype_text(dtype);
        py::str key(name);
        result[key] = dtype_text;
    }
    return result;
}

}  // namespace

void init_csv(py::module_& m) {
    // Fields are bound directly, so pybind11 derives the property signatures
    // and the conversions (one-byte char, optional list, optional count).
    py::class_<CsvConfig>(m, "CsvConfig")
        .def(py::init<>())
        .def_readwrite("delimiter", &CsvConfig::delimiter)
        .def_readwrite("has_header", &CsvConfig::has_header)
        .def_readwrite("usecols", &CsvConfig::usecols)
        .def_readwrite("nrows", &CsvConfig::nrows)
        .def_readwrite("encoding", &CsvConfig::encoding)
        .def_readwrite("trim_headers", &CsvConfig::trim_headers);

    // The default config is converted once, here, and shared by every
    // CsvReader() call; the reader copies it anyway.
    py::class_<CsvReader>(m, "CsvReader")
        .def(py::init<CsvConfig>(), py::arg("config") = CsvConfig())
        .def("read", &CsvReader::read, py::call_guard<py::gil_scoped_release>())
        .def("scan_schema", &scan_schema_to_dict);
}

}  // namespace prelk::bindings
