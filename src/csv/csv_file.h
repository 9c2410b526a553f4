// A CSV file opened for reading its raw bytes; closed when the object dies,
// so every path out of a reading call closes it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace prelk {

class CsvFile {
public:
    // Throws std::runtime_error "Cannot open file: " + path when the path
    // cannot be opened or names a directory.
    explicit CsvFile(const std::string& path);
    ~CsvFile();
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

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
    // its size when a read reached its end.
    bool can_read_again() const;

    // Back to the first byte, for reading the file again.
    void rewind();

    // Reads up to `capacity` bytes from `offset` on, without moving the
    // position read() uses; several threads may call it at once. Returns the
    // count, less than asked only at the end of the file. Throws
    // std::runtime_error "Error reading file: " + path on a read error.
    std::size_t read_at(std::size_t offset, char* destination, std::size_t capacity) const;

    // Whether the file still has the identity, size and time of last change
    // it had when opened.
    bool unchanged_since_opened() const;

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    struct stat opened_status_ {};
    bool made_up_on_read_ = false;  // on /proc or /sys
    std::size_t bytes_read_ = 0;    // since the last rewind
    bool reached_end_ = false;
};

}  // namespace prelk
