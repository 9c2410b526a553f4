// Reading in blocks against the serial read, on arbitrary bytes, options and
// block sizes, in order and on threads; and the same bytes read from memory
// in blocks and as a stream that gives a few bytes at a time, once or again
// from the start: the same frame, storage bits included, or the same error
// message. Any difference aborts.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <stdexcept>
#include <string>

#include "csv/block_read.h"
#include "csv/csv_file.h"
#include "csv/read_frame.h"
#include "csv/reader.h"
#include "csv/task_threads.h"
#include "fuzz_csv_options.h"
#include "fuzz_input.h"

using namespace prelk;

namespace {

void add_bits(std::string& out, const void* data, std::size_t bytes) {
    out.append(static_cast<const char*>(data), bytes);
}

// Everything observable of a frame, as bytes.
std::string frame_bytes(const Frame& frame) {
    std::string out;
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& column = frame.column_by_index(col_idx);
        out += column.name() + '\0' + dtype_to_string(column.dtype()) + '\0';
        for (const bool is_null : column.null_mask()) out += is_null ? '1' : '0';
        std::visit([&](const auto& values) {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, PackedStrings>) {
                for (std::size_t row = 0; row < values.size(); ++row) {
                    out += std::to_string(values[row].size()) + ':';
                    out += values[row];
                }
            } else if constexpr (std::is_same_v<Values, BitVector>) {
                for (const bool value : values) out += value ? 't' : 'f';
            } else if constexpr (!std::is_same_v<Values, std::monostate>) {
                if (!values.empty()) add_bits(out, values.data(), values.size() * sizeof(values[0]));
            }
        }, column.data());
        out += '\n';
    }
    return out;
}

template <typename Read>
std::string outcome(const Read& read) {
    try {
        return frame_bytes(read());
    } catch (const std::runtime_error& error) {
        return std::string("error: ") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource source(data, size);
    const std::uint8_t flags = source.next();
    const CsvConfig config = fuzz::csv_config_from(source, flags);
    const BlockReadOptions options{1 + source.next() % 64u};
    const bool on_threads = flags & 128;
    fuzz::MemoryFile file(source.rest());
    const std::string serial = outcome([&] { return CsvReader(config).read(file.path()); });
    const std::string in_blocks = outcome([&] {
        if (on_threads) return read_frame_in_blocks(config, file.path(), options, TaskThreads{3, {}});
        return read_frame_in_blocks(config, file.path(), options, run_tasks_in_order);
    });
    if (in_blocks != serial) std::abort();
    const std::string bytes = source.rest();
    const std::string from_memory = outcome([&] {
        CsvFile memory = CsvFile::in_memory(bytes.data(), bytes.size());
        return read_frame_in_blocks(config, memory, options, run_tasks_in_order);
    });
    if (from_memory != serial) std::abort();
    // At most block_size bytes per read: record ends, quotes and CR LF pairs
    // fall on the edges of what the stream gives.
    const std::string streamed = outcome([&] {
        std::size_t next = 0;
        CsvFile stream = CsvFile::from_stream(
            [&](char* destination, std::size_t capacity) {
                const std::size_t count = std::min({capacity, options.block_size, bytes.size() - next});
                std::memcpy(destination, bytes.data() + next, count);
                next += count;
                return count;
            },
            on_threads ? std::function<void()>([&] { next = 0; }) : nullptr);
        return read_frame(config, stream);
    });
    if (streamed != serial) std::abort();
    return 0;
}
