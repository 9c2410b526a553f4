// The companion module prelk_interop._native: one registration function per
// family. It works on _prelk_cpp's own classes, which must be imported (and so
// registered with pybind11) before any of these functions run.
#pragma once

#include <pybind11/pybind11.h>

namespace prelk::interop_bindings {

void init_arrow(pybind11::module_& m);
void init_pickle(pybind11::module_& m);
void init_csv(pybind11::module_& m);
void init_sources(pybind11::module_& m);

}  // namespace prelk::interop_bindings
