#include "clean/normalize_case.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "clean/rewrite.h"

namespace prelk {

namespace {

// The C character functions tabulated once per call: the same answers for
// every byte without a library call per byte.
struct CaseTables {
    std::array<char, 256> lower{};
    std::array<char, 256> upper{};
    // Title case by state: [0] inside a word (tolower), [1] at a word's
    // start (toupper); the next state is 1 after a separator, 0 otherwise.
    std::array<std::array<char, 256>, 2> title{};
    std::array<std::uint8_t, 256> starts_word{};

    CaseTables() {
        for (int byte = 0; byte < 256; ++byte) {
            lower[byte] = static_cast<char>(std::tolower(byte));
            upper[byte] = static_cast<char>(std::toupper(byte));
            const bool separator = std::isspace(byte) || byte == '-' || byte == '.' ||
                                   byte == '/' || byte == '_';
            // A separator is left as it is, whatever the state.
            title[0][byte] = separator ? static_cast<char>(byte) : lower[byte];
            title[1][byte] = separator ? static_cast<char>(byte) : upper[byte];
            starts_word[byte] = separator ? 1 : 0;
        }
    }
};

// Eight bytes at once: the bytes from `first` to `first` + 25 (one ASCII
// letter case) get bit 0x20 flipped, every other byte (bytes above 127
// included) stays. Each byte is tested on its low seven bits, with room
// left in the eighth, so no carry crosses into the next byte.
std::uint64_t flip_letter_case(std::uint64_t bytes, unsigned char first) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const std::uint64_t low_seven = bytes & ~kHighBits;
    const std::uint64_t at_least_first = low_seven + (0x80 - first) * kOnes;
    const std::uint64_t past_last = low_seven + (0x80 - (first + 26)) * kOnes;
    const std::uint64_t letters = (at_least_first & ~past_last) & ~bytes & kHighBits;
    return bytes ^ (letters >> 2);
}

// Every byte through one table (lower or upper case). In the default locale
// the table moves only the 26 ASCII letters of one case, which is done
// eight bytes at a time; any other table is followed byte by byte.
struct MapBytes {
    static constexpr bool kSameLength = true;
    static constexpr bool kBytewise = true;

    const std::array<char, 256>& table;
    bool ascii_letters_only;
    unsigned char first_letter;  // 'A' when lowering, 'a' when raising

    MapBytes(const std::array<char, 256>& mapping, unsigned char from_letter)
        : table(mapping), ascii_letters_only(true), first_letter(from_letter) {
        for (int byte = 0; byte < 256; ++byte) {
            const bool letter = byte >= from_letter && byte < from_letter + 26;
            const int expected = letter ? (byte ^ 0x20) : byte;
            if (static_cast<unsigned char>(table[byte]) != expected) ascii_letters_only = false;
        }
    }

    bool changes(std::string_view text) const {
        for (const char byte : text) {
            if (table[static_cast<unsigned char>(byte)] != byte) return true;
        }
        return false;
    }
    void map_row(const char* in, char* out, std::size_t length) const {
        std::size_t pos = 0;
        if (ascii_letters_only) {
            for (; pos + 8 <= length; pos += 8) {
                std::uint64_t word;
                std::memcpy(&word, in + pos, 8);
                word = flip_letter_case(word, first_letter);
                std::memcpy(out + pos, &word, 8);
            }
        }
        for (; pos < length; ++pos) out[pos] = table[static_cast<unsigned char>(in[pos])];
    }
};

// Title case without a branch per byte: the state picks the table.
struct TitleCase {
    static constexpr bool kSameLength = true;
    static constexpr bool kBytewise = false;

    const CaseTables& tables;

    bool changes(std::string_view text) const {
        std::uint8_t word_start = 1;
        for (const char byte : text) {
            const auto value = static_cast<unsigned char>(byte);
            if (tables.title[word_start][value] != byte) return true;
            word_start = tables.starts_word[value];
        }
        return false;
    }
    void map_row(const char* in, char* out, std::size_t length) const {
        std::uint8_t word_start = 1;
        for (std::size_t pos = 0; pos < length; ++pos) {
            const auto value = static_cast<unsigned char>(in[pos]);
            out[pos] = tables.title[word_start][value];
            word_start = tables.starts_word[value];
        }
    }
};

}  // namespace

Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type) {
    const auto selected = selection_set(resolve_subset(frame, subset));
    const CaseTables tables;
    if (case_type == "lower") return rewrite_string_columns(frame, selected, MapBytes(tables.lower, 'A'));
    if (case_type == "upper") return rewrite_string_columns(frame, selected, MapBytes(tables.upper, 'a'));
    if (case_type == "title") return rewrite_string_columns(frame, selected, TitleCase{tables});
    throw std::invalid_argument("case must be 'lower', 'upper', or 'title'");
}

}  // namespace prelk
