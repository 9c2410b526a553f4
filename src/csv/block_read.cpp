#include "csv/block_read.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "csv/column_parts.h"
#include "csv/read_frame.h"
#include "csv/record_blocks.h"
#include "csv/value_rooms.h"

namespace prelk {

namespace {

RecordRanges plan_blocks(const CsvFile& file, const RecordLayout& layout, std::size_t block_size,
                         const TaskRunner& run) {
    const std::size_t bytes = layout.data_end - layout.data_begin;
    std::vector<PieceQuotes> pieces((bytes + block_size - 1) / block_size);
    run(pieces.size(), [&](std::size_t piece) {
        const std::size_t begin = layout.data_begin + piece * block_size;
        pieces[piece] = scan_file_piece(file, begin, std::min(begin + block_size, layout.data_end));
    });
    return plan_record_ranges_counted(layout.data_begin, layout.data_end, block_size, pieces);
}

// The records a block can hold: one per line feed, and the last block's
// last record may end without one.
std::vector<std::size_t> rows_per_block(const RecordRanges& planned) {
    std::vector<std::size_t> rows = planned.line_feeds;
    if (!rows.empty()) ++rows.back();
    return rows;
}

// Each column's type in the first rows of the first block, to give each
// column the room it will likely fill, and its share of the bytes there
// (texts only); NULL_TYPE throughout when they cannot be read (the
// blocks' own read reports why).
ColumnSamples sample_columns(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots,
                             ByteRange first, std::size_t first_line_feeds) {
    constexpr std::size_t SAMPLE_ROWS = 200;
    ColumnSamples samples;
    samples.types.assign(slots.count(), DType::NULL_TYPE);
    samples.text_shares.assign(slots.count(), 0.0);
    Block sample;
    sample.range = first;
    try {
        read_block(config, file, slots, sample, SAMPLE_ROWS);
    } catch (const std::runtime_error&) {
        return samples;
    }
    samples.types = block_types(sample);
    if (sample.rows == 0 || first_line_feeds == 0) return samples;
    const double record_bytes = static_cast<double>(first.end - first.begin) / static_cast<double>(first_line_feeds);
    for (std::size_t slot = 0; slot < slots.count(); ++slot) {
        // A column that turned STRING after numbers lacks their texts.
        if (samples.types[slot] != DType::STRING || sample.builders[slot].rows_without_text() != 0) continue;
        const Column texts = sample.builders[slot].build({});
        const double bytes_per_row = static_cast<double>(std::get<PackedStrings>(texts.data()).byte_count()) /
                                     static_cast<double>(sample.rows);
        samples.text_shares[slot] = bytes_per_row / record_bytes;
    }
    return samples;
}

// The type of each column over all blocks: the serial read's, since its
// join of the rows' types can be taken in any grouping and order.
std::vector<DType> joined_types(const std::vector<Block>& blocks, std::size_t slot_count) {
    std::vector<DType> types(slot_count, DType::NULL_TYPE);
    for (const Block& block : blocks) {
        const std::vector<DType> own = block_types(block);
        for (std::size_t slot = 0; slot < slot_count; ++slot) types[slot] = merge_dtypes(types[slot], own[slot]);
    }
    return types;
}

// The blocks' columns of each slot, in block order.
using SlotParts = std::vector<std::vector<BlockColumn>>;

SlotParts parts_by_slot(std::vector<std::vector<BlockColumn>>& by_block, std::size_t slot_count) {
    SlotParts by_slot(slot_count);
    for (std::vector<BlockColumn>& block_columns : by_block) {
        for (std::size_t slot = 0; slot < slot_count; ++slot) by_slot[slot].push_back(std::move(block_columns[slot]));
        block_columns.clear();
    }
    return by_slot;
}

bool any_in_room(const std::vector<BlockColumn>& parts) {
    for (const BlockColumn& part : parts) {
        if (!part.built) return true;
    }
    return false;
}

std::vector<Column> built_parts(std::vector<BlockColumn>& parts) {
    std::vector<Column> columns;
    columns.reserve(parts.size());
    for (BlockColumn& part : parts) columns.push_back(std::move(*part.built));
    parts.clear();
    return columns;
}

std::size_t part_bytes(const std::vector<BlockColumn>& parts) {
    std::size_t bytes = 0;
    for (const BlockColumn& part : parts) bytes += part.built ? part.built->memory_usage() : 0;
    return bytes;
}

// One column per slot from the blocks' columns, all threads at work. A
// column of numbers was written in place, in its room: it only takes its
// null flags (and, after blank lines or quoted line breaks, moves blocks'
// values down). Another column of values is joined by one task: its room
// is mapped in huge pages, so writing it once is cheap. A text column's
// bytes are mapped in ordinary pages, which costs about as much as copying
// them, and one text column often holds most of a file: its room is
// faulted in by many tasks, and each part copied by a task of its own.
// Parts are freed as they are copied, columns in order.
std::vector<Column> join_parts(SlotParts& parts, const std::vector<DType>& types, const ColumnSlots& slots,
                               ValueRooms& rooms, const TaskRunner& run) {
    const std::size_t slot_count = parts.size();
    std::vector<std::optional<Column>> built(slot_count);
    std::vector<std::optional<TextColumnJoin>> text_joins(slot_count);
    std::vector<std::size_t> text_slots;
    std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (slot, room piece or none)
    constexpr std::size_t WHOLE = static_cast<std::size_t>(-1);
    std::vector<bool> in_room(slot_count, false);
    std::vector<std::size_t> bytes(slot_count, 0);
    std::size_t all_bytes = 0;
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        in_room[slot] = any_in_room(parts[slot]);
        if (!in_room[slot]) rooms.release(slot);
        bytes[slot] = part_bytes(parts[slot]);
        all_bytes += bytes[slot];
    }
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        // Only a column well above the others' size would be the last to end.
        if (in_room[slot] || types[slot] != DType::STRING || bytes[slot] * slot_count <= 2 * all_bytes) {
            tasks.emplace_back(slot, WHOLE);
            continue;
        }
        std::vector<const Column*> measured;
        for (const BlockColumn& part : parts[slot]) measured.push_back(&*part.built);
        text_joins[slot].emplace(slots.names[slots.positions[slot]], measured);
        text_slots.push_back(slot);
        for (std::size_t piece = 0; piece < text_joins[slot]->room_pieces(); ++piece) tasks.emplace_back(slot, piece);
    }
    run(tasks.size(), [&](std::size_t task) {
        const auto [slot, piece] = tasks[task];
        if (piece != WHOLE) return text_joins[slot]->fault_in_room_piece(piece);
        const std::string& name = slots.names[slots.positions[slot]];
        if (in_room[slot]) {
            built[slot].emplace(rooms.column(slot, name, types[slot], parts[slot]));
            return;
        }
        std::vector<Column> column_parts = built_parts(parts[slot]);
        const Column& first = column_parts.front();
        built[slot].emplace(join_column_parts(first.name(), first.dtype(), column_parts));
    });
    run(text_slots.size(), [&](std::size_t text) { text_joins[text_slots[text]]->size_room(); });
    const std::size_t block_count = text_slots.empty() ? 0 : parts[text_slots.front()].size();
    run(text_slots.size() * block_count, [&](std::size_t task) {
        const std::size_t slot = text_slots[task / block_count];
        const std::size_t block = task % block_count;
        text_joins[slot]->copy_part(block, *parts[slot][block].built);
    });
    for (const std::size_t slot : text_slots) built[slot].emplace(text_joins[slot]->finish());
    std::vector<Column> columns;
    columns.reserve(slot_count);
    for (std::optional<Column>& column : built) columns.push_back(std::move(*column));
    return columns;
}

