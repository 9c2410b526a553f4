// prelk_interop's reading of one file on several threads, and the steps of
// the same read for a cluster, where each worker opens the file itself. The
// threads run the core's block reader without the interpreter lock; the
// calling thread takes the lock back now and then only to see whether
// Ctrl-C was pressed.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "csv/block_read.h"
#include "csv/reader.h"
#include "csv/record_blocks.h"
#include "csv/task_threads.h"
#include "interop_bindings/held_buffer.h"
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

// The steps below run on cluster workers with a plan made elsewhere; a file
// that no longer matches it is an error, not a different frame.
[[noreturn]] void throw_changed(const std::string& path) {
    throw std::runtime_error("The file changed while it was read: " + path);
}

void check_planned_size(const CsvFile& file, const std::string& path, std::size_t size) {
    if (file.size_when_opened() != size) throw_changed(path);
}

// None when the file must be read whole, by the serial reader; else
// (names, first data byte, size).
std::optional<std::tuple<std::vector<std::string>, std::size_t, std::size_t>> record_layout(
    const std::string& path, const CsvConfig& config) {
    py::gil_scoped_release release;
    CsvFile file(path);
    std::optional<RecordLayout> layout = read_record_layout(config, file);
    if (!layout) return std::nullopt;
    return std::make_tuple(layout->slots.names, layout->data_begin, layout->data_end);
}

// (odd number of quotes, first record start if the piece starts outside
// quotes, the same if inside), -1 for no start.
std::tuple<bool, std::int64_t, std::int64_t> quotes_tuple(const PieceQuotes& piece) {
    auto start = [](std::size_t offset) {
        return offset == PieceQuotes::NO_END ? std::int64_t{-1} : static_cast<std::int64_t>(offset);
    };
    return {piece.odd_quotes, start(piece.first_record_start[0]), start(piece.first_record_start[1])};
}

std::tuple<bool, std::int64_t, std::int64_t> scan_quotes(const std::string& path, std::size_t size,
                                                         std::size_t begin, std::size_t end) {
    py::gil_scoped_release release;
    try {
        const CsvFile file(path);
        check_planned_size(file, path, size);
        return quotes_tuple(scan_file_piece(file, begin, end));
    } catch (const FileChanged&) {
        throw_changed(path);
    }
}

std::vector<std::pair<std::size_t, std::size_t>> plan_ranges(
    std::size_t data_begin, std::size_t data_end, std::size_t piece_size,
    const std::vector<std::tuple<bool, std::int64_t, std::int64_t>>& scanned) {
    std::vector<PieceQuotes> pieces;
    for (const auto& [odd, outside, inside] : scanned) {
        PieceQuotes piece;
        piece.odd_quotes = odd;
        piece.first_record_start[0] = outside < 0 ? PieceQuotes::NO_END : static_cast<std::size_t>(outside);
        piece.first_record_start[1] = inside < 0 ? PieceQuotes::NO_END : static_cast<std::size_t>(inside);
        pieces.push_back(piece);
    }
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const ByteRange& range : plan_record_ranges(data_begin, data_end, std::max<std::size_t>(piece_size, 1), pieces)) {
        ranges.emplace_back(range.begin, range.end);
    }
    return ranges;
}

ColumnSlots slots_of(const std::vector<std::string>& names, const CsvConfig& config) {
    ColumnSlots slots;
    slots.choose(names, config);
    if (slots.missing_column) throw std::runtime_error("Column not found: " + *slots.missing_column);
    return slots;
}

// The frame's columns (usecols order, repeats included) of the slots'.
std::vector<std::string> per_column(const ColumnSlots& slots, const std::vector<DType>& types) {
    std::vector<std::string> texts;
    for (const std::size_t position : slots.selection) {
        texts.push_back(dtype_to_string(types[static_cast<std::size_t>(slots.slot_of_position[position])]));
    }
    return texts;
}

// "null" names the type of a column with no value yet; dtype_from_string
// reads every text it does not know as NULL_TYPE too, so that one is told apart.
DType dtype_of_text(const std::string& text) {
    const DType dtype = dtype_from_string(text);
    if (dtype == DType::NULL_TYPE && text != "null") throw std::invalid_argument("Unknown dtype: " + text);
    return dtype;
}

