// Reading CSV bytes that are not a local file: bytes already in memory (any
// object with the buffer protocol, never copied whole) and streams (file
// objects, decompressors, object stores). A stream is read on the calling
// thread, which calls back into Python for each chunk, while another thread
// parses the chunks already read, without the interpreter lock.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <pybind11/pybind11.h>

#include "csv/block_read.h"
#include "csv/chunk_pipe.h"
#include "csv/csv_file.h"
#include "csv/read_frame.h"
#include "csv/task_threads.h"
#include "interop_bindings/held_buffer.h"
#include "interop_bindings/init.h"

namespace py = pybind11;

namespace prelk::interop_bindings {

namespace {

constexpr std::chrono::milliseconds SIGNAL_CHECK_INTERVAL{50};
constexpr std::size_t STREAM_CHUNKS = 4;

void check_signals() {
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

Frame read_csv_from_buffer(const py::object& source, const CsvConfig& config, std::size_t threads,
                           std::size_t block_size) {
    const HeldBuffer buffer(source);
    CsvFile file = CsvFile::in_memory(buffer.data(), buffer.size());
    const TaskThreads runner{std::max<std::size_t>(threads, 1), check_signals, SIGNAL_CHECK_INTERVAL};
    py::gil_scoped_release release;
    if (threads <= 1) return read_frame(config, file);
    return read_frame_in_blocks(config, file, BlockReadOptions{block_size}, runner);
}

// The parsing thread of a stream read. Whatever way the read ends, the
// thread has ended before the object is gone: a read that fails in Python
// cancels the stream, so the parser stops at its next chunk.
class StreamParser {
public:
    // With `restartable`, the parser may ask for the stream again from its
    // start (to fetch the texts of a column that turned out to be text late)
    // instead of keeping every field's text.
    StreamParser(const CsvConfig& config, ChunkPipe& pipe, bool restartable, std::size_t expected_size)
        : pipe_(pipe),
          thread_([this, config, restartable, expected_size] { parse(config, restartable, expected_size); }) {}
    ~StreamParser() {
        if (!thread_.joinable()) return;
        pipe_.cancel();
        py::gil_scoped_release release;
        thread_.join();
    }
    StreamParser(const StreamParser&) = delete;
    StreamParser& operator=(const StreamParser&) = delete;

    // The frame, once the whole stream was passed on (or the parser stopped).
    // `name` names the source in the error of one that changed.
    Frame result(const std::string& name) {
        {
            py::gil_scoped_release release;
            thread_.join();
        }
        try {
            if (failure_) std::rethrow_exception(failure_);
        } catch (const StreamChanged&) {
            throw std::runtime_error("The file changed while it was read: " + name);
        }
        return std::move(*frame_);
    }

private:
    void parse(const CsvConfig& config, bool restartable, std::size_t expected_size) {
        try {
            std::function<void()> restart;
            if (restartable) restart = [this] { pipe_.restart(); };
            // The first read is recorded by the thread that reads the
            // stream, which has time to spare, not by this one.
            std::function<FirstRead()> first_read;
            if (restartable) first_read = [this] { return pipe_.first_read(); };
            CsvFile file = CsvFile::from_stream(
                [this](char* destination, std::size_t capacity) { return pipe_.read(destination, capacity); },
                std::move(restart), expected_size, std::move(first_read));
            frame_.emplace(read_frame(config, file));
        } catch (...) {
            failure_ = std::current_exception();
        }
        pipe_.close_reading();
    }

    ChunkPipe& pipe_;
    std::optional<Frame> frame_;
    std::exception_ptr failure_;
    std::thread thread_;
};

// Fills chunks through `fill(memoryview) -> int` (0 at the end) until the
// parser reads no more; when it asks for the stream again, `reopen()` gives
// the fill of a new stream. Ctrl-C is seen while it waits.
void pass_stream_on(py::object fill, const py::object& reopen, ChunkPipe& pipe) {
    while (true) {
        ChunkPipe::Room room;
        ChunkPipe::Wait wait = ChunkPipe::Wait::TIMED_OUT;
        {
            py::gil_scoped_release release;
            wait = pipe.wait_for_room(SIGNAL_CHECK_INTERVAL, room);
        }
        if (wait == ChunkPipe::Wait::CLOSED) return;
        if (wait == ChunkPipe::Wait::RESTART) {
            fill = reopen();
            continue;
        }
        if (wait == ChunkPipe::Wait::TIMED_OUT) {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            continue;
        }
        py::memoryview view = py::memoryview::from_memory(room.data, static_cast<py::ssize_t>(room.size));
        const py::object filled = fill(view);
        view.attr("release")();
        const auto count = filled.cast<std::size_t>();
        if (count > room.size) throw std::runtime_error("A stream gave more bytes than asked for");
        if (count == 0) {
            pipe.end();
        } else {
            pipe.pass_on(count);
        }
    }
}

Frame read_csv_from_stream(const py::function& fill, const CsvConfig& config, std::size_t chunk_size,
                           const py::object& reopen, std::size_t expected_size, const std::string& name) {
    ChunkPipe pipe(STREAM_CHUNKS, std::max<std::size_t>(chunk_size, 1), !reopen.is_none());
    StreamParser parser(config, pipe, !reopen.is_none(), expected_size);
    pass_stream_on(fill, reopen, pipe);
    return parser.result(name);
}

}  // namespace

void init_sources(py::module_& m) {
    m.def("read_csv_from_buffer", &read_csv_from_buffer, py::arg("source"), py::arg("config"), py::arg("threads"),
          py::arg("block_size"),
          "CsvReader(config).read of a file holding the buffer's bytes; the buffer is read in place");
    m.def("read_csv_from_stream", &read_csv_from_stream, py::arg("fill"), py::arg("config"), py::arg("chunk_size"),
          py::arg("reopen") = py::none(), py::arg("expected_size") = 0, py::arg("name") = "<stream>",
          "CsvReader(config).read of the bytes that fill(memoryview) -> count writes, chunk after chunk, until "
          "it returns 0; the chunks are parsed on another thread while the next ones are filled. reopen() gives "
          "the fill of the same bytes from the start, when they can be read again; a second read that gives "
          "other bytes raises RuntimeError 'The file changed while it was read: ' + name. expected_size, if "
          "not 0, is how many bytes the stream likely gives (a hint for making room)");
}

}  // namespace prelk::interop_bindings
