// The steps of reading a file in blocks of whole records, each on its own so
// that they can run anywhere: on threads of this process (block_read.h) or
// on the machines of a cluster, each opening the file itself.
//
// 1. read_record_layout: the header (or the first record's width), where
//    the data records start and which fields are kept. On one machine.
// 2. scan_file_piece: what a piece of the file says about record ends
//    (record_ends.h). Any piece, anywhere.
// 3. plan_record_ranges (record_ends.h): exact blocks from the pieces.
// 4. read_block: a block's rows into builders that type each column from
//    this block alone; their types join (merge_dtypes) in any order to the
//    serial read's.
// 5. finish_block / read_block_as: the block's columns in the joined types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/column.h"
#include "csv/column_builder.h"
#include "csv/column_slots.h"
#include "csv/csv_config.h"
#include "csv/csv_file.h"
#include "csv/record_ends.h"

namespace prelk {

// Thrown when the file no longer gives the bytes a plan was made from
// (shorter, or other texts than a first pass saw).
struct FileChanged {};

// Where the data records are and which of their fields are kept.
struct RecordLayout {
    ColumnSlots slots;
    std::size_t data_begin = 0;  // the first data record
    std::size_t data_end = 0;    // the file's size
};

// Reads the header (or, without one, the first non-empty record's width)
// the way the serial read does, so its errors come first and read the same.
// Nothing (and no error) when the file cannot be read in blocks: it is not a
// regular file of known size, it has no data record, or a `usecols` name is
// missing (the serial read reports that only after the data).
std::optional<RecordLayout> read_record_layout(const CsvConfig& config, CsvFile& file);

// What [begin, end) of the file says about record ends.
PieceQuotes scan_file_piece(const CsvFile& file, std::size_t begin, std::size_t end);

// One block's columns while they are made.
struct Block {
    ByteRange range;
    std::size_t rows = 0;
    std::vector<ColumnBuilder> builders;  // one per slot
    // Optional: per slot, where its INT64 or FLOAT64 values are written in
    // place (nullptr: into the block's own column), room for `room_rows`
    // rows, at least the block's records (its line feeds, plus one).
    std::vector<std::int64_t*> value_rooms;
    std::size_t room_rows = 0;
    // The same for texts of STRING columns: room_rows + 1 offsets and
    // `text_room_bytes` bytes (nullptr: none).
    std::vector<std::int64_t*> text_offset_rooms;
    std::vector<char*> text_byte_rooms;
    std::size_t text_room_bytes = 0;
};

// One block's column in the joined type: built, or, when its values or
// texts were written into the block's room (see Block), only its null flags.
struct BlockColumn {
    std::optional<Column> built;
    NullMask nulls_in_room;
};

// The first pass: every kept field of the block's non-empty records (at most
// `max_rows` of them) into builders that type the columns from these rows
// alone. Throws std::runtime_error "Unterminated quoted CSV record" when the
// block ends inside quotes (only the last block of a file can).
void read_block(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots, Block& block,
                std::optional<std::size_t> max_rows = std::nullopt);

// Each slot's type in the block's builders.
std::vector<DType> block_types(const Block& block);

// The block's columns, one per slot, in `types` (each the join of this
// block's type with the other blocks'): widened in memory (in their room,
// if any) where the values allow, else read again with the type known.
// Leaves the builders empty.
std::vector<BlockColumn> finish_block(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots,
                                      const std::vector<DType>& types, Block& block);

// The block read straight into `types`, from a plan made elsewhere (its
// types from a first pass over the same bytes). Throws FileChanged when a
// text does not fit its type.
std::vector<Column> read_block_as(const CsvConfig& config, const CsvFile& file, const ColumnSlots& slots,
                                  const std::vector<DType>& types, ByteRange range,
                                  std::optional<std::size_t> max_rows = std::nullopt);

}  // namespace prelk
