/*
 * Serves CSV bytes from an open file, borrowed memory or a stream callback through one sequential
 * read(), and from the first two also by offset through read_at(). read() advances bytes_read_ and
 * reached_end_, which can_read_again() consults and rewind() resets. The second pass over a
 * restartable stream is compared, as it is read, with hash marks of the first, and a difference
 * throws StreamChanged. check_read_again() completes that comparison for bytes delivered since the
 * last mark.
 */
#include "csv/csv_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <unistd.h>
#include <sys/statfs.h>

namespace prelk {

namespace {

constexpr long PROC_FILE_SYSTEM = 0x9fa0;   // PROC_SUPER_MAGIC
constexpr long SYSFS_FILE_SYSTEM = 0x62656572;  // SYSFS_MAGIC

bool same_file_state(const struct stat& before, const struct stat& now) {
    return before.st_dev == now.st_dev && before.st_ino == now.st_ino &&
           before.st_size == now.st_size && before.st_mtim.tv_sec == now.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

}  // namespace

CsvFile::CsvFile(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw std::runtime_error("Cannot open file: " + path);
    // A directory opens on Linux but every read fails; refuse it here so it
    // never passes for an empty file.
    if (fstat(fileno(file_), &opened_status_) != 0 || S_ISDIR(opened_status_.st_mode)) {
        // Closed by hand, because the destructor does not run for an object whose constructor
        // throws.
        std::fclose(file_);
        file_ = nullptr;
        throw std::runtime_error("Cannot open file: " + path);
    }
    struct statfs file_system {};
    // A failed query counts as made up too: the size is then reported as unknown, since st_size
    // may not match what reads deliver.
    made_up_on_read_ = fstatfs(fileno(file_), &file_system) != 0 ||
                       file_system.f_type == PROC_FILE_SYSTEM ||
                       file_system.f_type == SYSFS_FILE_SYSTEM;
    // Reads come in large blocks of our own; stdio's buffer would only add a copy.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

CsvFile::CsvFile(Kind kind, const char* data, std::size_t base, std::size_t size, std::size_t file_size,
                 ByteReader reader, std::function<void()> restart, std::function<FirstRead()> first_read)
    : kind_(kind),
      memory_(data),
      memory_size_(size),
      memory_base_(base),
      memory_file_size_(file_size),
      stream_(std::move(reader)),
      restart_(std::move(restart)),
      recorded_first_read_(std::move(first_read)) {}

CsvFile CsvFile::in_memory(const char* data, std::size_t size) { return window(data, 0, size, size); }

// The bytes are borrowed, neither copied nor freed, so they must outlive the object. With base
// 100, size 50 and file_size 400, offsets 100 to 149 can be read, and others below 400 throw
// OutsideWindow.
CsvFile CsvFile::window(const char* data, std::size_t base, std::size_t size, std::size_t file_size) {
    return CsvFile(Kind::MEMORY, data, base, size, file_size, nullptr, nullptr);
}

CsvFile CsvFile::from_stream(ByteReader reader, std::function<void()> restart, std::size_t expected_size,
                             std::function<FirstRead()> first_read) {
    return CsvFile(Kind::STREAM, nullptr, 0, 0, expected_size, std::move(reader), std::move(restart),
                   std::move(first_read));
}

CsvFile::~CsvFile() {
    if (file_ != nullptr) std::fclose(file_);
}

std::size_t CsvFile::read(char* destination, std::size_t capacity) {
    std::size_t count = 0;
    if (kind_ == Kind::MEMORY) {
        count = read_at(bytes_read_, destination, capacity);
    } else if (kind_ == Kind::STREAM) {
        count = capacity == 0 ? 0 : stream_(destination, capacity);
        if (can_restart()) note_stream_bytes(destination, count, count == 0 && capacity > 0);
    } else {
        count = std::fread(destination, 1, capacity, file_);
        if (count < capacity && std::ferror(file_)) throw std::runtime_error("Error reading file: " + path_);
    }
    bytes_read_ += count;
    // A short count is not taken for the end, only a zero one; a call with zero capacity also
    // yields zero and must not count.
    if (count == 0 && capacity > 0) reached_end_ = true;
    return count;
}

// Zero stands for an unknown size as well as an empty file, so can_read_again() refuses both
// unless the input is a restartable stream.
std::size_t CsvFile::size_when_opened() const {
    if (kind_ == Kind::STREAM) return 0;
    if (kind_ == Kind::MEMORY) return memory_file_size_;
    if (!S_ISREG(opened_status_.st_mode) || made_up_on_read_) return 0;
    return static_cast<std::size_t>(opened_status_.st_size);
}

bool CsvFile::can_read_again() const {
    if (can_restart()) return true;
    if (size_when_opened() == 0) return false;
    // Reaching the end after a different number of bytes shows that the size does not hold, as
    // when 100 was reported and 80 came.
    if (reached_end_ && bytes_read_ != size_when_opened()) return false;
    return unchanged_since_opened();
}

bool CsvFile::unchanged_since_opened() const {
    if (kind_ != Kind::PATH) return kind_ == Kind::MEMORY;
    struct stat now {};
    return fstat(fileno(file_), &now) == 0 && same_file_state(opened_status_, now);
}

std::size_t CsvFile::read_at(std::size_t offset, char* destination, std::size_t capacity) const {
    if (kind_ == Kind::STREAM) throw std::logic_error("A stream is read once, in order");
    if (kind_ == Kind::MEMORY) {
        if (capacity == 0 || offset >= memory_file_size_) return 0;
        const std::size_t held_end = memory_base_ + memory_size_;
        if (offset < memory_base_ || offset >= held_end) throw OutsideWindow{};
        const std::size_t count = std::min(capacity, held_end - offset);
        std::memcpy(destination, memory_ + (offset - memory_base_), count);
        return count;
    }
    // pread may deliver less than asked, so it is repeated until the room is full or the file
    // ends. It leaves the position used by read() alone.
    std::size_t done = 0;
    while (done < capacity) {
        const ssize_t count = pread(fileno(file_), destination + done, capacity - done,
                                    static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::runtime_error("Error reading file: " + path_);
        if (count == 0) break;
        done += static_cast<std::size_t>(count);
    }
    return done;
}

// The first pass records marks unless a callback supplies them, the second compares against them,
// and later passes do neither.
void CsvFile::note_stream_bytes(const char* data, std::size_t count, bool at_end) {
    if (stream_pass_ == StreamPass::FIRST) {
        if (recorded_first_read_ != nullptr) return;
        recorder_.add(data, count);
        if (at_end) recorder_.end();
        return;
    }
    if (stream_pass_ != StreamPass::SECOND) return;
    const FirstRead& first = first_read_;
    if (at_end && first.reached_end && stream_hash_.size() < first.size) throw StreamChanged{};  // shorter
    if (first.reached_end && stream_hash_.size() + count > first.size) throw StreamChanged{};  // longer
    add_marked(stream_hash_, data, count, [&first](std::size_t mark, std::uint64_t value) {
        if (mark < first.marks.size() && first.marks[mark] != value) throw StreamChanged{};
    });
}

// Reads on, discarding the bytes, to the next mark or the end of what the first read covered,
// because a difference since the last mark has not been noticed yet. At two and a half spans it
// reads half a span more; read() compares the mark through note_stream_bytes().
void CsvFile::check_read_again() {
    if (kind_ != Kind::STREAM || stream_pass_ != StreamPass::SECOND) return;
    const std::uint64_t position = stream_hash_.size();
    const std::uint64_t next_mark = (position / MARK_SPAN + 1) * MARK_SPAN;
    const std::uint64_t until = std::min(next_mark, first_read_.size);
    std::vector<char> scratch(64 << 10);
    while (stream_hash_.size() < until) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(scratch.size(), until - stream_hash_.size()));
        if (read(scratch.data(), wanted) == 0) throw StreamChanged{};
    }
    // The first read need not end on a mark, so the hash of everything is compared there.
    if (stream_hash_.size() == first_read_.size && stream_hash_.value() != first_read_.hash) throw StreamChanged{};
}

void CsvFile::rewind() {
    if (kind_ == Kind::STREAM && !can_restart()) throw std::logic_error("A stream is read once, in order");
    if (kind_ == Kind::STREAM) {
        // The second read is checked against the first; a third one (after
        // a second that failed) keeps every byte it needs and is not.
        if (stream_pass_ == StreamPass::FIRST) {
            first_read_ = recorded_first_read_ != nullptr ? recorded_first_read_() : recorder_.read();
            stream_pass_ = StreamPass::SECOND;
        } else {
            stream_pass_ = StreamPass::LATER;
        }
        stream_hash_ = ByteHash{};
        restart_();
    }
    // std::rewind also clears stdio's end-of-file and error flags, so a pass that hit the end can
    // start over.
    if (kind_ == Kind::PATH) std::rewind(file_);
    bytes_read_ = 0;
    reached_end_ = false;
}

}  // namespace prelk
