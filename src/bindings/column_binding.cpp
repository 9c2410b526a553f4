#include "bindings/init.h"

namespace py = pybind11;

namespace prelk::bindings {

void init_column(py::module_& /*m*/) {}

}  // namespace prelk::bindings
