// The work behind CsvReader::read, with the knobs that change how it goes
// about it but never what it returns: tests turn them to put every byte at a
// block boundary and to take each way of getting the texts of a column
// (only the hook for tests below can change what it returns).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/frame.h"
#include "csv/csv_config.h"
#include "csv/csv_file.h"
#include "csv/record_scanner.h"

namespace prelk {

struct ReadTuning {
    std::size_t block_size = RecordScanner::BLOCK_SIZE;
    // Whether a file that can be read again (csv_file.h) keeps texts only
    // for STRING columns and reads the file a second time for the early
    // texts of a column that turns STRING late. Otherwise, and for any other
    // input, every field's text is kept until its column's type is known.
    bool may_read_twice = true;
    // Called when the file is about to be read a second time; tests change
    // the file there to see the read start over.
    std::function<void()> before_second_pass;
};

// CsvReader::read: the same result and the same errors in the same order.
Frame read_frame(const CsvConfig& config, const std::string& path, const ReadTuning& tuning = {});

// The same over a file already open (in memory or a stream: csv_file.h),
// read from its current position, which must be its start.
Frame read_frame(const CsvConfig& config, CsvFile& file, const ReadTuning& tuning = {});

}  // namespace prelk
