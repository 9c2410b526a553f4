// prelk_interop's reading of one file on several threads. The threads run
// the core's block reader without the interpreter lock; the calling thread
// takes the lock back now and then only to see whether Ctrl-C was pressed.
#include <chrono>
#include <cstddef>
#include <string>

#include <pybind11/pybind11.h>

#include "csv/block_read.h"
#include "csv/reader.h"
#include "csv/task_threads.h"
#include "interop_bindings/init.h"

namespace py = pybind11;

namespace prelk::interop_bindings {

namespace {

// Raises the pending KeyboardInterrupt (or whatever a signal handler
// raised) as a C++ exception, which stops the read.
void check_signals() {
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

Frame read_csv_in_blocks(const std::string& path, const CsvConfig& config, std::size_t threads,
                         std::size_t block_size) {
    if (threads <= 1) {
        py::gil_scoped_release release;
        return CsvReader(config).read(path);
    }
    const TaskThreads runner{threads, check_signals, std::chrono::milliseconds(50)};
    py::gil_scoped_release release;
    return read_frame_in_blocks(config, path, BlockReadOptions{block_size}, runner);
}

}  // namespace

void init_csv(py::module_& m) {
    m.attr("DEFAULT_BLOCK_SIZE") = BlockReadOptions{}.block_size;
    m.def("read_csv_in_blocks", &read_csv_in_blocks, py::arg("path"), py::arg("config"), py::arg("threads"),
          py::arg("block_size"),
          "CsvReader(config).read(path), the file read in blocks of block_size bytes on `threads` threads");
}

}  // namespace prelk::interop_bindings