// Nothing when the records make a single block: there is nothing to share.
std::optional<Frame> read_in_blocks(const CsvConfig& config, const CsvFile& file, const RecordLayout& layout,
                                    std::size_t block_size, const TaskRunner& run) {
    const ColumnSlots& slots = layout.slots;
    const RecordRanges planned = plan_blocks(file, layout, block_size, run);
    if (planned.ranges.size() < 2) return std::nullopt;
    ValueRooms rooms(sample_columns(config, file, slots, planned.ranges.front(), planned.line_feeds.front()),
                     rows_per_block(planned), planned.ranges);
    std::vector<Block> blocks;
    for (const ByteRange& range : planned.ranges) {
        blocks.emplace_back().range = range;
        rooms.lend_to(blocks.size() - 1, blocks.back());
    }
    run(blocks.size(), [&](std::size_t block) { read_block(config, file, slots, blocks[block]); });
    const std::vector<DType> types = joined_types(blocks, slots.count());
    std::vector<std::vector<BlockColumn>> parts(blocks.size());
    run(blocks.size(), [&](std::size_t block) {
        parts[block] = finish_block(config, file, slots, types, blocks[block]);
    });
    blocks.clear();
    SlotParts by_slot = parts_by_slot(parts, slots.count());
    return Frame(slots.frame_columns(join_parts(by_slot, types, slots, rooms, run)));
}

// The frame read in blocks; nothing when the file must be read serially:
// it has no data record or misses a `usecols` name, its records make one
// block, or it changed.
std::optional<Frame> try_read_in_blocks(const CsvConfig& config, CsvFile& file, std::size_t block_size,
                                        const TaskRunner& run) {
    try {
        const std::optional<RecordLayout> layout = read_record_layout(config, file);
        if (!layout) return std::nullopt;
        std::optional<Frame> frame = read_in_blocks(config, file, *layout, block_size, run);
        if (frame && file.unchanged_since_opened()) return frame;
    } catch (const FileChanged&) {
    }
    return std::nullopt;
}

bool is_regular_file(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

void run_tasks_in_order(std::size_t count, const std::function<void(std::size_t)>& task) {
    for (std::size_t index = 0; index < count; ++index) task(index);
}

Frame read_frame_in_blocks(const CsvConfig& config, const std::string& path,
                           const BlockReadOptions& options, const TaskRunner& run) {
    const std::size_t block_size = std::max<std::size_t>(options.block_size, 1);
    if (config.nrows || !is_regular_file(path)) return read_frame(config, path);
    {
        CsvFile file(path);
        if (file.size_when_opened() > block_size) {
            std::optional<Frame> frame = try_read_in_blocks(config, file, block_size, run);
            if (frame) return std::move(*frame);
        }
    }
    return read_frame(config, path);
}

Frame read_frame_in_blocks(const CsvConfig& config, CsvFile& file, const BlockReadOptions& options,
                           const TaskRunner& run) {
    const std::size_t block_size = std::max<std::size_t>(options.block_size, 1);
    if (config.nrows || file.size_when_opened() <= block_size) return read_frame(config, file);
    std::optional<Frame> frame = try_read_in_blocks(config, file, block_size, run);
    if (frame) return std::move(*frame);
    file.rewind();
    return read_frame(config, file);
}

}  // namespace prelk
