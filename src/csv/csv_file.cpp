#include "csv/csv_file.h"

#include <stdexcept>
#include <sys/stat.h>

namespace prelk {

CsvFile::CsvFile(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw std::runtime_error("Cannot open file: " + path);
    // A directory opens on Linux but every read fails; refuse it here so it
    // never passes for an empty file.
    struct stat status {};
    if (fstat(fileno(file_), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
        throw std::runtime_error("Cannot open file: " + path);
    }
    // Reads come in large blocks of our own; stdio's buffer would only add a copy.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

CsvFile::~CsvFile() {
    if (file_ != nullptr) std::fclose(file_);
}

std::size_t CsvFile::read(char* destination, std::size_t capacity) {
    const std::size_t count = std::fread(destination, 1, capacity, file_);
    if (count < capacity && std::ferror(file_)) {
        throw std::runtime_error("Error reading file: " + path_);
    }
    return count;
}

}  // namespace prelk
