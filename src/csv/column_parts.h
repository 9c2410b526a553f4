// One column from the columns that blocks of a file gave for it, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/column.h"

namespace prelk {

// The bits of every part, in order, in one vector of `rows` bits (the
// parts' sizes summed).
BitVector joined_bits(std::size_t rows, const std::vector<const BitVector*>& parts);

// The rows of every part, in order, in one storage buffer and one mask. All
// parts must have `dtype` and consistent storage. Each part is emptied as
// soon as it is copied, and its pages given back to the system, so the
// memory held stays near one copy of the data.
Column join_column_parts(const std::string& name, DType dtype, std::vector<Column>& parts);

// The same for STRING parts, copied in by several threads: one long text
// column is then not left to a single one. The room is reserved first,
// faulted in a piece at a time (mapping fresh pages costs the kernel about
// as much as copying into them, and threads can share that work), sized,
// and then any number of threads may copy different parts at once.
class TextColumnJoin {
public:
    // Measures `parts` and reserves their room, unwritten.
    TextColumnJoin(std::string name, const std::vector<const Column*>& parts);

    // Only a hint: where the system offers no way to fault pages ahead,
    // size_room() maps them as it writes.
    std::size_t room_pieces() const;
    void fault_in_room_piece(std::size_t piece) const;
    // Sizes the room (zero-filled). Before any copy_part.
    void size_room();
    // Copies `part` (the `index`th measured, unchanged since) into its place
    // and empties it. Each part once; different parts at once.
    void copy_part(std::size_t index, Column& part);
    // The joined column, once every part is copied.
    Column finish();

private:
    std::string name_;
    std::vector<std::size_t> first_rows_;   // of each part, then the total
    std::vector<std::size_t> first_bytes_;  // of each part's texts, then the total
    NullMask nulls_;
    TextOffsets text_ends_;
    TextBytes text_bytes_;
};

}  // namespace prelk
