#include "csv/value_rooms.h"

#include <cstring>
#include <utility>
#include <variant>

#include "core/huge_pages.h"
#include "csv/column_parts.h"

namespace prelk {

namespace {

// The bytes of a built INT64 or FLOAT64 column's values.
const void* value_bytes(const Column& column) {
    if (const auto* ints = std::get_if<Int64Values>(&column.data())) return ints->data();
    return std::get<Float64Values>(column.data()).data();
}

}  // namespace

ValueRooms::ValueRooms(std::size_t slot_count, const std::vector<std::size_t>& rows_per_block) {
    std::size_t rows = 0;
    for (const std::size_t block_rows : rows_per_block) {
        first_rows_.push_back(rows);
        rows += block_rows;
    }
    first_rows_.push_back(rows);
    rooms_.reserve(slot_count);
    for (std::size_t slot = 0; slot < slot_count; ++slot) rooms_.push_back(sized_for_overwrite<Int64Values>(rows));
}

void ValueRooms::lend_to(std::size_t block_index, Block& block) {
    block.room_rows = first_rows_[block_index + 1] - first_rows_[block_index];
    block.value_rooms.assign(rooms_.size(), nullptr);
    if (block.room_rows == 0) return;
    for (std::size_t slot = 0; slot < rooms_.size(); ++slot) {
        block.value_rooms[slot] = rooms_[slot].data() + first_rows_[block_index];
    }
}

Column ValueRooms::column(std::size_t slot, const std::string& name, DType dtype, std::vector<BlockColumn>& blocks) {
    Int64Values& room = rooms_[slot];
    std::int64_t* values = room.data();
    std::vector<const BitVector*> masks;
    std::size_t rows = 0;
    for (std::size_t block = 0; block < blocks.size(); ++block) {
        const BlockColumn& part = blocks[block];
        const std::size_t first = first_rows_[block];
        const std::size_t block_rows = part.built ? part.built->size() : part.nulls_in_room.size();
        if (block_rows > first_rows_[block + 1] - first) throw FileChanged{};
        if (part.built && block_rows != 0) {
            std::memcpy(values + first, value_bytes(*part.built), block_rows * sizeof(std::int64_t));
        }
        if (rows != first && block_rows != 0) {
            std::memmove(values + rows, values + first, block_rows * sizeof(std::int64_t));
        }
        masks.push_back(part.built ? &part.built->null_mask() : &part.nulls_in_room);
        rows += block_rows;
    }
    NullMask nulls = joined_bits(rows, masks);
    blocks.clear();
    room.cut_to(rows);
    ColumnData data;
    if (dtype == DType::FLOAT64) {
        data = Float64Values::take_room_of(std::move(room));
    } else {
        data = std::move(room);
    }
    return Column(name, dtype, std::move(data), std::move(nulls));
}

void ValueRooms::release(std::size_t slot) { rooms_[slot] = Int64Values(); }

}  // namespace prelk
