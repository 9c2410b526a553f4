#include "bindings/from_dict.h"

#include "bindings/cell_conversion.h"

namespace py = pybind11;

namespace prelk::bindings {

DType infer_list_dtype(const py::list& values) {
    for (py::handle element : values) {
        if (element.is_none()) continue;
        if (Py_TYPE(element.ptr()) == &PyBool_Type) return DType::BOOL;
        if (PyLong_Check(element.ptr())) return DType::INT64;
        if (PyFloat_Check(element.ptr())) return DType::FLOAT64;
        return DType::STRING;
    }
    return DType::STRING;
}

namespace {

// An element converted the way its column's dtype takes it. Numbers are never
// parsed from text: a str under a numeric or bool dtype is a cast error.
CellValue element_to_cell(py::handle element, DType dtype) {
    switch (dtype) {
        case DType::BOOL: return py::cast<bool>(element);
        case DType::INT64: return py::cast<std::int64_t>(element);
        case DType::FLOAT64: return py::cast<double>(element);
        default: return py::cast<std::string>(py::str(element));
    }
}

}  // namespace

Column column_from_list(const std::string& name, DType dtype, const py::list& values) {
    Column column(name, dtype);
    // The size is re-read at every step and each element is held while it is
    // converted: its __str__ or __bool__ may shrink or grow this very list.
    for (Py_ssize_t position = 0; position < PyList_GET_SIZE(values.ptr()); ++position) {
        const auto element = py::reinterpret_borrow<py::object>(
            PyList_GET_ITEM(values.ptr(), position));
        if (element.is_none()) {
            column.push_null();
        } else {
            column.push_back(element_to_cell(element, dtype));
        }
    }
    return column;
}

Frame frame_from_dict(const py::dict& cols_dict, const py::dict& dtype_hints) {
    Frame frame;
    // A snapshot of the entries, so conversions that change the dict cannot
    // pull keys or values out from under us.
    const auto entries = py::reinterpret_steal<py::list>(PyDict_Items(cols_dict.ptr()));
    if (!entries) throw py::error_already_set();
    for (py::handle entry : entries) {
        const auto name = py::cast<std::string>(entry[py::int_(0)]);
        py::object value = entry[py::int_(1)];
        py::list values = PyList_Check(value.ptr())
                              ? py::reinterpret_borrow<py::list>(value)
                              : py::reinterpret_steal<py::list>(PySequence_List(value.ptr()));
        if (!values) throw py::error_already_set();

        const py::str key = decode_utf8(name);
        PyObject* hint = PyDict_GetItemWithError(dtype_hints.ptr(), key.ptr());
        if (hint == nullptr && PyErr_Occurred()) throw py::error_already_set();
        const DType dtype = hint != nullptr
                                ? py::cast<DType>(py::reinterpret_borrow<py::object>(hint))
                                : infer_list_dtype(values);
        frame.add_column(column_from_list(name, dtype, values));
    }
    return frame;
}

}  // namespace prelk::bindings
