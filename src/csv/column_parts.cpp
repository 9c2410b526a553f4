#include "csv/column_parts.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>

#include "core/huge_pages.h"
#include "core/mask_words.h"
#include "core/page_ranges.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace prelk {

namespace {

// Hands the whole pages of [data, data + bytes) back to the system. For a
// buffer about to be freed: the C library keeps freed memory in its heap,
// where the joined columns (fresh, large) cannot reuse it, so without this
// the parts and the joined columns would stay in memory together until the
// read ends. Each part's own pages go as it is copied, on the thread that
// copied it: no walk of the whole heap, no lock shared with other threads.
// Small buffers are left to the heap.
void give_back_pages(const void* data, std::size_t bytes) {
#if defined(__linux__)
    constexpr std::size_t kSmallest = std::size_t{64} << 10;
    if (bytes < kSmallest) return;
    const PageSpan pages = whole_pages_inside(data, bytes, system_page_bytes());
    if (!pages.empty()) madvise(pages.data(), pages.bytes(), MADV_DONTNEED);
#else
    (void)data;
    (void)bytes;
#endif
}

template <typename Values>
void give_back_values(const Values& values) {
    give_back_pages(values.data(), values.capacity() * sizeof(typename Values::value_type));
}

void give_back_bits(const BitVector& bits) {
    give_back_pages(mask_words(bits), bits.capacity() / CHAR_BIT);
}

// Empties a part that was copied, its pages given back first. The part's
// blocks are its own: nothing else reads them.
void release_part(Column& part) {
    const ColumnData& data = part.data();
    if (const auto* ints = std::get_if<Int64Values>(&data)) give_back_values(*ints);
    if (const auto* reals = std::get_if<Float64Values>(&data)) give_back_values(*reals);
    if (const auto* bools = std::get_if<BitVector>(&data)) give_back_bits(*bools);
    if (const auto* texts = std::get_if<PackedStrings>(&data)) {
        give_back_pages(texts->offsets_data(), texts->offsets_capacity() * sizeof(std::int64_t));
        give_back_pages(texts->bytes_data(), texts->bytes_capacity());
    }
    give_back_bits(part.null_mask());
    part = Column(part.name(), part.dtype());
}

// The 64 bits of `source` (`count` bits long) from bit `from` on, which may
// lie before its start; bits outside [0, count) are zero.
std::uint64_t source_bits(const std::uint64_t* source, std::size_t count, std::ptrdiff_t from) {
    std::uint64_t bits = 0;
    if (from < 0) {
        bits = source[0] << static_cast<unsigned>(-from);
    } else {
        const auto first = static_cast<std::size_t>(from);
        const std::size_t word = first / kRowsPerWord;
        const std::size_t shift = first % kRowsPerWord;
        bits = source[word] >> shift;
        if (shift != 0 && word + 1 < mask_word_count(count)) bits |= source[word + 1] << (kRowsPerWord - shift);
    }
    const std::ptrdiff_t left = static_cast<std::ptrdiff_t>(count) - from;
    if (left < static_cast<std::ptrdiff_t>(kRowsPerWord)) bits &= (std::uint64_t{1} << left) - 1;
    return bits;
}

// Writes the `count` bits of `source` to bits [at, at + count) of `target`,
// which are zero there, a word at a time. The words it may share with other
// ranges (its first and last, when cut) are or-ed atomically, so
// neighbouring ranges may be written at the same time; the others are its
// own and simply stored.
void place_bits(std::uint64_t* target, std::size_t at, const std::uint64_t* source, std::size_t count) {
    if (count == 0) return;
    const std::size_t first_word = at / kRowsPerWord;
    const std::size_t last_word = (at + count - 1) / kRowsPerWord;
    const bool first_shared = at % kRowsPerWord != 0;
    const bool last_shared = (at + count) % kRowsPerWord != 0;
    for (std::size_t word = first_word; word <= last_word; ++word) {
        const auto from = static_cast<std::ptrdiff_t>(word * kRowsPerWord) - static_cast<std::ptrdiff_t>(at);
        const std::uint64_t bits = source_bits(source, count, from);
        if ((word == first_word && first_shared) || (word == last_word && last_shared)) {
            __atomic_fetch_or(&target[word], bits, __ATOMIC_RELAXED);
        } else {
            target[word] = bits;
        }
    }
}

template <typename Value>
ValueBuffer<Value> joined_values(std::size_t rows, std::vector<Column>& parts) {
    auto joined = vector_in_huge_pages<ValueBuffer<Value>>(rows);
    for (Column& part : parts) {
        const auto& values = std::get<ValueBuffer<Value>>(part.data());
        joined.insert(joined.end(), values.begin(), values.end());
        release_part(part);
    }
    return joined;
}

PackedStrings joined_texts(std::size_t rows, std::vector<Column>& parts) {
    std::size_t bytes = 0;
    for (const Column& part : parts) bytes += std::get<PackedStrings>(part.data()).byte_count();
    // Sized first, then written through a pointer: the shift of each
    // part's offsets is then a loop the compiler can vectorise.
    auto offsets = sized_for_overwrite<TextOffsets>(rows + 1);
    TextBytes text_bytes;
    text_bytes.reserve(bytes);
    offsets[0] = 0;
    std::int64_t* out = offsets.data() + 1;
    for (Column& part : parts) {
        const auto& texts = std::get<PackedStrings>(part.data());
        const auto shift = static_cast<std::int64_t>(text_bytes.size());
        text_bytes.insert(text_bytes.end(), texts.bytes_data(), texts.bytes_data() + texts.byte_count());
        const std::int64_t* part_offsets = texts.offsets_data();
        const std::size_t part_rows = texts.size();
        for (std::size_t row = 0; row < part_rows; ++row) out[row] = part_offsets[row + 1] + shift;
        out += part_rows;
        release_part(part);
    }
    if (rows == 0) return PackedStrings();
    return PackedStrings::from_layout(std::move(offsets), std::move(text_bytes));
}

// The part's text bytes at byte `byte_at`, their ends at row `row_at`.
void place_texts(TextOffsets& ends, TextBytes& bytes, std::size_t row_at,
                 std::size_t byte_at, const Column& part) {
    const auto& texts = std::get<PackedStrings>(part.data());
    if (texts.byte_count() != 0) std::memcpy(bytes.data() + byte_at, texts.bytes_data(), texts.byte_count());
    const std::int64_t* part_ends = texts.offsets_data();
    const auto shift = static_cast<std::int64_t>(byte_at);
    std::int64_t* out = ends.data() + row_at + 1;
    const std::size_t part_rows = texts.size();
    for (std::size_t row = 0; row < part_rows; ++row) out[row] = part_ends[row + 1] + shift;
}

constexpr std::size_t ROOM_PIECE_BYTES = std::size_t{2} << 20;

std::size_t pieces_of(std::size_t bytes) { return (bytes + ROOM_PIECE_BYTES - 1) / ROOM_PIECE_BYTES; }

// Maps every page that holds a byte of [data, data + bytes) writable, ahead
// of the writes.
void fault_in(const void* data, std::size_t bytes) {
#if defined(__linux__)
    constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14 on
    const PageSpan pages = pages_touching(data, bytes, system_page_bytes());
    if (!pages.empty()) madvise(pages.data(), pages.bytes(), kPopulateWrite);
#else
    (void)data;
    (void)bytes;
#endif
}

template <typename Vector>
void fault_in_piece(const Vector& room, std::size_t piece) {
    const std::size_t bytes = room.capacity() * sizeof(typename Vector::value_type);
    const std::size_t begin = piece * ROOM_PIECE_BYTES;
    if (begin < bytes) {
        fault_in(reinterpret_cast<const char*>(room.data()) + begin, std::min(ROOM_PIECE_BYTES, bytes - begin));
    }
}

}  // namespace

