#include <pybind11/pybind11.h>

#include "bindings/init.h"
#include "python_support/kept_blocks_sharing.h"

// Exceptions reach Python through pybind11's default translation only: the
// core throws standard exception types with their exact messages.
PYBIND11_MODULE(_prelk_cpp, m) {
    prelk::python_support::share_kept_blocks();
    m.doc() = "prelk C++ backend";
    prelk::bindings::init_dtype(m);
    prelk::bindings::init_column(m);
    prelk::bindings::init_frame(m);
    prelk::bindings::init_csv(m);
    prelk::bindings::init_clean(m);
}
