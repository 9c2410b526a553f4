// Little-endian integers and byte strings written to and read from a state
// header. The reader never reads past the header's end: a read that would
// throws std::invalid_argument "Damaged prelk pickle state: header ends
// early".
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "persist/state_format.h"

namespace prelk::persist {

class HeaderWriter {
public:
    void put_u8(std::uint8_t value) { put_little_endian(value, 1); }
    void put_u32(std::uint32_t value) { put_little_endian(value, 4); }
    void put_u64(std::uint64_t value) { put_little_endian(value, 8); }
    void put_bytes(std::string_view bytes) { header_.append(bytes.data(), bytes.size()); }

    std::string take() { return std::move(header_); }

private:
    void put_little_endian(std::uint64_t value, std::size_t width) {
        for (std::size_t byte_idx = 0; byte_idx < width; ++byte_idx) {
            header_.push_back(static_cast<char>((value >> (8 * byte_idx)) & 0xff));
        }
    }

    std::string header_;
};

class HeaderReader {
public:
    explicit HeaderReader(std::string_view header) : header_(header) {}

    std::uint8_t get_u8() { return static_cast<std::uint8_t>(get_little_endian(1)); }
    std::uint32_t get_u32() { return static_cast<std::uint32_t>(get_little_endian(4)); }
    std::uint64_t get_u64() { return get_little_endian(8); }

    // The next `count` bytes, checked against what is left before anything
    // is allocated.
    std::string_view get_bytes(std::uint64_t count) {
        require(count);
        const std::string_view bytes = header_.substr(position_, static_cast<std::size_t>(count));
        position_ += static_cast<std::size_t>(count);
        return bytes;
    }

    std::size_t remaining() const { return header_.size() - position_; }

private:
    void require(std::uint64_t count) const {
        if (count > remaining()) {
            throw std::invalid_argument(std::string(kDamagedState) + "header ends early");
        }
    }

    std::uint64_t get_little_endian(std::size_t width) {
        require(width);
        std::uint64_t value = 0;
        for (std::size_t byte_idx = 0; byte_idx < width; ++byte_idx) {
            const auto byte = static_cast<unsigned char>(header_[position_ + byte_idx]);
            value |= static_cast<std::uint64_t>(byte) << (8 * byte_idx);
        }
        position_ += width;
        return value;
    }

    std::string_view header_;
    std::size_t position_ = 0;
};

}  // namespace prelk::persist
