#include "csv/record_blocks.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "csv/header.h"
#include "csv/record_scanner.h"

namespace prelk {

namespace {

// Rows read before a block estimates its row count from their bytes, as the
// serial read does for the whole file. Blocks are small, so they estimate
// early: growing step by step would leave their columns with up to twice
// the room they need.
constexpr std::size_t ROWS_BEFORE_ESTIMATE = 256;
constexpr std::size_t BLOCK_READ_BUFFER = std::size_t{256} << 10;

// Reads [range.begin, range.end) of the file, all of it or FileChanged.
ByteReader range_reader(const CsvFile& file, ByteRange range) {
    return [&file, range, next = range.begin](char* destination, std::size_t capacity) mutable {
        const std::size_t wanted = std::min(capacity, range.end - next);
        if (file.read_at(next, destination, wanted) != wanted) throw FileChanged{};
        next += wanted;
        return wanted;
    };
}

// A block starts after a byte-order mark, if any, so it never skips one.
// Its read buffer is smaller than the serial read's: there is one per
// thread at a time, and a refill costs little against a block's parse.
RecordScanner range_scanner(const CsvConfig& config, const CsvFile& file, ByteRange range) {
    const std::size_t buffer = std::min(range.end - range.begin, BLOCK_READ_BUFFER);
    return RecordScanner(range_reader(file, range), config.delimiter, buffer, false);
}

std::size_t estimate_rows(const ByteRange& range, std::size_t rows, std::size_t bytes_consumed) {
    if (bytes_consumed == 0) return 0;
    const double per_byte = static_cast<double>(rows) / static_cast<double>(bytes_consumed);
    return static_cast<std::size_t>(per_byte * static_cast<double>(range.end - range.begin) * 1.1) + 16;
}

// Calls keep(record) for each non-empty record of the range, at most
// `max_rows` of them. Like the serial read, a limited read also reads the
// record after the last one kept, so that one must be well formed too.
template <typename Keep>
void for_each_row(const CsvConfig& config, const CsvFile& file, ByteRange range,
                  std::optional<std::size_t> max_rows, const Keep& keep) {
    RecordScanner scanner = range_scanner(config, file, range);
    ScannedRecord record;
    std::size_t rows = 0;
    for (bool have_record = scanner.next(record); have_record; have_record = scanner.next(record)) {
        if (max_rows && rows >= *max_rows) break;
        if (record.empty) continue;
        keep(record, scanner);
        ++rows;
    }
}

// Builders that keep no texts, each starting at its slot's type (NULL_TYPE:
// nothing known yet).
std::vector<ColumnBuilder> builders_of(const std::vector<DType>& types) {
    std::vector<ColumnBuilder> builders;
    builders.reserve(types.size());
    for (const DType dtype : types) builders.emplace_back(false, dtype);
    return builders;
}

// Every kept field of the range's rows into `builders`, which make room for
// the whole range once a few rows tell its row size. Returns the rows.
std::size_t read_rows_into(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots,
                           ByteRange range, std::optional<std::size_t> max_rows,
                           std::vector<ColumnBuilder>& builders) {
    std::size_t rows = 0;
    for_each_row(config, file, range, max_rows, [&](const ScannedRecord& record, const RecordScanner& scanner) {
        keep_record(slots, record, builders);
        if (++rows == ROWS_BEFORE_ESTIMATE) {
            const std::size_t expected = estimate_rows(range, rows, scanner.bytes_consumed());
            for (ColumnBuilder& builder : builders) builder.expect_rows(expected);
        }
    });
    return rows;
}

// Points the slot's builder at the block's room for its values, if any.
void give_room(Block& block, std::size_t slot) {
    if (slot < block.value_rooms.size() && block.value_rooms[slot] != nullptr) {
        block.builders[slot].write_values_into(block.value_rooms[slot], block.room_rows);
    }
    if (slot < block.text_byte_rooms.size() && block.text_byte_rooms[slot] != nullptr) {
        block.builders[slot].write_texts_into(block.text_offset_rooms[slot], block.room_rows + 1,
                                              block.text_byte_rooms[slot], block.text_room_bytes);
    }
}

std::vector<Column> build_columns(const ColumnSlots& slots, std::vector<ColumnBuilder>& builders) {
    std::vector<Column> columns;
    columns.reserve(slots.count());
    for (std::size_t slot = 0; slot < slots.count(); ++slot) {
        columns.push_back(builders[slot].build(slots.names[slots.positions[slot]]));
    }
    builders.clear();
    return columns;
}

// Reads the block again for the slots marked in `again`, each into a
// builder made with its type.
void read_block_again(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots,
                      const std::vector<DType>& types, const BitVector& again, Block& block) {
    std::vector<std::size_t> chosen;
    for (std::size_t slot = 0; slot < slots.count(); ++slot) {
        if (!again[slot]) continue;
        chosen.push_back(slot);
        block.builders[slot] = ColumnBuilder(false, types[slot]);
        give_room(block, slot);
        block.builders[slot].expect_rows(block.rows);
    }
    for_each_row(config, file, block.range, block.rows, [&](const ScannedRecord& record, const RecordScanner&) {
        const std::size_t field_count = record.field_count();
        for (const std::size_t slot : chosen) {
            const std::size_t position = slots.positions[slot];
            block.builders[slot].append(position < field_count ? record.field(position) : std::string_view());
        }
    });
    for (const std::size_t slot : chosen) {
        const ColumnBuilder& builder = block.builders[slot];
        if (builder.rows() != block.rows || builder.dtype() != types[slot]) throw FileChanged{};
    }
}

}  // namespace

std::optional<RecordLayout> read_record_layout(const CsvConfig& config, CsvFile& file) {
    RecordLayout layout;
    layout.data_end = file.size_when_opened();
    if (layout.data_end == 0) return std::nullopt;
    RecordScanner scanner(file, config.delimiter);
    ScannedRecord record;
    std::vector<std::string> names;
    if (config.has_header) {
        if (!scanner.next(record)) return std::nullopt;
        names = header_names(config, record.fields());
        layout.data_begin = scanner.bytes_consumed();
    } else {
        layout.data_begin = scanner.bytes_consumed();  // past a byte-order mark
        bool found = false;
        while (!found && scanner.next(record)) found = !record.empty;
        if (!found) return std::nullopt;
        names = generated_names(record.field_count());
        validate_header(names);
    }
    layout.slots.choose(std::move(names), config);
    if (layout.slots.missing_column || layout.data_begin >= layout.data_end) return std::nullopt;
    return layout;
}

PieceQuotes scan_file_piece(const CsvFile& file, std::size_t begin, std::size_t end) {
    // A small buffer, used again and again: it stays in the cache, and costs
    // no fresh pages however large the piece.
    constexpr std::size_t PART_BYTES = std::size_t{64} << 10;
    const std::unique_ptr<char[]> part(new char[PART_BYTES]);
    PieceQuotesScan scan;
    for (std::size_t at = begin; at < end; at += PART_BYTES) {
        const std::size_t wanted = std::min(PART_BYTES, end - at);
        if (file.read_at(at, part.get(), wanted) != wanted) throw FileChanged{};
        scan.add(part.get(), wanted);
    }
    return scan.result();
}

void read_block(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots, Block& block,
                std::optional<std::size_t> max_rows) {
    block.builders = builders_of(std::vector<DType>(slots.count(), DType::NULL_TYPE));
    for (std::size_t slot = 0; slot < slots.count(); ++slot) give_room(block, slot);
    block.rows = read_rows_into(config, file, slots, block.range, max_rows, block.builders);
}

std::vector<DType> block_types(const Block& block) {
    std::vector<DType> types;
    types.reserve(block.builders.size());
    for (const ColumnBuilder& builder : block.builders) types.push_back(builder.dtype());
    return types;
}

std::vector<BlockColumn> finish_block(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots,
                                      const std::vector<DType>& types, Block& block) {
    BitVector again(slots.count(), false);
    bool any_again = false;
    for (std::size_t slot = 0; slot < slots.count(); ++slot) {
        again[slot] = !block.builders[slot].widen_to(types[slot]);
        any_again = any_again || again[slot];
    }
    if (any_again) read_block_again(config, file, slots, types, again, block);
    std::vector<BlockColumn> columns(slots.count());
    for (std::size_t slot = 0; slot < slots.count(); ++slot) {
        std::optional<NullMask> nulls = block.builders[slot].finish_in_room();
        if (nulls) {
            columns[slot].nulls_in_room = std::move(*nulls);
        } else {
            columns[slot].built.emplace(block.builders[slot].build(slots.names[slots.positions[slot]]));
        }
    }
    block.builders.clear();
    return columns;
}

std::vector<Column> read_block_as(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots,
                                  const std::vector<DType>& types, ByteRange range,
                                  std::optional<std::size_t> max_rows) {
    std::vector<ColumnBuilder> builders = builders_of(types);
    read_rows_into(config, file, slots, range, max_rows, builders);
    for (std::size_t slot = 0; slot < slots.count(); ++slot) {
        if (builders[slot].dtype() != types[slot]) throw FileChanged{};
    }
    return build_columns(slots, builders);
}

}  // namespace prelk
