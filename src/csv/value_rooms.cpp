#include "csv/value_rooms.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>
#include <variant>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/huge_pages.h"
#include "core/page_ranges.h"
#include "csv/column_parts.h"

namespace prelk {

namespace {

// Room for texts is as large as the file for each column, so only files of
// a few columns get it (their texts are where the bytes are).
constexpr std::size_t MOST_TEXT_ROOMS = 64;

// Asks for ordinary pages under [data, data + bytes): a block writes only
// the first part of its slice of a text room (the column's share of its
// bytes), and a huge page there would be zeroed whole, 2 MiB per block and
// column however short the texts. Texts that fill at least this share of
// their blocks keep huge pages: zeroing a page at most twice the size
// they fill still costs less than faulting in small ones.
constexpr double DENSE_TEXTS = 0.35;

void advise_small_pages(const void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_NOHUGEPAGE)
    const PageSpan pages = whole_pages_inside(data, bytes, system_page_bytes());
    if (data != nullptr && !pages.empty()) madvise(pages.data(), pages.bytes(), MADV_NOHUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// The bytes of a built INT64 or FLOAT64 column's values.
const void* value_bytes(const Column& column) {
    if (const auto* ints = std::get_if<Int64Values>(&column.data())) return ints->data();
    return std::get<Float64Values>(column.data()).data();
}

// Keeps the first `count` values of a room; gives the rest back only when
// it is far more than they need, as the serial read does with its
// estimate: a small room would otherwise be copied to fit.
template <typename Values>
void keep_first(Values& room, std::size_t count) {
    if (room.capacity() - count > count / 4 + 4096) {
        room.cut_to(count);
    } else {
        room.resize(count);
    }
}

std::size_t rows_of(const BlockColumn& part) {
    return part.built ? part.built->size() : part.nulls_in_room.size();
}

}  // namespace

ValueRooms::ValueRooms(const ColumnSamples& samples, const std::vector<std::size_t>& rows_per_block,
                       const std::vector<ByteRange>& ranges) {
    const std::vector<DType>& likely_types = samples.types;
    const std::size_t slot_count = likely_types.size();
    std::size_t rows = 0;
    std::size_t bytes = 0;
    for (std::size_t block = 0; block < rows_per_block.size(); ++block) {
        first_rows_.push_back(rows);
        first_bytes_.push_back(bytes);
        rows += rows_per_block[block];
        bytes += ranges[block].end - ranges[block].begin;
    }
    first_rows_.push_back(rows);
    first_bytes_.push_back(bytes);
    // Only the room a column will likely fill: room left unwritten costs no
    // memory, but may take a freed buffer that still holds pages.
    rooms_.resize(slot_count);
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        if (likely_types[slot] != DType::STRING && likely_types[slot] != DType::BOOL) {
            rooms_[slot] = sized_for_overwrite<Int64Values>(rows);
        }
    }
    // Texts have rooms of their own: a block may write numbers while
    // another writes texts for the same column. A block's text offsets
    // start with a 0 of their own: one slot more each.
    offset_rooms_.resize(slot_count);
    text_rooms_.resize(slot_count);
    if (slot_count > MOST_TEXT_ROOMS) return;
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        if (likely_types[slot] != DType::STRING) continue;
        try {
            text_rooms_[slot].resize_for_overwrite(bytes);
            if (samples.text_shares[slot] < DENSE_TEXTS) advise_small_pages(text_rooms_[slot].data(), bytes);
            offset_rooms_[slot] = sized_for_overwrite<TextOffsets>(rows + rows_per_block.size());
        } catch (const std::bad_alloc&) {
            text_rooms_[slot] = TextBytes();
        } catch (const std::length_error&) {
            text_rooms_[slot] = TextBytes();
        }
    }
}

void ValueRooms::lend_to(std::size_t block_index, Block& block) {
    const std::size_t first = first_rows_[block_index];
    block.room_rows = first_rows_[block_index + 1] - first;
    block.text_room_bytes = first_bytes_[block_index + 1] - first_bytes_[block_index];
    block.value_rooms.assign(rooms_.size(), nullptr);
    block.text_offset_rooms.assign(rooms_.size(), nullptr);
    block.text_byte_rooms.assign(rooms_.size(), nullptr);
    for (std::size_t slot = 0; slot < rooms_.size(); ++slot) {
        if (!rooms_[slot].empty()) block.value_rooms[slot] = rooms_[slot].data() + first;
        if (text_rooms_[slot].empty()) continue;
        block.text_offset_rooms[slot] = offset_rooms_[slot].data() + first + block_index;
        block.text_byte_rooms[slot] = text_rooms_[slot].data() + first_bytes_[block_index];
    }
}

