// The values of a file's columns, written in place by the blocks that read
// them: one buffer per column, sized before the read from the blocks' line
// feeds (each block's records) and bytes (each block's texts), a slice of
// it per block. A block's integers that turn out to be floats become
// doubles in their slots. Nothing is copied into a joined column
// afterwards: the slices only move down to meet the block before them
// (texts always, by the bytes of the other fields; numbers after blank
// lines or quoted line breaks), and text offsets add their block's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/column.h"
#include "core/dtype.h"
#include "core/packed_strings.h"
#include "csv/record_blocks.h"

namespace prelk {

// What the first rows of a file say about its columns.
struct ColumnSamples {
    std::vector<DType> types;
    // For STRING columns: their texts' share of the records' bytes.
    std::vector<double> text_shares;
};

class ValueRooms {
public:
    // Room for the columns of blocks of at most `rows_per_block[block]`
    // rows each: for numbers where the sampled type is neither STRING nor
    // BOOL, and for texts, as many bytes as each block's range, where it is
    // STRING. A column without the room it turns out to need, or whose text
    // room cannot be had, is built by its blocks and joined as before.
    ValueRooms(const ColumnSamples& samples, const std::vector<std::size_t>& rows_per_block,
               const std::vector<ByteRange>& ranges);

    // Points each of the block's slots at its room.
    void lend_to(std::size_t block_index, Block& block);

    // The slot's column in `dtype` (INT64, FLOAT64 or STRING) from its
    // block columns, in block order, each in its room or built (then copied
    // into its room). Throws FileChanged when a block holds more than its
    // room: the file gave other bytes than the plan was made from.
    Column column(std::size_t slot, const std::string& name, DType dtype, std::vector<BlockColumn>& blocks);

    // Frees the room of a slot whose column is not made here.
    void release(std::size_t slot);

private:
    PackedStrings texts(std::size_t slot, std::vector<BlockColumn>& blocks, std::size_t& rows);
    Int64Values numbers(std::size_t slot, std::vector<BlockColumn>& blocks, std::size_t& rows);

    std::vector<std::size_t> first_rows_;   // of each block's room, then the total
    std::vector<std::size_t> first_bytes_;  // of each block's text room, then the total
    std::vector<Int64Values> rooms_;  // numbers
    std::vector<TextOffsets> offset_rooms_;
    std::vector<TextBytes> text_rooms_;
};

}  // namespace prelk
