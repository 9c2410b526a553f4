/*
 * Converts single values and whole columns between Python objects and the core's cells. Inward,
 * python_to_cell picks the cell type from the Python type. Outward, cell_to_python goes through a
 * CellValue for one row, while column_to_list visits the typed storage once and builds each item
 * through the matching element_of and new_reference overloads. Text leaves through decode_utf8 on
 * both outward paths, so malformed bytes raise instead of being replaced.
 */
#include "bindings/cell_conversion.h"

namespace py = pybind11;

namespace prelk::bindings {

py::str decode_utf8(std::string_view text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                             nullptr);
    if (decoded == nullptr) throw py::error_already_set();
    // Steals because the decoder returned a new reference; borrowing here would leak one string
    // per call.
    return py::reinterpret_steal<py::str>(decoded);
}

CellValue python_to_cell(py::handle value) {
    if (value.is_none()) return std::monostate{};
    // Must come before the int test: Python's bool subclasses int, so True would otherwise become
    // the integer 1.
    if (Py_TYPE(value.ptr()) == &PyBool_Type) return value.ptr() == Py_True;
    if (PyLong_Check(value.ptr())) return py::cast<std::int64_t>(value);
    if (PyFloat_Check(value.ptr())) return py::cast<double>(value);
    return py::cast<std::string>(value);
}

namespace {

PyObject* new_reference(std::string_view value) { return decode_utf8(value).release().ptr(); }
PyObject* new_reference(std::int64_t value) { return PyLong_FromLongLong(value); }
PyObject* new_reference(double value) { return PyFloat_FromDouble(value); }
PyObject* new_reference(bool value) { return py::bool_(value).release().ptr(); }

// The element of `row` as the type new_reference takes.
std::string_view element_of(const PackedStrings& values, std::size_t row) { return values[row]; }
bool element_of(const BitVector& values, std::size_t row) { return values[row]; }
template <typename Value>
Value element_of(const ValueBuffer<Value>& values, std::size_t row) { return values[row]; }

template <typename Values>
py::list values_to_list(const Values& values, const NullMask& nulls) {
    const std::size_t rows = nulls.size();
    // Slots start out null, so if row 2 of 5 throws, destroying the list frees the two items
    // already stored and skips the rest.
    py::list result(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        PyObject* item;
        if (nulls[row]) {
            item = Py_NewRef(Py_None);
        } else {
            item = new_reference(element_of(values, row));
            // The numeric overloads report failure by returning null; the string one has already
            // thrown.
            if (item == nullptr) throw py::error_already_set();
        }
        // Takes over the item's reference, so nothing is released here.
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(row), item);
    }
    return result;
}

}  // namespace

py::object cell_to_python(const Column& column, std::size_t row) {
    if (column.is_null(row)) return py::none();
    const CellValue cell = column.at(row);
    switch (cell.index()) {
        case CELL_STRING: return decode_utf8(std::get<CELL_STRING>(cell));
        case CELL_INT64: return py::int_(std::get<CELL_INT64>(cell));
        case CELL_FLOAT64: return py::float_(std::get<CELL_FLOAT64>(cell));
        case CELL_BOOL: return py::bool_(std::get<CELL_BOOL>(cell));
        default: return py::none();
    }
}

py::list column_to_list(const Column& column) {
    switch (column.dtype()) {
        case DType::STRING:
        case DType::INT64:
        case DType::FLOAT64:
        case DType::BOOL:
            return std::visit([&](const auto& values) -> py::list {
                // std::visit compiles this lambda for every alternative, and no element_of
                // overload accepts monostate.
                if constexpr (std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
                    return py::list();  // unreachable: data() validated the pair
                } else {
                    return values_to_list(values, column.null_mask());
                }
            }, column.data());
        default: {
            py::list result(column.size());
            for (std::size_t row = 0; row < column.size(); ++row) {
                PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(row), Py_NewRef(Py_None));
            }
            return result;
        }
    }
}

}  // namespace prelk::bindings