std::vector<DType> per_slot(const ColumnSlots& slots, const std::vector<std::string>& texts) {
    if (texts.size() != slots.selection.size()) {
        throw std::invalid_argument("types must name one type per column read");
    }
    std::vector<DType> types(slots.count(), DType::NULL_TYPE);
    for (std::size_t column = 0; column < texts.size(); ++column) {
        types[static_cast<std::size_t>(slots.slot_of_position[slots.selection[column]])] =
            dtype_of_text(texts[column]);
    }
    return types;
}

// The first pass over one block: each column's type from the block's rows
// alone ("null" when all were empty) and the row count.
std::pair<std::vector<std::string>, std::size_t> block_column_types(
    const std::string& path, std::size_t size, const CsvConfig& config, const std::vector<std::string>& names,
    std::size_t begin, std::size_t end, std::optional<std::size_t> max_rows) {
    py::gil_scoped_release release;
    const ColumnSlots slots = slots_of(names, config);
    try {
        const CsvFile file(path);
        check_planned_size(file, path, size);
        Block block;
        block.range = ByteRange{begin, end};
        read_block(config, file, slots, block, max_rows);
        return {per_column(slots, block_types(block)), block.rows};
    } catch (const FileChanged&) {
        throw_changed(path);
    }
}

// One block as a frame in the types joined over every block.
Frame read_block_in_types(const std::string& path, std::size_t size, const CsvConfig& config,
                          const std::vector<std::string>& names, std::size_t begin, std::size_t end,
                          const std::vector<std::string>& types, std::optional<std::size_t> max_rows) {
    py::gil_scoped_release release;
    const ColumnSlots slots = slots_of(names, config);
    const std::vector<DType> slot_types = per_slot(slots, types);
    try {
        const CsvFile file(path);
        check_planned_size(file, path, size);
        return Frame(slots.frame_columns(read_block_as(config, file, slots, slot_types, ByteRange{begin, end}, max_rows)));
    } catch (const FileChanged&) {
        throw_changed(path);
    }
}

// The same steps over bytes of the file fetched from where it lives (an
// object store): `data` holds bytes [begin, begin + len) of a file of
// `file_size` bytes.
struct HeadTooShort : std::runtime_error {
    HeadTooShort() : std::runtime_error("The bytes fetched end before the header does") {}
};

// Calls work(file, end) on the window of the file that `data` holds, end
// being the file offset just past its bytes.
template <typename Work>
auto on_window(const py::object& data, std::size_t begin, std::size_t file_size, const Work& work) {
    const HeldBuffer bytes(data);
    py::gil_scoped_release release;
    CsvFile file = CsvFile::window(bytes.data(), begin, bytes.size(), file_size);
    try {
        return work(file, begin + bytes.size());
    } catch (const FileChanged&) {
        throw std::runtime_error("The file changed while it was read");
    }
}

// As record_layout, from the file's first bytes; HeadTooShort when they
// end before the header (or the first record) does.
std::optional<std::tuple<std::vector<std::string>, std::size_t, std::size_t>> record_layout_of_head(
    const py::object& head, std::size_t file_size, const CsvConfig& config) {
    using Layout = std::optional<std::tuple<std::vector<std::string>, std::size_t, std::size_t>>;
    return on_window(head, 0, file_size, [&](CsvFile& file, std::size_t) {
        try {
            const std::optional<RecordLayout> layout = read_record_layout(config, file);
            Layout found;
            if (layout) found.emplace(layout->slots.names, layout->data_begin, layout->data_end);
            return found;
        } catch (const OutsideWindow&) {
            throw HeadTooShort{};
        }
    });
}

std::tuple<bool, std::int64_t, std::int64_t> scan_quotes_of(const py::object& data) {
    const HeldBuffer bytes(data);
    py::gil_scoped_release release;
    return quotes_tuple(scan_piece_quotes(bytes.data(), bytes.size()));
}

