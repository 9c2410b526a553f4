// Helpers shared by the fuzz targets: carving options out of the fuzzer's
// bytes and handing the rest to the reader as a file.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace prelk::fuzz {

// Consumes bytes from the front of the input; yields zeros once it runs out.
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t next() { return position_ < size_ ? data_[position_++] : 0; }
    std::string rest() const {
        return std::string(reinterpret_cast<const char*>(data_) + position_, size_ - position_);
    }
    std::string take(std::size_t count) {
        std::string out;
        while (count-- > 0 && position_ < size_) out.push_back(static_cast<char>(data_[position_++]));
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// An anonymous in-memory file holding `content`, reachable by path.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& content) : fd_(memfd_create("fuzz.csv", 0)) {
        if (fd_ < 0) std::abort();
        std::size_t written = 0;
        while (written < content.size()) {
            const ssize_t count = ::write(fd_, content.data() + written, content.size() - written);
            if (count <= 0) std::abort();
            written += static_cast<std::size_t>(count);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
};

}  // namespace prelk::fuzz
