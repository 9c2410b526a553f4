#include "csv/block_read.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "csv/column_parts.h"
#include "csv/read_frame.h"
#include "csv/record_blocks.h"

namespace prelk {

namespace {

std::vector<ByteRange> plan_blocks(const CsvFile& file, const RecordLayout& layout, std::size_t block_size,
                                   const TaskRunner& run) {
    const std::size_t bytes = layout.data_end - layout.data_begin;
    std::vector<PieceQuotes> pieces((bytes + block_size - 1) / block_size);
    run(pieces.size(), [&](std::size_t piece) {
        const std::size_t begin = layout.data_begin + piece * block_size;
        pieces[piece] = scan_file_piece(file, begin, std::min(begin + block_size, layout.data_end));
    });
    return plan_record_ranges(layout.data_begin, layout.data_end, block_size, pieces);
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

// Memory is given back once per eighth of the parts (and at least 1 MiB):
// the peak stays within about an eighth of the result above it, for a few
// heap walks per read.
std::size_t given_back_step(const std::vector<std::vector<Column>>& parts) {
    std::size_t bytes = 0;
    for (const std::vector<Column>& block : parts) {
        for (const Column& column : block) bytes += column.memory_usage();
    }
    return std::max<std::size_t>(bytes / 8, std::size_t{1} << 20);
}

Frame read_in_blocks(const CsvConfig& config, const CsvFile& file, const RecordLayout& layout,
                     std::size_t block_size, const TaskRunner& run) {
    const ColumnSlots& slots = layout.slots;
    std::vector<Block> blocks;
    for (const ByteRange& range : plan_blocks(file, layout, block_size, run)) blocks.push_back(Block{range, 0, {}});
    run(blocks.size(), [&](std::size_t block) { read_block(config, file, slots, blocks[block]); });
    const std::vector<DType> types = joined_types(blocks, slots.count());
    std::vector<std::vector<Column>> parts(blocks.size());
    run(blocks.size(), [&](std::size_t block) {
        parts[block] = finish_block(config, file, slots, types, blocks[block]);
    });
    std::vector<Column> built(slots.count(), Column("", DType::NULL_TYPE));
    MemoryGivenBack given_back(given_back_step(parts));
    run(slots.count(), [&](std::size_t slot) {
        std::vector<Column> column_parts;
        column_parts.reserve(parts.size());
        for (std::vector<Column>& block_parts : parts) column_parts.push_back(std::move(block_parts[slot]));
        const Column& first = column_parts.front();
        built[slot] = join_column_parts(first.name(), first.dtype(), column_parts, given_back);
    });
    return Frame(slots.frame_columns(std::move(built)));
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
    try {
        CsvFile file(path);
        if (file.size_when_opened() <= block_size) return read_frame(config, path);
        const std::optional<RecordLayout> layout = read_record_layout(config, file);
        if (!layout) return read_frame(config, path);
        Frame frame = read_in_blocks(config, file, *layout, block_size, run);
        if (file.unchanged_since_opened()) return frame;
    } catch (const FileChanged&) {
    }
    return read_frame(config, path);
}

}  // namespace prelk
