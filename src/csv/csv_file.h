// A CSV file opened for reading its raw bytes; closed when the object dies,
// so every path out of a reading call closes it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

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

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace prelk
