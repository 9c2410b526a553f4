#include "arrow/utf8.h"

#include <cstdint>
#include <cstring>

namespace prelk::arrow {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Length of the well-formed sequence starting at `at` (1 to 4), or 0. Follows
// the table of well-formed byte sequences in the Unicode standard, so overlong
// forms, surrogates and values above U+10FFFF are refused.
std::size_t sequence_length(const unsigned char* at, const unsigned char* end) {
    const unsigned char lead = at[0];
    const std::size_t available = static_cast<std::size_t>(end - at);
    auto continuation = [](unsigned char byte) { return (byte & 0xC0) == 0x80; };
    if (lead >= 0xC2 && lead <= 0xDF) {
        return available >= 2 && continuation(at[1]) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (available < 3 || !continuation(at[2])) return 0;
        const unsigned char second = at[1];
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return second >= low && second <= high ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (available < 4 || !continuation(at[2]) || !continuation(at[3])) return 0;
        const unsigned char second = at[1];
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return second >= low && second <= high ? 4 : 0;
    }
    return 0;
}

// Checks [bytes, bytes + size); `saw_multibyte` tells whether any byte
// above 127 was met, so callers know whether a sequence could be split.
bool scan_utf8(const char* bytes, std::size_t size, bool& saw_multibyte) {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes);
    const auto* end = at + size;
    saw_multibyte = false;
    while (at != end) {
        // ASCII runs, the common case, go 32 bytes at a time, then 8.
        while (end - at >= 32) {
            std::uint64_t words[4];
            std::memcpy(words, at, sizeof words);
            if ((words[0] | words[1] | words[2] | words[3]) & kHighBits) break;
            at += 32;
        }
        while (end - at >= 8) {
            std::uint64_t word;
            std::memcpy(&word, at, sizeof word);
            if (word & kHighBits) break;
            at += 8;
        }
        if (at == end) break;
        if (*at < 0x80) {
            ++at;
            continue;
        }
        saw_multibyte = true;
        const std::size_t length = sequence_length(at, end);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace

bool is_valid_utf8(const char* bytes, std::size_t size) {
    bool saw_multibyte = false;
    return scan_utf8(bytes, size, saw_multibyte);
}

std::optional<std::size_t> first_invalid_utf8_row(const PackedStrings& texts) {
    // One pass over all bytes. Only a multibyte sequence can straddle two
    // rows, so pure ASCII, the common case, needs nothing more; otherwise
    // row boundaries are checked, and rows are only scanned one by one to
    // name the first bad one.
    const std::size_t rows = texts.size();
    if (rows == 0) return std::nullopt;
    const char* bytes = texts.bytes_data();
    bool saw_multibyte = false;
    if (scan_utf8(bytes, texts.byte_count(), saw_multibyte)) {
        if (!saw_multibyte) return std::nullopt;
        bool split = false;
        const std::int64_t* offsets = texts.offsets_data();
        for (std::size_t row = 1; row < rows && !split; ++row) {
            const auto boundary = static_cast<std::size_t>(offsets[row]);
            split = boundary < texts.byte_count() &&
                    (static_cast<unsigned char>(bytes[boundary]) & 0xC0) == 0x80;
        }
        if (!split) return std::nullopt;
    }
    for (std::size_t row = 0; row < rows; ++row) {
        const std::string_view text = texts[row];
        if (!is_valid_utf8(text.data(), text.size())) return row;
    }
    return std::nullopt;
}

}  // namespace prelk::arrow
