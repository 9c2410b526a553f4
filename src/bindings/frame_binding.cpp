#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/from_dict.h"
#include "bindings/init.h"
#include "core/frame.h"

namespace py = pybind11;

namespace prelk::bindings {

void init_frame(py::module_& m) {
    // Column lookups hand out references tied to the frame object; the frame
    // never moves its columns, so they stay valid as it grows.
    const auto column_reference = py::return_value_policy::reference_internal;
    py::class_<Frame>(m, "Frame")
        .def(py::init<>())
        .def("shape", &Frame::shape)
        .def("num_rows", &Frame::num_rows)
        .def("num_cols", &Frame::num_cols)
        .def("column_names", &Frame::column_names)
        .def("dtypes", &Frame::dtypes)
        .def("memory_usage", &Frame::memory_usage)
        .def("has_column", &Frame::has_column)
        .def("column_by_index",
             py::overload_cast<std::size_t>(&Frame::column_by_index), column_reference)
        .def("column_by_name",
             py::overload_cast<const std::string&>(&Frame::column_by_name), column_reference)
        .def("add_column", [](Frame& frame, const Column& column) {
            // Copy first: the column may belong to this very frame.
            Column copy = column;
            frame.add_column(std::move(copy));
        })
        .def("clone", &Frame::clone)
        .def_static("from_dict", &frame_from_dict, py::arg("cols_dict"),
                    py::arg("dtype_hints") = py::dict());
}

}  // namespace prelk::bindings
