#include "csv/record_scanner.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace prelk {

namespace {

unsigned char as_index(char byte) { return static_cast<unsigned char>(byte); }

}  // namespace

std::vector<std::string> ScannedRecord::fields() const {
    std::vector<std::string> result;
    result.reserve(field_count());
    for (std::size_t field_idx = 0; field_idx < field_count(); ++field_idx) {
        result.emplace_back(field(field_idx));
    }
    return result;
}

RecordScanner::RecordScanner(CsvFile& file, char delimiter, std::size_t block_size)
    : RecordScanner([&file](char* destination, std::size_t capacity) {
                        return file.read(destination, capacity);
                    },
                    delimiter, block_size, true) {}

RecordScanner::RecordScanner(ByteReader reader, char delimiter, std::size_t block_size,
                             bool at_file_start)
    : read_(std::move(reader)),
      delimiter_(delimiter),
      block_size_(std::max(block_size, MIN_BLOCK_SIZE)),
      buffer_(block_size_ + BYTE_SEARCH_PADDING),
      stops_outside_quotes_('"', '\r', '\n', delimiter),
      stops_inside_quotes_('"', '\r', '"', '\r') {
    if (!at_file_start) return;
    while (end_ < 3 && refill()) {
    }
    if (end_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) {
        begin_ = 3;
        // The mark began a record, so a file holding nothing else still has
        // one (empty) record.
        record_after_mark_ = true;
    }
}

bool RecordScanner::refill() {
    if (at_end_of_file_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        offset_ += begin_;
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t count = read_(buffer_.data() + end_, block_size_ - end_);
    if (count == 0) {
        at_end_of_file_ = true;
        return false;
    }
    end_ += count;
    // The new bytes may cover padding laid behind an earlier, shorter end:
    // lay it again, even where end_ comes back to that value later (a
    // stream can give fewer bytes than asked for).
    padded_end_ = SIZE_MAX;
    return true;
}

int RecordScanner::peek_second() {
    while (end_ - begin_ < 2) {
        if (!refill()) return -1;
    }
    return as_index(buffer_[begin_ + 1]);
}

bool RecordScanner::next(ScannedRecord& record) {
    record.ends.clear();
    if (begin_ == end_ && !refill() && !record_after_mark_) return false;
    record_after_mark_ = false;
    return next_in_place(record) || next_rebuilt(record);
}

void RecordScanner::pad_after_end() {
    std::memset(buffer_.data() + end_, delimiter_ == '\0' ? '\1' : '\0', BYTE_SEARCH_PADDING);
    padded_end_ = end_;
}

namespace {

// Adds offset + k to `ends` for every bit k of `stops`, lowest first.
void add_field_ends(std::uint32_t stops, std::size_t offset, std::vector<std::size_t>& ends) {
    for (; stops != 0; stops &= stops - 1) {
        ends.push_back(offset + static_cast<std::size_t>(__builtin_ctz(stops)));
    }
}

}  // namespace

bool RecordScanner::next_in_place(ScannedRecord& record) {
    if (padded_end_ != end_) pad_after_end();
    // Built from constants and the delimiter: set up once per record. Most
    // chunks hold delimiters and none of the special bytes.
    const ByteSet delimiter(delimiter_, delimiter_, delimiter_, delimiter_);
    const ByteSet specials('\n', '"', '\r', '\n');
    const ByteSet line_feed('\n', '\n', '\n', '\n');
    const char* const data = buffer_.data();
    // Locals, so that storing an end does not make the compiler read them again.
    const std::size_t start = begin_;
    const std::size_t end = end_;
    for (std::size_t chunk = start; chunk < end; chunk += 16) {
        const std::uint32_t delimiters = delimiter.match_16(data + chunk);
        const std::uint32_t special = specials.match_16(data + chunk);
        if (special == 0) {
            add_field_ends(delimiters, chunk - start, record.ends);
            continue;
        }
        // The record ends at its first LF, or at the CR of its first CR LF:
        // that pair reads as one LF, so files with CR LF line ends stay in
        // place too. Either ends the record even when it is also the
        // delimiter. Any other quote or CR needs rewriting (and wins over a
        // delimiter equal to it).
        const std::uint32_t line_feeds = line_feed.match_16(data + chunk);
        std::uint32_t record_ends = line_feeds;
        std::uint32_t in_record = line_feeds == 0 ? 0xFFFF : line_feeds ^ (line_feeds - 1);
        const std::uint32_t others = special & ~line_feeds & in_record;
        if (others != 0) {
            // Only the first can be the CR of a CR LF, since no LF comes
            // before it. The byte after the chunk is data or padding, which
            // holds no LF: a CR LF cut by the end of the bytes read so far
            // is left to the rebuilt read.
            const auto first = static_cast<unsigned>(__builtin_ctz(others));
            if (data[chunk + first] != '\r' || data[chunk + first + 1] != '\n') break;
            record_ends = std::uint32_t{1} << first;
            in_record = (record_ends << 1) - 1;
        }
        add_field_ends((delimiters | record_ends) & in_record, chunk - start, record.ends);
        if (record_ends != 0) {
            const std::size_t record_end = chunk + static_cast<std::size_t>(__builtin_ctz(record_ends));
            record.base = data + start;
            record.empty = record_end == start;
            begin_ = record_end + (data[record_end] == '\r' ? 2 : 1);
            return true;
        }
    }
    record.ends.clear();
    return false;
}

bool RecordScanner::next_rebuilt(ScannedRecord& record) {
    record.bytes.clear();
    record.empty = true;
    bool in_quotes = false;
    for (;;) {
        if (begin_ == end_ && !refill()) {
            if (in_quotes) throw std::runtime_error("Unterminated quoted CSV record");
            record.ends.push_back(record.bytes.size());
            record.base = record.bytes.data();
            return true;
        }
        // Copy the run of ordinary bytes in one go.
        const ByteSet& stops = in_quotes ? stops_inside_quotes_ : stops_outside_quotes_;
        const char* const data = buffer_.data();
        const std::size_t stop = stops.find(data, begin_, end_);
        if (stop != begin_) {
            record.bytes.append(data + begin_, stop - begin_);
            record.empty = false;
            begin_ = stop;
        }
        if (begin_ == end_) continue;

        char byte = data[begin_];
        if (byte == '\r' && peek_second() == '\n') {
            ++begin_;  // CR LF is read as one LF
            byte = '\n';
        }
        ++begin_;
        if (in_quotes) {
            if (byte != '"') {
                record.bytes += byte;  // CR, or LF from CR LF
            } else if (begin_ < end_ || refill()) {
                if (buffer_[begin_] == '"') {
                    record.bytes += '"';
                    ++begin_;
                } else {
                    in_quotes = false;
                }
            } else {
                in_quotes = false;
            }
            continue;
        }
        if (byte == '\n') {
            record.ends.push_back(record.bytes.size());
            record.base = record.bytes.data();
            return true;
        }
        record.empty = false;
        if (byte == '"') {
            in_quotes = true;
        } else if (byte == delimiter_) {
            record.ends.push_back(record.bytes.size());
            record.bytes += byte;  // the separator between fields
        }
        // Any other stop here is a lone CR outside quotes: dropped.
    }
}

}  // namespace prelk
