#include "csv/block_read.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "csv/column_builder.h"
#include "csv/column_parts.h"
#include "csv/column_slots.h"
#include "csv/csv_file.h"
#include "csv/header.h"
#include "csv/read_frame.h"
#include "csv/record_ends.h"
#include "csv/record_scanner.h"

namespace prelk {

namespace {

// Thrown by a task that finds the file other than planned (shorter, or with
// other texts): the read then starts over, serially.
struct FileChanged {};

// Rows read before a block estimates its row count from their bytes, as the
// serial read does for the whole file.
constexpr std::size_t ROWS_BEFORE_ESTIMATE = 4096;

// Where the data records are and which of their fields are kept.
struct RecordLayout {
    ColumnSlots slots;
    std::size_t data_begin = 0;
    std::size_t data_end = 0;
};

// Reads the header (or, without one, the first record's field count) the
// way the serial read does, so its errors come first and read the same.
// False when there is nothing to read in blocks.
bool read_layout(const CsvConfig& config, CsvFile& file, RecordLayout& layout) {
    RecordScanner scanner(file, config.delimiter);
    ScannedRecord record;
    std::vector<std::string> names;
    if (config.has_header) {
        if (!scanner.next(record)) return false;
        names = header_names(config, record.fields());
        layout.data_begin = scanner.bytes_consumed();
    } else {
        layout.data_begin = scanner.bytes_consumed();  // past a byte-order mark
        bool found = false;
        while (!found && scanner.next(record)) found = !record.empty;
        if (!found) return false;
        names = generated_names(record.field_count());
        validate_header(names);
    }
    layout.data_end = file.size_when_opened();
    layout.slots.choose(std::move(names), config);
    return !layout.slots.missing_column && layout.data_begin < layout.data_end;
}

// Reads [range.begin, range.end) of the file, all of it or FileChanged.
ByteReader range_reader(const CsvFile& file, ByteRange range) {
    return [&file, range, next = range.begin](char* destination, std::size_t capacity) mutable {
        const std::size_t wanted = std::min(capacity, range.end - next);
        if (file.read_at(next, destination, wanted) != wanted) throw FileChanged{};
        next += wanted;
        return wanted;
    };
}

RecordScanner range_scanner(const CsvConfig& config, const CsvFile& file, ByteRange range) {
    const std::size_t buffer = std::min(range.end - range.begin, RecordScanner::BLOCK_SIZE);
    return RecordScanner(range_reader(file, range), config.delimiter, buffer, false);
}

PieceQuotes scan_piece(const CsvFile& file, std::size_t begin, std::size_t end) {
    std::vector<char> bytes(end - begin);
    if (file.read_at(begin, bytes.data(), bytes.size()) != bytes.size()) throw FileChanged{};
    return scan_piece_quotes(bytes.data(), bytes.size());
}

// One block's columns while they are made.
struct Block {
    ByteRange range;
    std::size_t rows = 0;
    std::vector<ColumnBuilder> builders;
    std::vector<Column> columns;  // one per slot once built
};

std::size_t estimate_rows(const ByteRange& range, std::size_t rows, std::size_t bytes_consumed) {
    if (bytes_consumed == 0) return 0;
    const double per_byte = static_cast<double>(rows) / static_cast<double>(bytes_consumed);
    return static_cast<std::size_t>(per_byte * static_cast<double>(range.end - range.begin) * 1.1) + 16;
}

// The first pass: every kept field of the block into builders that type
// the columns from this block's rows alone.
void read_block(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots, Block& block) {
    block.builders.clear();
    block.builders.reserve(slots.count());
    for (std::size_t slot = 0; slot < slots.count(); ++slot) block.builders.emplace_back(false);
    RecordScanner scanner = range_scanner(config, file, block.range);
    ScannedRecord record;
    while (scanner.next(record)) {
        if (record.empty) continue;
        keep_record(slots, record, block.builders);
        if (++block.rows == ROWS_BEFORE_ESTIMATE) {
            const std::size_t rows = estimate_rows(block.range, block.rows, scanner.bytes_consumed());
            for (ColumnBuilder& builder : block.builders) builder.expect_rows(rows);
        }
    }
}

// Reads the block again for the slots marked in `again`, with each column's
// type known from the start.
void read_block_again(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots,
                      const std::vector<DType>& types, const std::vector<bool>& again, Block& block) {
    std::vector<std::size_t> chosen;
    for (std::size_t slot = 0; slot < slots.count(); ++slot) {
        if (!again[slot]) continue;
        chosen.push_back(slot);
        block.builders[slot] = ColumnBuilder(false, types[slot]);
        block.builders[slot].expect_rows(block.rows);
    }
    RecordScanner scanner = range_scanner(config, file, block.range);
    ScannedRecord record;
    while (scanner.next(record)) {
        if (record.empty) continue;
        const std::size_t field_count = record.field_count();
        for (const std::size_t slot : chosen) {
            const std::size_t position = slots.positions[slot];
            block.builders[slot].append(position < field_count ? record.field(position) : std::string_view());
        }
    }
    for (const std::size_t slot : chosen) {
        const ColumnBuilder& builder = block.builders[slot];
        if (builder.rows() != block.rows || builder.dtype() != types[slot]) throw FileChanged{};
    }
}

// Brings every column of the block to the file's type, then builds them.
void finish_block(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots,
                  const std::vector<DType>& types, Block& block) {
    std::vector<bool> again(slots.count(), false);
    bool any_again = false;
    for (std::size_t slot = 0; slot < slots.count(); ++slot) {
        again[slot] = !block.builders[slot].widen_to(types[slot]);
        any_again = any_again || again[slot];
    }
    if (any_again) read_block_again(config, file, slots, types, again, block);
    block.columns.reserve(slots.count());
    for (std::size_t slot = 0; slot < slots.count(); ++slot) {
        block.columns.push_back(block.builders[slot].build(slots.names[slots.positions[slot]]));
    }
    block.builders.clear();
}

std::vector<ByteRange> plan_blocks(const CsvFile& file, const RecordLayout& layout, std::size_t block_size,
                                   const TaskRunner& run) {
    const std::size_t bytes = layout.data_end - layout.data_begin;
    std::vector<PieceQuotes> pieces((bytes + block_size - 1) / block_size);
    run(pieces.size(), [&](std::size_t piece) {
        const std::size_t begin = layout.data_begin + piece * block_size;
        pieces[piece] = scan_piece(file, begin, std::min(begin + block_size, layout.data_end));
    });
    return plan_record_ranges(layout.data_begin, layout.data_end, block_size, pieces);
}

// The type of each column over all blocks: the serial read's, since its
// join of the rows' types can be taken in any grouping and order.
std::vector<DType> joined_types(const std::vector<Block>& blocks, std::size_t slot_count) {
    std::vector<DType> types(slot_count, DType::NULL_TYPE);
    for (const Block& block : blocks) {
        for (std::size_t slot = 0; slot < slot_count; ++slot) {
            types[slot] = merge_dtypes(types[slot], block.builders[slot].dtype());
        }
    }
    return types;
}

Frame read_in_blocks(const CsvConfig& config, CsvFile& file, const RecordLayout& layout,
                     std::size_t block_size, const TaskRunner& run) {
    const ColumnSlots& slots = layout.slots;
    std::vector<Block> blocks;
    for (const ByteRange& range : plan_blocks(file, layout, block_size, run)) {
        blocks.push_back(Block{range, 0, {}, {}});
    }
    run(blocks.size(), [&](std::size_t block) { read_block(config, file, slots, blocks[block]); });
    const std::vector<DType> types = joined_types(blocks, slots.count());
    run(blocks.size(), [&](std::size_t block) { finish_block(config, file, slots, types, blocks[block]); });
    std::vector<Column> built(slots.count(), Column("", DType::NULL_TYPE));
    run(slots.count(), [&](std::size_t slot) {
        std::vector<Column> parts;
        parts.reserve(blocks.size());
        for (Block& block : blocks) parts.push_back(std::move(block.columns[slot]));
        const Column& first = parts.front();
        built[slot] = join_column_parts(first.name(), first.dtype(), parts);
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
        RecordLayout layout;
        if (file.size_when_opened() <= block_size || !read_layout(config, file, layout)) {
            return read_frame(config, path);
        }
        Frame frame = read_in_blocks(config, file, layout, block_size, run);
        if (file.unchanged_since_opened()) return frame;
    } catch (const FileChanged&) {
    }
    return read_frame(config, path);
}

}  // namespace prelk
