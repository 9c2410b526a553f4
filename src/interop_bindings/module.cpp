#include <pybind11/pybind11.h>

#include "interop_bindings/init.h"
#include "python_support/kept_blocks_sharing.h"

// Exceptions reach Python through pybind11's default translation: the C++
// parts throw standard exception types with their messages.
PYBIND11_MODULE(_native, m) {
    prelk::python_support::share_kept_blocks();
    m.doc() = "Native part of prelk_interop: Arrow packing, pickle state and reading on threads";
    // Frame, Column, CsvConfig and CsvReader are _prelk_cpp's registrations;
    // importing it first makes them known to pybind11 in this module too.
    pybind11::module_::import("_prelk_cpp");
    prelk::interop_bindings::init_arrow(m);
    prelk::interop_bindings::init_pickle(m);
    prelk::interop_bindings::init_csv(m);
    prelk::interop_bindings::init_sources(m);
}