std::pair<std::vector<std::string>, std::size_t> block_column_types_of(
    const py::object& data, std::size_t begin, std::size_t file_size, const CsvConfig& config,
    const std::vector<std::string>& names, std::optional<std::size_t> max_rows) {
    const ColumnSlots slots = slots_of(names, config);
    return on_window(data, begin, file_size, [&](const CsvFile& file, std::size_t end) {
        Block block;
        block.range = ByteRange{begin, end};
        read_block(config, file, slots, block, max_rows);
        return std::pair<std::vector<std::string>, std::size_t>{per_column(slots, block_types(block)), block.rows};
    });
}

Frame read_block_in_types_of(const py::object& data, std::size_t begin, std::size_t file_size,
                             const CsvConfig& config, const std::vector<std::string>& names,
                             const std::vector<std::string>& types, std::optional<std::size_t> max_rows) {
    const ColumnSlots slots = slots_of(names, config);
    const std::vector<DType> slot_types = per_slot(slots, types);
    return on_window(data, begin, file_size, [&](const CsvFile& file, std::size_t end) {
        return Frame(slots.frame_columns(read_block_as(config, file, slots, slot_types, ByteRange{begin, end}, max_rows)));
    });
}

std::string merge_type_texts(const std::string& left, const std::string& right) {
    return dtype_to_string(merge_dtypes(dtype_of_text(left), dtype_of_text(right)));
}

}  // namespace

void init_csv(py::module_& m) {
    m.attr("DEFAULT_BLOCK_SIZE") = BlockReadOptions{}.block_size;
    m.def("read_csv_in_blocks", &read_csv_in_blocks, py::arg("path"), py::arg("config"), py::arg("threads"),
          py::arg("block_size"),
          "CsvReader(config).read(path), the file read in blocks of block_size bytes on `threads` threads");
    m.def("record_layout", &record_layout, py::arg("path"), py::arg("config"),
          "None when the file must be read whole; else (column names, first data byte, file size)");
    m.def("scan_quotes", &scan_quotes, py::arg("path"), py::arg("size"), py::arg("begin"), py::arg("end"),
          "(odd quote count, first record start from outside quotes, from inside), -1 for none");
    m.def("plan_ranges", &plan_ranges, py::arg("data_begin"), py::arg("data_end"), py::arg("piece_size"),
          py::arg("pieces"), "Exact blocks of records [(begin, end), ...] from the pieces' scan_quotes");
    m.def("block_column_types", &block_column_types, py::arg("path"), py::arg("size"), py::arg("config"),
          py::arg("names"), py::arg("begin"), py::arg("end"), py::arg("max_rows") = py::none(),
          "([dtype text per column read], rows) of one block, typed from its own rows");
    m.def("read_block_in_types", &read_block_in_types, py::arg("path"), py::arg("size"), py::arg("config"),
          py::arg("names"), py::arg("begin"), py::arg("end"), py::arg("types"), py::arg("max_rows") = py::none(),
          "One block as a Frame whose columns have the given dtype texts");
    py::register_exception<HeadTooShort>(m, "HeadTooShort");
    m.def("record_layout_of_head", &record_layout_of_head, py::arg("head"), py::arg("file_size"), py::arg("config"),
          "record_layout from the file's first bytes; raises HeadTooShort when they end before the header does");
    m.def("scan_quotes_of", &scan_quotes_of, py::arg("data"), "scan_quotes of bytes fetched from the file");
    m.def("block_column_types_of", &block_column_types_of, py::arg("data"), py::arg("begin"), py::arg("file_size"),
          py::arg("config"), py::arg("names"), py::arg("max_rows") = py::none(),
          "block_column_types of the block whose bytes (from `begin` of the file) are `data`");
    m.def("read_block_in_types_of", &read_block_in_types_of, py::arg("data"), py::arg("begin"),
          py::arg("file_size"), py::arg("config"), py::arg("names"), py::arg("types"),
          py::arg("max_rows") = py::none(),
          "read_block_in_types of the block whose bytes (from `begin` of the file) are `data`");
    m.def("merge_types", &merge_type_texts, py::arg("left"), py::arg("right"),
          "The dtype text of a column whose rows have both types, as one read joins them");
}

}  // namespace prelk::interop_bindings
