// The 8-byte values of a file's columns, written in place by the blocks
// that read them: one buffer per column, sized before the read from the
// blocks' line feeds (each block's records), a slice of it per block. A
// block's integers that turn out to be floats become doubles in their
// slots; nothing is copied into a joined column afterwards, and only a
// block holding fewer records than line feeds (blank lines, quoted line
// breaks) moves its values down to meet the block before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/column.h"
#include "core/dtype.h"
#include "csv/record_blocks.h"

namespace prelk {

class ValueRooms {
public:
    // Room for `slot_count` columns of blocks of at most
    // `rows_per_block[block]` rows each. Unwritten room costs no memory.
    ValueRooms(std::size_t slot_count, const std::vector<std::size_t>& rows_per_block);

    // Points each of the block's slots at its room.
    void lend_to(std::size_t block_index, Block& block);

    // The slot's column in `dtype` (INT64 or FLOAT64) from its block
    // columns, in block order, each in its room or built (then copied into
    // its room). Throws FileChanged when a block holds more rows than its
    // room: the file gave other bytes than its line feeds were counted in.
    Column column(std::size_t slot, const std::string& name, DType dtype, std::vector<BlockColumn>& blocks);

    // Frees the room of a slot whose column is not made here.
    void release(std::size_t slot);

private:
    std::vector<std::size_t> first_rows_;  // of each block's room, then the total
    std::vector<Int64Values> rooms_;
};

}  // namespace prelk
