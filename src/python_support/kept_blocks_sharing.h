// Both native modules link their own copy of the core, and a block that one
// allocates the other may free: a column read by prelk_interop goes with a
// Frame object of _prelk_cpp. So that a freed block is kept where the next
// allocation looks, the module that loads first hands its store of kept
// blocks to the other, through the data pybind11 shares between modules.
// Called first thing when a module loads, before it allocates.
#pragma once

#include <pybind11/pybind11.h>

#include "core/value_memory.h"

namespace prelk::python_support {

inline void share_kept_blocks() {
    constexpr const char* kName = "prelk.kept_blocks";
    if (void* first = pybind11::get_shared_data(kName)) {
        use_kept_blocks_of(static_cast<KeptBlocks*>(first));
    } else if (KeptBlocks* own = kept_blocks()) {
        pybind11::set_shared_data(kName, own);
    }
}

}  // namespace prelk::python_support