Int64Values ValueRooms::numbers(std::size_t slot, std::vector<BlockColumn>& blocks, std::size_t& rows) {
    Int64Values& room = rooms_[slot];
    if (room.empty()) throw std::logic_error("CSV number column has no room");
    std::int64_t* values = room.data();
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const BlockColumn& part = blocks[block];
        const std::size_t first = first_rows_[block];
        const std::size_t block_rows = rows_of(part);
        if (block_rows > first_rows_[block + 1] - first) throw FileChanged{};
        if (part.built && block_rows != 0) {
            std::memcpy(values + first, value_bytes(*part.built), block_rows * sizeof(std::int64_t));
        }
        if (rows != first && block_rows != 0) {
            std::memmove(values + rows, values + first, block_rows * sizeof(std::int64_t));
        }
        rows += block_rows;
    }
    keep_first(room, rows);
    return std::move(room);
}

PackedStrings ValueRooms::texts(std::size_t slot, std::vector<BlockColumn>& blocks, std::size_t& rows) {
    if (text_rooms_[slot].empty()) throw std::logic_error("CSV text column has no room");
    std::int64_t* offsets = offset_rooms_[slot].data();
    char* bytes = text_rooms_[slot].data();
    std::size_t byte_count = 0;
    offsets[0] = 0;
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const BlockColumn& part = blocks[block];
        const std::size_t block_rows = rows_of(part);
        if (block_rows == 0) continue;
        if (block_rows > first_rows_[block + 1] - first_rows_[block]) throw FileChanged{};
        std::int64_t* ends = offsets + first_rows_[block] + block;  // a 0, then each row's end
        char* block_bytes = bytes + first_bytes_[block];
        if (part.built) {
            const auto& built = std::get<PackedStrings>(part.built->data());
            if (built.byte_count() > first_bytes_[block + 1] - first_bytes_[block]) throw FileChanged{};
            if (built.byte_count() != 0) std::memcpy(block_bytes, built.bytes_data(), built.byte_count());
            std::memcpy(ends, built.offsets_data(), (block_rows + 1) * sizeof(std::int64_t));
        }
        const auto block_bytes_used = static_cast<std::size_t>(ends[block_rows]);
        if (block_bytes != bytes + byte_count && block_bytes_used != 0) {
            std::memmove(bytes + byte_count, block_bytes, block_bytes_used);
        }
        // Each end moves to its row's slot (never above where it is read)
        // and past the bytes of the blocks before.
        const auto shift = static_cast<std::int64_t>(byte_count);
        std::int64_t* out = offsets + rows + 1;
        for (std::size_t row = 1; row <= block_rows; ++row) out[row - 1] = ends[row] + shift;
        rows += block_rows;
        byte_count += block_bytes_used;
    }
    if (rows == 0) return PackedStrings();
    keep_first(offset_rooms_[slot], rows + 1);
    keep_first(text_rooms_[slot], byte_count);
    return PackedStrings::from_layout(std::move(offset_rooms_[slot]), std::move(text_rooms_[slot]));
}

Column ValueRooms::column(std::size_t slot, const std::string& name, DType dtype, std::vector<BlockColumn>& blocks) {
    std::vector<const BitVector*> masks;
    for (const BlockColumn& part : blocks) masks.push_back(part.built ? &part.built->null_mask() : &part.nulls_in_room);
    std::size_t rows = 0;
    ColumnData data;
    if (dtype == DType::STRING) {
        data = texts(slot, blocks, rows);
    } else if (dtype == DType::FLOAT64) {
        data = Float64Values::take_room_of(numbers(slot, blocks, rows));
    } else {
        data = numbers(slot, blocks, rows);
    }
    NullMask nulls = joined_bits(rows, masks);
    blocks.clear();
    release(slot);
    return Column(name, dtype, std::move(data), std::move(nulls));
}

void ValueRooms::release(std::size_t slot) {
    rooms_[slot] = Int64Values();
    offset_rooms_[slot] = TextOffsets();
    text_rooms_[slot] = TextBytes();
}

}  // namespace prelk
