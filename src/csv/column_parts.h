// One column from the columns that blocks of a file gave for it, in order.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "core/column.h"

namespace prelk {

// Hands the memory of copied parts back to the system as joins go on. The
// parts are small enough for the C library to keep them in its heap when
// freed, where the joined columns (fresh, large) cannot reuse them: without
// this, the parts and the joined columns would all stay in memory until the
// read ends, twice the result. Giving back walks the whole heap, so it is
// done once per `every_bytes` freed, shared by all the joins of a read; any
// number of joins may use one at once.
class MemoryGivenBack {
public:
    explicit MemoryGivenBack(std::size_t every_bytes) : every_bytes_(every_bytes) {}
    void freed(std::size_t bytes);

private:
    const std::size_t every_bytes_;
    std::atomic<std::size_t> pending_{0};
};

// The rows of every part, in order, in one storage buffer and one mask. All
// parts must have `dtype` and consistent storage. Each part is emptied as
// soon as it is copied, so the memory held stays near one copy of the data.
Column join_column_parts(const std::string& name, DType dtype, std::vector<Column>& parts,
                         MemoryGivenBack& given_back);

}  // namespace prelk
