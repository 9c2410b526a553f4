// One column from the columns that blocks of a file gave for it, in order.
#pragma once

#include <string>
#include <vector>

#include "core/column.h"

namespace prelk {

// The rows of every part, in order, in one storage buffer and one mask. All
// parts must have `dtype` and consistent storage. Each part is emptied as
// soon as it is copied, so the memory held stays near one copy of the data.
Column join_column_parts(const std::string& name, DType dtype, std::vector<Column>& parts);

}  // namespace prelk
