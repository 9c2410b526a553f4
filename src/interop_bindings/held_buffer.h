// Bytes of a Python object read in place, without the interpreter lock.
#pragma once

#include <cstddef>

#include <pybind11/pybind11.h>

namespace prelk::interop_bindings {

// A contiguous view of any buffer-protocol object, held (and the object
// kept from resizing) until it is released with the interpreter lock held.
class HeldBuffer {
public:
    explicit HeldBuffer(const pybind11::object& source) {
        if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0) throw pybind11::error_already_set();
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    const char* data() const { return static_cast<const char*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_{};
};

}  // namespace prelk::interop_bindings
