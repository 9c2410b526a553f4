/*
 * Exposes DType to Python; export_values also puts the members on the module itself, so INT64 and
 * DType.INT64 both resolve.
 */
#include "bindings/init.h"
#include "core/dtype.h"

namespace py = pybind11;

namespace prelk::bindings {

void init_dtype(py::module_& m) {
    py::enum_<DType>(m, "DType")
        .value("STRING", DType::STRING)
        .value("INT64", DType::INT64)
        .value("FLOAT64", DType::FLOAT64)
        .value("BOOL", DType::BOOL)
        .value("NULL_TYPE", DType::NULL_TYPE)
        .export_values();
}

}  // namespace prelk::bindings
