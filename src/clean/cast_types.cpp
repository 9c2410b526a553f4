#include "clean/cast_types.h"

#include <cctype>
#include <stdexcept>

#include "clean/number_prefix.h"
#include "core/column.h"

namespace prelk {

namespace {

bool text_is_true(const std::string& text) {
    std::string lowered = text;
    for (char& byte : lowered) {
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    }
    return lowered == "true" || lowered == "1";
}

CellValue read_as(const std::string& text, DType target) {
    switch (target) {
        case DType::STRING: return text;
        case DType::INT64: {
            const auto number = int64_prefix(text);
            if (!number) return std::monostate{};
            return number->value;
        }
        case DType::FLOAT64: {
            const auto number = float64_prefix(text);
            if (!number) return std::monostate{};
            return number->value;
        }
        default: return text_is_true(text);
    }
}

Column cast_column(const Column& source, DType target) {
    Column cast(source.name(), target);
    for (std::size_t row = 0; row < source.size(); ++row) {
        if (source.is_null(row)) {
            cast.push_null();
        } else {
            cast.push_back(read_as(cell_text(source.at(row)), target));
        }
    }
    return cast;
}

}  // namespace

std::string cell_text(const CellValue& cell) {
    switch (cell.index()) {
        case CELL_STRING: return std::get<CELL_STRING>(cell);
        case CELL_INT64: return int64_text(std::get<CELL_INT64>(cell));
        case CELL_FLOAT64: return float64_text(std::get<CELL_FLOAT64>(cell));
        case CELL_BOOL: return bool_text(std::get<CELL_BOOL>(cell));
        default: return std::string();
    }
}

Frame cast_types(const Frame& frame, const std::unordered_map<std::string, std::string>& mapping) {
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        const Column& source = frame.column_by_index(col_idx);
        const auto target_text = mapping.find(source.name());
        if (target_text == mapping.end()) {
            columns.push_back(source.clone());
            continue;
        }
        const DType target = dtype_from_string(target_text->second);
        if (target == DType::NULL_TYPE) {
            throw std::invalid_argument("Unknown target dtype for column '" + source.name() +
                                        "': " + target_text->second);
        }
        // Going through text would round floats to six decimals and turn
        // bools into nulls; the same dtype keeps every value as it is.
        columns.push_back(target == source.dtype() ? source.clone() : cast_column(source, target));
    }
    return Frame(std::move(columns));
}

}  // namespace prelk
