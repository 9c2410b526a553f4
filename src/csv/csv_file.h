// A CSV file opened for reading its raw bytes; closed when the object dies,
// so every path out of a reading call closes it. The same reads serve bytes
// already in memory and bytes that arrive once from a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/byte_hash.h"
#include "csv/stream_marks.h"

namespace prelk {

// Thrown by a window of a file (CsvFile::window) asked for bytes it lacks.
struct OutsideWindow {};

// Thrown by a stream read again from its start whose bytes differ from
// those its first read gave: the source changed while it was read.
struct StreamChanged {};

// Where streamed bytes come from: fills up to `capacity` bytes at
// `destination` and returns the count, 0 only at the end of the input.
using ByteReader = std::function<std::size_t(char* destination, std::size_t capacity)>;

class CsvFile {
public:
    // Throws std::runtime_error "Cannot open file: " + path when the path
    // cannot be opened or names a directory.
    explicit CsvFile(const std::string& path);
    ~CsvFile();
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    // [data, data + size) read as a regular file of that size, which never
    // changes. The bytes must outlive the object; they are never written.
    static CsvFile in_memory(const char* data, std::size_t size);

    // Bytes [base, base + size) of a file of `file_size` bytes, held at
    // `data` (fetched from where the file lives): reads within them are
    // served; a read that needs a byte of the file outside them throws
    // OutsideWindow. Reads stop at the window's end, so a scan from its
    // start sees its bytes and then OutsideWindow.
    static CsvFile window(const char* data, std::size_t base, std::size_t size, std::size_t file_size);

    // Bytes that arrive in order from `reader`, as from a pipe: no size
    // known, and read_at is a std::logic_error. With `restart` (which makes
    // `reader` give the bytes again from the first) the stream can be read
    // again; without it, it is read once. A second read is checked against
    // the first, byte for byte through a running hash: where it differs,
    // a read throws StreamChanged (see check_read_again). `first_read`, if
    // given, tells what the first read gave, recorded where the bytes come
    // from (off the reading thread); else the reads record it.
    // `expected_size`, when known (0 otherwise), is what the stream will
    // likely give: only a hint for making room, never trusted.
    static CsvFile from_stream(ByteReader reader, std::function<void()> restart = nullptr,
                               std::size_t expected_size = 0, std::function<FirstRead()> first_read = nullptr);

    // The bytes a read from the start will likely give, for making room in
    // advance: the size of a file or of bytes in memory, a stream's hint,
    // or 0 when nothing is known.
    std::size_t expected_size() const { return kind_ == Kind::STREAM ? memory_file_size_ : size_when_opened(); }

    // Whether the bytes can be read again from the first, though their size
    // is unknown: a stream that can be restarted.
    bool can_restart() const { return kind_ == Kind::STREAM && restart_ != nullptr; }

    // Reads up to `capacity` bytes into `destination`; returns the count,
    // 0 only at the end of the file. Throws std::runtime_error
    // "Error reading file: " + path when the system reports a read error.
    std::size_t read(char* destination, std::size_t capacity);

    // The size the file had when opened; 0 for anything but a regular file
    // (pipes, devices, and the files of /proc, which read more than that).
    std::size_t size_when_opened() const;

    // Whether reading the file again from its start can give the bytes read
    // so far: a regular file of non-zero size outside /proc and /sys (whose
    // files are made up anew on every read), with the same size, time of
    // last change and identity as when it was opened, and which gave exactly
    // its size when a read reached its end; or a stream that can restart
    // (trusted to give the same bytes again); or bytes in memory.
    bool can_read_again() const;

    // Back to the first byte, for reading the file again.
    void rewind();

    // After a second read of a stream stopped part way: reads on to its
    // next point of comparison with the first read (at most MARK_SPAN
    // bytes on) and throws StreamChanged unless every byte it read matched.
    // Nothing to do for a file or bytes in memory.
    void check_read_again();

    // Reads up to `capacity` bytes from `offset` on, without moving the
    // position read() uses; several threads may call it at once. Returns the
    // count, less than asked only at the end of the file. Throws
    // std::runtime_error "Error reading file: " + path on a read error.
    std::size_t read_at(std::size_t offset, char* destination, std::size_t capacity) const;

    // Whether the file still has the identity, size and time of last change
    // it had when opened.
    bool unchanged_since_opened() const;

private:
    enum class Kind { PATH, MEMORY, STREAM };
    CsvFile(Kind kind, const char* data, std::size_t base, std::size_t size, std::size_t file_size,
            ByteReader reader, std::function<void()> restart, std::function<FirstRead()> first_read = nullptr);

    Kind kind_ = Kind::PATH;
    std::string path_;
    const char* memory_ = nullptr;  // MEMORY: the bytes
    std::size_t memory_size_ = 0;
    std::size_t memory_base_ = 0;       // the file offset of memory_[0]
    std::size_t memory_file_size_ = 0;  // the file's, beyond the bytes held; STREAM: the hint
    ByteReader stream_;             // STREAM: where the bytes come from
    std::function<void()> restart_;  // STREAM: back to the first byte, if it can
    std::FILE* file_ = nullptr;
    struct stat opened_status_ {};
    bool made_up_on_read_ = false;  // on /proc or /sys
    std::size_t bytes_read_ = 0;    // since the last rewind
    bool reached_end_ = false;

    // A stream that can restart: what its first read gave, and how far its
    // second read matches it.
    enum class StreamPass { FIRST, SECOND, LATER };
    void note_stream_bytes(const char* data, std::size_t count, bool at_end);
    StreamPass stream_pass_ = StreamPass::FIRST;
    std::function<FirstRead()> recorded_first_read_;  // recorded elsewhere
    FirstReadRecorder recorder_;                      // else recorded here
    ByteHash stream_hash_;                            // of the second read
    FirstRead first_read_;
};

}  // namespace prelk
