// One registration function per class or family, called in a fixed order
// from the module definition: later ones name the classes of earlier ones.
#pragma once

#include <pybind11/pybind11.h>

namespace prelk::bindings {

void init_dtype(pybind11::module_& m);
void init_column(pybind11::module_& m);
void init_frame(pybind11::module_& m);
void init_csv(pybind11::module_& m);
void init_clean(pybind11::module_& m);

}  // namespace prelk::bindings
