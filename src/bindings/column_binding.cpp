#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdexcept>

#include "bindings/cell_conversion.h"
#include "bindings/column_exports.h"
#include "bindings/init.h"
#include "core/column.h"
#include "core/mask_words.h"

namespace py = pybind11;

namespace prelk::bindings {

namespace {

// An array over the column's own storage whose base is the Column object, so
// the column outlives the array. The storage is made the column's alone and
// pinned first (a copy of the column then copies the values), so writes
// through the array reach this column and no other. A never-allocated
// storage gives a fresh empty array that shares nothing.
template <typename Value>
py::array_t<Value> shared_array(const py::object& self, DType wanted, const char* wrong_dtype) {
    Column& column = py::cast<Column&>(self);
    if (column.dtype() != wanted) throw std::runtime_error(wrong_dtype);
    column.data();  // validates
    if (std::get<ValueBuffer<Value>>(column.data()).data() == nullptr) {
        return py::array_t<Value>(0);
    }
    auto& values = std::get<ValueBuffer<Value>>(column.pin_data());
    py::array_t<Value> array({values.size()}, {sizeof(Value)}, values.data(), self);
    track_shared_array(column, self, array);
    return array;
}

py::array_t<bool> bits_to_array(const BitVector& bits) {
    py::array_t<bool> array(bits.size());
    static_assert(sizeof(bool) == 1, "numpy's bool is one byte");
    copy_bits_to_bytes(bits, reinterpret_cast<std::uint8_t*>(array.mutable_data()));
    return array;
}

}  // namespace

void init_column(py::module_& m) {
    py::class_<Column>(m, "Column")
        .def(py::init<const std::string&, DType>(), py::arg("name"), py::arg("dtype"))
        .def("name", [](const Column& column) { return column.name(); })
        .def("dtype", &Column::dtype)
        .def("size", &Column::size)
        .def("is_null", &Column::is_null)
        .def("memory_usage", &Column::memory_usage)
        .def("push_null", [](Column& column) {
            ensure_column_can_grow(column);
            column.push_null();
        })
        .def("push_back", [](Column& column, py::object value) {
            ensure_column_can_grow(column);
            column.push_back(python_to_cell(value));
        })
        .def("at", [](const Column& column, std::size_t row) { return cell_to_python(column, row); })
        .def("to_numpy_float", [](py::object self) {
            return shared_array<double>(self, DType::FLOAT64, "Not a FLOAT64 column");
        })
        .def("to_numpy_int", [](py::object self) {
            return shared_array<std::int64_t>(self, DType::INT64, "Not an INT64 column");
        })
        .def("to_numpy_bool", [](py::object self) {
            const Column& column = py::cast<const Column&>(self);
            if (column.dtype() != DType::BOOL) throw std::runtime_error("Not a BOOL column");
            return bits_to_array(std::get<BitVector>(column.data()));
        })
        .def("to_python_list", &column_to_list)
        .def("get_null_mask", [](const Column& column) { return bits_to_array(column.null_mask()); });
}

}  // namespace prelk::bindings
