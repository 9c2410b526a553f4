// Cuts a CSV file into records and fields in one pass over large blocks,
// with exactly the results of read_record followed by split_record: CR LF
// counts as LF everywhere, records end at an LF outside quoted sections, and
// each byte is looked at a bounded number of times however long the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/byte_search.h"
#include "csv/csv_file.h"

namespace prelk {

// The fields of one record. Field k is the bytes [start_k, ends[k]) of
// `base`, where start_0 = 0 and start_k = ends[k - 1] + 1: fields stand one
// separator byte apart. A record without quotes or CR is read in place from
// the scanner's block; other records are rebuilt in `bytes`. Either way the
// fields stay valid only until the next call of RecordScanner::next.
struct ScannedRecord {
    const char* base = nullptr;
    std::vector<std::size_t> ends;
    bool empty = true;        // the record's text had no byte at all
    std::string bytes;        // the rebuilt record, when one was needed

    std::size_t field_count() const { return ends.size(); }
    std::string_view field(std::size_t field_idx) const {
        const std::size_t begin = field_idx == 0 ? 0 : ends[field_idx - 1] + 1;
        return std::string_view(base + begin, ends[field_idx] - begin);
    }
    std::vector<std::string> fields() const;
};

class RecordScanner {
public:
    static constexpr std::size_t BLOCK_SIZE = std::size_t{1} << 20;
    // Room for the byte-order mark check and a one-byte look-ahead.
    static constexpr std::size_t MIN_BLOCK_SIZE = 4;

    // Skips a UTF-8 byte-order mark at the very start of the file: it is an
    // encoding marker, not data, whether or not a header follows.
    // `block_size` (at least MIN_BLOCK_SIZE is used) is the read size; tests
    // make it tiny to put every byte at a block boundary.
    RecordScanner(CsvFile& file, char delimiter, std::size_t block_size = BLOCK_SIZE);

    // The same over any bytes. `at_file_start` says whether they begin the
    // file, the one place a byte-order mark is skipped; a range of records
    // from the middle of a file keeps such bytes as data.
    RecordScanner(ByteReader reader, char delimiter, std::size_t block_size, bool at_file_start);

    // Fills `record` with the next record; false at the end of input. Throws
    // std::runtime_error "Unterminated quoted CSV record" when the input ends
    // inside a quoted section.
    bool next(ScannedRecord& record);

    // Bytes of the file consumed so far: up to the end of the last record.
    std::size_t bytes_consumed() const { return offset_ + begin_; }

private:
    // A record that lies whole in the block and needs no rewriting: its
    // fields are left in place. False (and nothing consumed) otherwise.
    bool next_in_place(ScannedRecord& record);
    // Any record, rebuilt byte by byte into record.bytes.
    bool next_rebuilt(ScannedRecord& record);
    // Reads more input behind the unread bytes; false when none came.
    bool refill();
    // The byte after the one at `begin_`, or -1 at the end of input.
    int peek_second();
    // Fills the padding behind end_ with a byte no look-up stops at, so
    // that whole 16-byte chunks can be judged without masking their tail.
    void pad_after_end();

    ByteReader read_;
    char delimiter_;
    std::size_t block_size_;
    // block_size_ bytes of input, then padding for the 16-byte look-ups.
    std::vector<char> buffer_;
    std::size_t offset_ = 0;  // file offset of buffer_[0]
    std::size_t begin_ = 0;   // first unread byte
    std::size_t end_ = 0;     // end of the bytes read so far
    bool at_end_of_file_ = false;
    bool record_after_mark_ = false;
    // The bytes that stop a run of plain data outside and inside quotes.
    // Inside quotes an LF is data; a CR needs a look for the LF after it.
    ByteSet stops_outside_quotes_;
    ByteSet stops_inside_quotes_;
    std::size_t padded_end_ = SIZE_MAX;  // the end_ behind which padding was last filled
};

}  // namespace prelk
