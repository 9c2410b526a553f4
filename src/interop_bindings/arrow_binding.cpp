#include "interop_bindings/init.h"

namespace prelk::interop_bindings {

void init_arrow(pybind11::module_&) {}

}  // namespace prelk::interop_bindings
