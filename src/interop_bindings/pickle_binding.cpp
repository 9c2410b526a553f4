// The native half of pickling: states of frames and columns as a header and
// read-only buffers (prelk_interop._pickle builds the reducers on them), and
// a CsvReader's config.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "core/frame.h"
#include "csv/reader.h"
#include "interop_bindings/init.h"
#include "persist/frame_state.h"
#include "persist/state_format.h"

namespace py = pybind11;

namespace prelk::interop_bindings {

namespace {

// The bytes of a C-contiguous buffer, borrowed from a Python object for the
// length of one call (the export keeps the object's memory in place). Any
// exporter will do: bytes, bytearray, memoryview, numpy arrays, ...
class BorrowedBuffer {
public:
    BorrowedBuffer(py::handle object, const std::string& what) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_C_CONTIGUOUS) != 0) {
            const py::error_already_set error;  // takes and clears the Python error
            throw std::invalid_argument(std::string(persist::kDamagedState) + what +
                                        " is not a contiguous buffer (" + error.what() + ")");
        }
    }
    ~BorrowedBuffer() { PyBuffer_Release(&view_); }
    BorrowedBuffer(const BorrowedBuffer&) = delete;
    BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;

    std::string_view bytes() const {
        return std::string_view(static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len));
    }

private:
    Py_buffer view_{};
};

// A state's header and buffers, borrowed for a decoder call.
struct BorrowedState {
    BorrowedState(py::handle header_object, const py::iterable& buffer_objects)
        : header(header_object, "the header") {
        for (const py::handle object : buffer_objects) {
            buffers.emplace_back(object, "buffer " + std::to_string(buffers.size()));
            views.push_back(buffers.back().bytes());
        }
    }

    BorrowedBuffer header;
    std::deque<BorrowedBuffer> buffers;  // a deque: a borrowed buffer never moves
    std::vector<std::string_view> views;
};

py::tuple to_python(persist::EncodedState state) {
    py::list buffers;
    for (persist::StateBuffer& buffer : state.buffers) buffers.append(py::cast(std::move(buffer)));
    return py::make_tuple(py::bytes(state.header), buffers);
}

// One byte for zero-length buffers, whose data pointer may be null.
const char kNoBytes = 0;

py::buffer_info readonly_bytes(const persist::StateBuffer& buffer) {
    const char* data = buffer.size == 0 ? &kNoBytes : buffer.data;
    return py::buffer_info(const_cast<char*>(data), 1, py::format_descriptor<unsigned char>::format(),
                           1, {static_cast<py::ssize_t>(buffer.size)}, {1}, /*readonly=*/true);
}

}  // namespace

void init_pickle(py::module_& m) {
    py::class_<persist::StateBuffer>(m, "StateBuffer", py::buffer_protocol(),
                                     "Read-only bytes of a pickle state. One that views a "
                                     "column's values holds the column's storage block, so no "
                                     "later write to the column changes it.")
        .def_buffer(&readonly_bytes)
        .def_property_readonly(
            "views_column_storage",
            [](const persist::StateBuffer& buffer) { return buffer.views_column_storage; });

    // Encoders copy the frame (sharing its blocks) while they hold the
    // interpreter lock; no change made to the frame meanwhile reaches the state.
    m.def("encode_frame_state", [](const Frame& frame) {
        const Frame snapshot = frame.shared_copy();
        persist::EncodedState state;
        {
            py::gil_scoped_release release;
            state = persist::encode_frame_state(snapshot);
        }
        return to_python(std::move(state));
    }, py::arg("frame"), "(header bytes, [StateBuffer, ...]) of a frame.");
    m.def("encode_column_state", [](const Column& column) {
        const Column snapshot = column;
        persist::EncodedState state;
        {
            py::gil_scoped_release release;
            state = persist::encode_column_state(snapshot);
        }
        return to_python(std::move(state));
    }, py::arg("column"), "(header bytes, [StateBuffer, ...]) of a column.");

    m.def("decode_frame_state", [](py::handle header, const py::iterable& buffers) {
        const BorrowedState state(header, buffers);
        py::gil_scoped_release release;
        return persist::decode_frame_state(state.header.bytes(), state.views);
    }, py::arg("header"), py::arg("buffers"),
       "A new Frame from a state; ValueError when the state is damaged.");
    m.def("decode_column_state", [](py::handle header, const py::iterable& buffers) {
        const BorrowedState state(header, buffers);
        py::gil_scoped_release release;
        return persist::decode_column_state(state.header.bytes(), state.views);
    }, py::arg("header"), py::arg("buffers"),
       "A new Column from a state; ValueError when the state is damaged.");

    m.def("csv_reader_config", [](const CsvReader& reader) { return reader.config(); },
          py::arg("reader"), "A copy of the reader's config.");
}

}  // namespace prelk::interop_bindings
