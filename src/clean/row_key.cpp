/*
 * Turns each chosen cell of a row into text and joins the texts, each behind its length, into one
 * comparable string.
 */
#include "clean/row_key.h"

#include <sstream>

namespace prelk {

std::string key_cell_text(const CellValue& cell) {
    switch (cell.index()) {
        case CELL_STRING: return std::get<CELL_STRING>(cell);
        case CELL_INT64: return std::to_string(std::get<CELL_INT64>(cell));
        case CELL_FLOAT64: {
            // Fixed notation with six decimals would print 1e-9 like zero; the default form keeps
            // them apart.
            std::ostringstream text;
            text << std::get<CELL_FLOAT64>(cell);
            return text.str();
        }
        case CELL_BOOL: return std::get<CELL_BOOL>(cell) ? "T" : "F";
        default: return "";
    }
}

std::string row_key(const Frame& frame, std::size_t row,
                    const std::vector<std::size_t>& positions) {
    std::string key;
    for (const std::size_t col_idx : positions) {
        const std::string text = key_cell_text(frame.column_by_index(col_idx).at(row));
        // Cells "a", "bc" give "1:a2:bc" and "ab", "c" give "2:ab1:c"; unprefixed, both would be
        // "abc".
        key += std::to_string(text.size());
        key += ':';
        key += text;
    }
    return key;
}

}  // namespace prelk
