/*
 * Clones each column and renames the clone, so the input frame keeps its names.
 */
#include "clean/rename_columns.h"

namespace prelk {

Frame rename_columns(const Frame& frame,
                     const std::unordered_map<std::string, std::string>& mapping) {
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        Column copy = frame.column_by_index(col_idx).clone();
        // One lookup per column, made before the name changes, so a new name is never mapped
        // again.
        const auto renamed = mapping.find(copy.name());
        if (renamed != mapping.end()) copy.set_name(renamed->second);
        columns.push_back(std::move(copy));
    }
    return Frame(std::move(columns));
}

}  // namespace prelk
