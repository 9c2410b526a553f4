#include "bindings/column_exports.h"

#include <unordered_map>

namespace py = pybind11;

namespace prelk::bindings {

namespace {

// Live shared arrays per column. Only touched with the interpreter lock held.
// A column cannot die while it has entries: each array keeps its Column
// object, and through it the column, alive.
std::unordered_map<const Column*, std::size_t>& shared_array_counts() {
    static auto* counts = new std::unordered_map<const Column*, std::size_t>();
    return *counts;
}

}  // namespace

void track_shared_array(Column& column, py::handle owner, py::handle array) {
    Column* key = &column;
    // The callback holds the column's Python object: numpy may release the
    // array's base before it clears the array's weak references, and the
    // callback still unpins the column.
    py::cpp_function on_collect([key, keep_alive = py::reinterpret_borrow<py::object>(owner)](
                                    py::handle weak_ref) {
        auto& counts = shared_array_counts();
        const auto found = counts.find(key);
        if (found != counts.end() && --found->second == 0) {
            counts.erase(found);
            key->unpin_data();
        }
        weak_ref.dec_ref();
    });
    // The weak reference owns itself until its callback runs.
    py::weakref(array, on_collect).release();
    ++shared_array_counts()[key];
}

void ensure_column_can_grow(const Column& column) {
    const auto& counts = shared_array_counts();
    if (counts.find(&column) != counts.end()) {
        throw py::buffer_error(
            "Cannot append to a column while numpy arrays from to_numpy_float() or "
            "to_numpy_int() share its memory; delete those arrays (and their views) first");
    }
}

}  // namespace prelk::bindings
