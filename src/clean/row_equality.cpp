#include "clean/row_equality.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "clean/float_text.h"
#include "core/visit_values.h"

namespace prelk {

namespace {

// Doubles by their "%g" text: the steps of float_key_code.

// Code layout: bit 63 the sign, bits 61-62 the kind, bits 20-30 the decimal
// exponent biased by 1024, bits 0-19 the significant digits scaled to
// exactly six (100000 to 999999; 0 for zero). The text is a function of
// these, and they are read back from the text, so equal codes mean equal
// texts.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kInfinityKind = std::uint64_t{1} << 61;
constexpr std::uint64_t kNanKind = std::uint64_t{2} << 61;
constexpr int kExponentBias = 1024;

// `digits` (below 10^7) times ten to `exponent`, in the layout above.
std::uint64_t finite_code(bool negative, std::uint64_t digits, int exponent) {
    if (digits == 0) {
        exponent = 0;
    } else {
        while (digits < 100000) {
            digits *= 10;
            --exponent;
        }
        while (digits > 999999) {  // only trailing zeros go: at most six digits are significant
            digits /= 10;
            ++exponent;
        }
    }
    return (negative ? kSignBit : 0) |
           (static_cast<std::uint64_t>(exponent + kExponentBias) << 20) | digits;
}

// Reads sign, digits and exponent back from a "%g" text.
std::uint64_t code_from_text(const char* text, std::size_t length) {
    std::size_t index = 0;
    const bool negative = length > 0 && text[0] == '-';
    if (negative) ++index;
    if (index < length && text[index] == 'n') return (negative ? kSignBit : 0) | kNanKind;
    if (index < length && text[index] == 'i') return (negative ? kSignBit : 0) | kInfinityKind;
    std::uint64_t digits = 0;
    int fraction_digits = 0;
    bool after_point = false;
    for (; index < length && text[index] != 'e'; ++index) {
        if (text[index] == '.') {
            after_point = true;
            continue;
        }
        digits = digits * 10 + static_cast<std::uint64_t>(text[index] - '0');
        if (after_point) ++fraction_digits;
    }
    int exponent = 0;
    if (index < length) {  // "e+06", "e-05"
        const bool negative_exponent = text[index + 1] == '-';
        for (index += 2; index < length; ++index) exponent = exponent * 10 + (text[index] - '0');
        if (negative_exponent) exponent = -exponent;
    }
    return finite_code(negative, digits, exponent - fraction_digits);
}

// Exact powers of ten: each one is a double without rounding.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};

// 10^(index - 10), only to guess a decade: the negative powers are inexact.
constexpr double kDecadeStarts[] = {1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2,
                                    1e-1,  1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,   1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

// The six significant digits of `magnitude` (positive) by one scaling into
// [100000, 1000000) and a rounding, for magnitudes in [1e-9, 1e15) where the
// scale factor is an exact power of ten. The scaled value is then off the
// exact product by less than 1.2e-10, so its rounding to a whole number is
// that of the exact value unless its fraction lies within 1e-6 of one half;
// there, and where the decade guess misses, the answer is empty.
bool scaled_code(bool negative, double magnitude, std::uint64_t& code) {
    if (!(magnitude >= 1e-9 && magnitude < 1e15)) return false;
    // The decade from the binary exponent: times 0.3 (for log10(2), 0.30103)
    // it lies within one below and two above the decade, which three
    // comparisons then find without a branch. A decade still off near a
    // power of ten lands outside [100000, 1000000) and is refused below.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof(bits));
    const int binary_exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    const int lowest = binary_exponent * 3 / 10 - 1;  // from -10 to 13
    // Index first: a pointer may not step outside the array even on the way.
    const double* starts = kDecadeStarts + (lowest + 10);  // starts[k]: 10^(lowest + k)
    // The starts rise, so the three independent comparisons count the steps.
    const int decade = lowest + static_cast<int>(magnitude >= starts[1]) +
                       static_cast<int>(magnitude >= starts[2]) +
                       static_cast<int>(magnitude >= starts[3]);
    if (decade < -9 || decade > 14) return false;
    const int scale = 5 - decade;  // from -9 to 14
    const double scaled = scale >= 0 ? magnitude * kPowersOfTen[scale]
                                     : magnitude / kPowersOfTen[-scale];
    if (!(scaled >= 100000.0 && scaled < 1000000.0)) return false;
    const auto whole = static_cast<std::uint64_t>(scaled);  // truncation: the floor
    const double fraction = scaled - static_cast<double>(whole);  // exact below 2^20
    if (std::fabs(fraction - 0.5) < 1e-6) return false;
    const std::uint64_t digits = whole + static_cast<std::uint64_t>(fraction > 0.5);  // to 10^6
    code = finite_code(negative, digits, -scale);
    return true;
}

// Hashing: a row's hash folds in one hash per key cell.

constexpr std::uint64_t kNullIntHash = 0x6a09e667f3bcc909ULL;
constexpr std::uint64_t kRowHashSeed = 0x243f6a8885a308d3ULL;

std::uint64_t mix(std::uint64_t value) {
    // The finaliser of MurmurHash3: every input bit reaches every output bit.
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

// One step of the text hash: a multiplication spreads the low bits up, the
// shift brings the high bits back down.
std::uint64_t hash_step(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * 0x9fb21c651e98df25ULL;
    return hash ^ (hash >> 32);
}

std::uint64_t load64(const char* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

std::uint64_t load32(const char* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

// Eight bytes at a time down to the last 4 to 16 bytes, which four
// overlapping 4-byte reads cover, placed by the length without a branch
// (texts of mixed short lengths would mispredict one); shorter texts are
// read as three single bytes. With the length, the reads fix the bytes.
std::uint64_t text_hash(std::string_view text) {
    const char* bytes = text.data();
    std::size_t remaining = text.size();
    std::uint64_t hash = hash_step(0x2d358dccaa6c78a5ULL, remaining);
    while (remaining > 16) {
        hash = hash_step(hash, load64(bytes));
        bytes += 8;
        remaining -= 8;
    }
    if (remaining >= 4) {
        const std::size_t second = std::min<std::size_t>(4, remaining - 4);
        const std::size_t third = remaining >= 8 ? remaining - 8 : 0;
        hash = hash_step(hash, load32(bytes) | (load32(bytes + second) << 32));
        return hash_step(hash, load32(bytes + third) | (load32(bytes + remaining - 4) << 32));
    }
    std::uint64_t tail = 0;
    if (remaining > 0) {
        const auto byte_at = [&](std::size_t index) {
            return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index]));
        };
        tail = (byte_at(0) << 16) | (byte_at(remaining / 2) << 8) | byte_at(remaining - 1);
    }
    return hash_step(hash, tail);
}

// Typed cells. One overload per storage type, so a loop over the rows of one
// column is compiled for that type alone.

// A STRING cell's key text: a null is the empty text.
std::string_view key_text(const PackedStrings& texts, const NullMask& nulls, std::size_t row) {
    if (nulls[row]) return std::string_view();
    return texts[row];
}

std::uint64_t cell_hash(const PackedStrings& texts, const NullMask& nulls, std::size_t row) {
    return text_hash(key_text(texts, nulls, row));
}

std::uint64_t cell_hash(const Int64Values& ints, const NullMask& nulls,
                        std::size_t row) {
    return nulls[row] ? kNullIntHash : static_cast<std::uint64_t>(ints[row]);
}

std::uint64_t cell_hash(const Float64Values& floats, const NullMask& nulls,
                        std::size_t row) {
    return nulls[row] ? kNullFloatKeyCode : float_key_code(floats[row]);
}

std::uint64_t cell_hash(const BitVector& bools, const NullMask& nulls, std::size_t row) {
    return nulls[row] ? 2 : (bools[row] ? 1 : 0);
}

bool cells_equal(const PackedStrings& texts, const NullMask& nulls, std::size_t first,
                 std::size_t second) {
    return key_text(texts, nulls, first) == key_text(texts, nulls, second);
}

bool cells_equal(const Float64Values& floats, const NullMask& nulls, std::size_t first,
                 std::size_t second) {
    const bool first_null = nulls[first];
    if (first_null != nulls[second]) return false;
    if (first_null) return true;
    // The same bits print the same; only different bits need codes.
    const double first_value = floats[first];
    const double second_value = floats[second];
    if (std::memcmp(&first_value, &second_value, sizeof(double)) == 0) return true;
    return float_key_code(first_value) == float_key_code(second_value);
}

// INT64 and BOOL: a null equals only a null, values equal as they are.
template <typename Values>
bool plain_cells_equal(const Values& values, const NullMask& nulls, std::size_t first,
                       std::size_t second) {
    const bool first_null = nulls[first];
    if (first_null != nulls[second]) return false;
    if (first_null) return true;
    return values[first] == values[second];
}

bool cells_equal(const Int64Values& ints, const NullMask& nulls,
                 std::size_t first, std::size_t second) {
    return plain_cells_equal(ints, nulls, first, second);
}

bool cells_equal(const BitVector& bools, const NullMask& nulls, std::size_t first,
                 std::size_t second) {
    return plain_cells_equal(bools, nulls, first, second);
}

void prefetch(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// Asks for the memory that decides a cell, ahead of reading it. A STRING
// cell's bytes are found through its offset, so this asks for the offset.
void prefetch_cell(const PackedStrings& texts, std::size_t row) {
    prefetch(texts.offsets_data() + row);
}

void prefetch_cell(const Int64Values& ints, std::size_t row) {
    prefetch(ints.data() + row);
}

void prefetch_cell(const Float64Values& floats, std::size_t row) {
    prefetch(floats.data() + row);
}

void prefetch_cell(const BitVector&, std::size_t) {}  // bits: a few per cache line

// Calls visit(values) with the column's values as their own type: the one
// dispatch on the dtype, made once per column.
template <typename Visit>
decltype(auto) visit_key(const KeyColumn& key, Visit&& visit) {
    return std::visit([&](const auto* values) { return visit(*values); }, key.values);
}

// Folds the hash of each cell of `key` in rows [begin, end) into `hashes`.
void add_key_hashes(const KeyColumn& key, std::uint64_t* hashes, std::size_t begin,
                    std::size_t end) {
    const NullMask& nulls = *key.nulls;
    visit_key(key, [&](const auto& values) {
        for (std::size_t row = begin; row < end; ++row) {
            hashes[row] =
                mix(hashes[row] ^ (cell_hash(values, nulls, row) + 0x9e3779b97f4a7c15ULL));
        }
    });
}

// The rows of a pair lie anywhere in the frame, so their cells are asked
// for well before they are compared: the misses overlap instead of
// following one another. A STRING cell's bytes wait for its offset, so the
// offset is asked for first, further ahead.
template <typename Values>
bool column_pairs_equal(const Values& values, const NullMask& nulls,
                        const std::vector<RowPair>& pairs) {
    constexpr std::size_t kAhead = 16;
    const std::size_t count = pairs.size();
    for (std::size_t pair_idx = 0; pair_idx < count; ++pair_idx) {
        if (pair_idx + 2 * kAhead < count) {
            const RowPair& later = pairs[pair_idx + 2 * kAhead];
            prefetch_cell(values, later.row);
            prefetch_cell(values, later.first);
        }
        if constexpr (is_text_v<Values>) {
            if (pair_idx + kAhead < count) {
                const RowPair& soon = pairs[pair_idx + kAhead];
                prefetch(values.bytes_data() + values.offsets_data()[soon.row]);
                prefetch(values.bytes_data() + values.offsets_data()[soon.first]);
            }
        }
        if (!cells_equal(values, nulls, pairs[pair_idx].row, pairs[pair_idx].first)) {
            return false;
        }
    }
    return true;
}

bool pairs_equal_in_order(const std::vector<KeyColumn>& keys, const std::vector<RowPair>& pairs) {
    for (const KeyColumn& key : keys) {
        const bool equal = visit_key(key, [&](const auto& values) {
            return column_pairs_equal(values, *key.nulls, pairs);
        });
        if (!equal) return false;
    }
    return true;
}

// The pairs reordered by windows of 4096 rows of their later row: a
// duplicate's own cells are then read almost in frame order, and only its
// group's first row lies anywhere.
std::vector<RowPair> in_row_windows(const std::vector<RowPair>& pairs) {
    constexpr unsigned kWindowBits = 12;
    std::uint32_t last_row = 0;
    for (const RowPair& pair : pairs) last_row = std::max(last_row, pair.row);
    std::vector<std::size_t> next((last_row >> kWindowBits) + 2, 0);
    for (const RowPair& pair : pairs) ++next[(pair.row >> kWindowBits) + 1];
    for (std::size_t window = 1; window < next.size(); ++window) next[window] += next[window - 1];
    std::vector<RowPair> ordered(pairs.size());
    for (const RowPair& pair : pairs) ordered[next[pair.row >> kWindowBits]++] = pair;
    return ordered;
}

}  // namespace

std::vector<KeyColumn> key_columns(const Frame& frame, const std::vector<std::size_t>& positions) {
    std::vector<KeyColumn> keys;
    std::unordered_set<std::size_t> taken;
    for (const std::size_t col_idx : positions) {
        const Column& column = frame.column_by_index(col_idx);
        if (column.dtype() == DType::NULL_TYPE || !taken.insert(col_idx).second) continue;
        KeyColumn key;
        key.nulls = &column.null_mask();
        visit_values(column, [&](const auto& values) {
            if constexpr (has_values_v<decltype(values)>) key.values = &values;
        });
        keys.push_back(key);
    }
    return keys;
}

std::vector<std::uint64_t> row_hashes(const Frame& frame,
                                      const std::vector<std::size_t>& positions,
                                      std::size_t rows) {
    std::vector<std::uint64_t> hashes(rows, kRowHashSeed);
    if (rows == 0) return hashes;  // no cell is read, so no column is validated
    const std::vector<KeyColumn> keys = key_columns(frame, positions);
    // A block of rows at a time, and in it a column at a time: each column
    // is read front to back while the block's hashes stay in the cache.
    constexpr std::size_t kBlockRows = 4096;
    for (std::size_t begin = 0; begin < rows; begin += kBlockRows) {
        const std::size_t end = std::min(rows, begin + kBlockRows);
        for (const KeyColumn& key : keys) add_key_hashes(key, hashes.data(), begin, end);
        for (std::size_t row = begin; row < end; ++row) hashes[row] = mix(hashes[row]);
    }
    return hashes;
}

bool rows_equal(const std::vector<KeyColumn>& keys, std::size_t first, std::size_t second) {
    for (const KeyColumn& key : keys) {
        const bool equal = visit_key(key, [&](const auto& values) {
            return cells_equal(values, *key.nulls, first, second);
        });
        if (!equal) return false;
    }
    return true;
}

bool pairs_equal(const std::vector<KeyColumn>& keys, const std::vector<RowPair>& pairs) {
    const bool in_row_order =
        std::is_sorted(pairs.begin(), pairs.end(),
                       [](const RowPair& left, const RowPair& right) { return left.row < right.row; });
    if (in_row_order) return pairs_equal_in_order(keys, pairs);
    return pairs_equal_in_order(keys, in_row_windows(pairs));
}

std::uint64_t float_key_code(double value) {
    // Whole numbers below one million print as their digits: no formatting
    // needed. This covers the zeros too, keeping the sign of -0.
    const double magnitude = std::fabs(value);
    if (magnitude < 1e6) {
        const auto whole = static_cast<std::uint64_t>(magnitude);
        if (static_cast<double>(whole) == magnitude) {
            return finite_code(std::signbit(value), whole, 0);
        }
    }
    std::uint64_t code = 0;
    if (scaled_code(std::signbit(value), magnitude, code)) return code;
    char text[kGeneralTextCapacity];
    const std::size_t length = write_general_text(value, text);
    return code_from_text(text, length);
}

}  // namespace prelk
