#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bindings/init.h"
#include "clean/clean.h"

namespace py = pybind11;

namespace prelk::bindings {

namespace {

using Mapping = std::unordered_map<std::string, std::string>;
using MappingOperation = Frame (*)(const Frame&, const Mapping&);

// The fill value's own order, not Column.push_back's: str comes first, and
// only the exact bool type is a bool. None means no fill value (a null). Any
// other type (bytes, Decimal, numpy integer and bool scalars, which are no
// int subclasses) gives nothing: it would silently fill nothing.
std::optional<CellValue> fill_value_from_python(const py::object& value) {
    if (value.is_none()) return CellValue{std::monostate{}};
    if (py::isinstance<py::str>(value)) return CellValue{value.cast<std::string>()};
    if (Py_IS_TYPE(value.ptr(), &PyBool_Type)) return CellValue{value.cast<bool>()};
    if (py::isinstance<py::int_>(value)) return CellValue{value.cast<std::int64_t>()};
    if (py::isinstance<py::float_>(value)) return CellValue{value.cast<double>()};
    return std::nullopt;
}

// The name a Python user knows the value's type by: "numpy.int64",
// "decimal.Decimal", and for built-in types the bare name ("dict").
std::string qualified_type_name(const py::handle& value) {
    const py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(value.ptr()));
    const std::string qualname = py::str(type.attr("__qualname__"));
    const py::object module = py::getattr(type, "__module__", py::none());
    if (!py::isinstance<py::str>(module)) return qualname;
    const std::string module_name = module.cast<std::string>();
    return module_name == "builtins" ? qualname : module_name + "." + qualname;
}

Frame fill_nulls_from_python(const Frame& frame, const py::object& value, const Subset& subset) {
    const std::optional<CellValue> fill = fill_value_from_python(value);
    if (!fill) {
        resolve_subset(frame, subset);  // an unknown column name is reported first
        throw py::type_error("Unsupported fill value type: " + qualified_type_name(value));
    }
    return fill_nulls(frame, *fill, subset);
}

// The operations that only read their frame run without the interpreter
// lock, on a copy sharing the frame's blocks taken while it is still held:
// another thread may then export or grow the frame's columns meanwhile
// without touching what the operation reads.
template <typename... Args>
auto without_lock(Frame (*operation)(const Frame&, Args...)) {
    return [operation](const Frame& frame, Args... args) {
        const Frame input = frame.shared_copy();
        py::gil_scoped_release release;
        return operation(input, args...);
    };
}

}  // namespace

void init_clean(py::module_& m) {
    m.def("drop_nulls", without_lock(&drop_nulls), py::arg("frame"),
          py::arg("subset") = py::none());
    m.def("fill_nulls", &fill_nulls_from_python, py::arg("frame"), py::arg("value"),
          py::arg("subset") = py::none());
    m.def("drop_duplicates", without_lock(&drop_duplicates), py::arg("frame"),
          py::arg("subset") = py::none(), py::arg("keep") = "first");
    m.def("strip_whitespace", without_lock(&strip_whitespace), py::arg("frame"),
          py::arg("subset") = py::none());
    m.def("normalize_case", without_lock(&normalize_case), py::arg("frame"),
          py::arg("subset") = py::none(), py::arg("case_type") = "lower");

    const MappingOperation rename = &rename_columns;
    const MappingOperation cast = &cast_types;
    m.def("rename_columns", rename, py::arg("frame"), py::arg("mapping"));
    m.def("cast_types", cast, py::arg("frame"), py::arg("mapping"));
}

}  // namespace prelk::bindings