BitVector joined_bits(std::size_t rows, const std::vector<const BitVector*>& parts) {
    BitVector joined(rows, false);
    std::uint64_t* words = mask_words(joined);
    std::size_t at = 0;
    for (const BitVector* part : parts) {
        place_bits(words, at, mask_words(*part), part->size());
        at += part->size();
    }
    return joined;
}

TextColumnJoin::TextColumnJoin(std::string name, const std::vector<const Column*>& parts) : name_(std::move(name)) {
    std::size_t rows = 0;
    std::size_t bytes = 0;
    for (const Column* part : parts) {
        first_rows_.push_back(rows);
        first_bytes_.push_back(bytes);
        rows += part->size();
        bytes += std::get<PackedStrings>(part->data()).byte_count();
    }
    first_rows_.push_back(rows);
    first_bytes_.push_back(bytes);
    nulls_.assign(rows, false);
    if (rows == 0) return;
    reserve_in_huge_pages(text_ends_, rows + 1);
    reserve_in_huge_pages(text_bytes_, bytes);
}

std::size_t TextColumnJoin::room_pieces() const {
    return std::max(pieces_of(text_ends_.capacity() * sizeof(std::int64_t)), pieces_of(text_bytes_.capacity()));
}

void TextColumnJoin::fault_in_room_piece(std::size_t piece) const {
    fault_in_piece(text_ends_, piece);
    fault_in_piece(text_bytes_, piece);
}

void TextColumnJoin::size_room() {
    if (first_rows_.back() == 0) return;
    text_ends_.resize(first_rows_.back() + 1);
    text_bytes_.resize(first_bytes_.back());
}

void TextColumnJoin::copy_part(std::size_t index, Column& part) {
    const std::size_t row_at = first_rows_[index];
    place_bits(mask_words(nulls_), row_at, mask_words(part.null_mask()), part.size());
    if (!text_ends_.empty()) place_texts(text_ends_, text_bytes_, row_at, first_bytes_[index], part);
    release_part(part);
}

Column TextColumnJoin::finish() {
    PackedStrings texts =
        text_ends_.empty() ? PackedStrings() : PackedStrings::from_layout(std::move(text_ends_), std::move(text_bytes_));
    return Column(name_, DType::STRING, std::move(texts), std::move(nulls_));
}

Column join_column_parts(const std::string& name, DType dtype, std::vector<Column>& parts) {
    std::size_t rows = 0;
    std::vector<const BitVector*> masks;
    for (const Column& part : parts) {
        rows += part.size();
        masks.push_back(&part.null_mask());
    }
    // Masks first: the parts' storage goes as it is copied, masks with it.
    NullMask nulls = joined_bits(rows, masks);
    ColumnData data;
    switch (dtype) {
        case DType::INT64: data = joined_values<std::int64_t>(rows, parts); break;
        case DType::FLOAT64: data = joined_values<double>(rows, parts); break;
        case DType::STRING: data = joined_texts(rows, parts); break;
        case DType::BOOL: {
            std::vector<const BitVector*> values;
            for (const Column& part : parts) values.push_back(&std::get<BitVector>(part.data()));
            data = joined_bits(rows, values);
            for (Column& part : parts) release_part(part);
            break;
        }
        default: for (Column& part : parts) release_part(part); break;
    }
    return Column(name, dtype, std::move(data), std::move(nulls));
}

}  // namespace prelk
