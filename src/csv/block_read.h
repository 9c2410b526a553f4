// CsvReader::read with the file cut into blocks of whole records that can
// be read at the same time. The caller brings the threads (this code starts
// none): `run` executes a batch of independent tasks however it likes.
//
// The result equals the serial read in every way: names, dtypes, values
// (floats bit for bit), nulls, and, for a file that fails, the same
// exception with the same message. Block boundaries are exact (see
// record_ends.h). Each block types its columns from its own rows; the types
// then join as the serial read joins them row by row (the join is
// commutative and associative), and a block whose columns came out narrower
// than the join is converted: in memory where its values allow (only nulls,
// or integers to floats), else by reading its records again with the
// column's type known.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/frame.h"
#include "csv/csv_config.h"
#include "csv/csv_file.h"

namespace prelk {

// Runs task(0) .. task(count - 1), each exactly once, in any order and on
// any threads, and returns once all have returned. When tasks throw, it
// rethrows, after every started task has ended, the exception of the
// lowest-numbered task that threw; it may then leave later tasks unstarted.
// It may also throw an exception of its own (to stop a read early).
using TaskRunner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// Runs the tasks one after another on the calling thread.
void run_tasks_in_order(std::size_t count, const std::function<void(std::size_t)>& task);

struct BlockReadOptions {
    // Bytes per block, the unit of work given to one task. Any value from 1
    // gives the same frame; 0 counts as 1. The default keeps a task's
    // working memory small while each task still costs far more than its
    // hand-over.
    std::size_t block_size = std::size_t{4} << 20;
};

// The frame of CsvReader(config).read(path). Reads serially, starting no
// task, where blocks cannot help or cannot be exact: a file no larger than
// one block or whose records make one block, anything but a regular file, a
// `nrows` limit, a `usecols` name the header lacks; and again from the
// start if the file changes while it is read.
Frame read_frame_in_blocks(const CsvConfig& config, const std::string& path,
                           const BlockReadOptions& options, const TaskRunner& run);

// The same over a file already open at its start: bytes in memory are read
// in blocks like a regular file; a stream (no size) is read serially.
Frame read_frame_in_blocks(const CsvConfig& config, CsvFile& file, const BlockReadOptions& options,
                           const TaskRunner& run);

}  // namespace prelk
