/*
 * Classifies field texts from the narrowest type to the widest, merges those classes into a column
 * type, and converts texts to cells of that type. Conversion parses the text anew and accepts more
 * than classification does.
 */
#include "csv/inference.h"

namespace prelk {

FieldClass classify_field(std::string_view text) {
    FieldClass result;
    if (text.empty()) return result;
    if (is_true_text(text) || is_false_text(text)) {
        result.dtype = DType::BOOL;
        return result;
    }
    result.integer = parse_integer(text);
    // Range is left out here: an integer too large for int64 still counts as INT64, and parse_cell
    // makes it null.
    if (result.integer.whole_text) {
        result.dtype = DType::INT64;
        return result;
    }
    result.real = parse_real(text);
    result.dtype = result.real.whole_text ? DType::FLOAT64 : DType::STRING;
    return result;
}

DType infer_cell_type(const std::string& text) { return classify_field(text).dtype; }

DType merge_dtypes(DType current, DType next) {
    if (current == next) return current;
    if (current == DType::NULL_TYPE) return next;
    if (next == DType::NULL_TYPE) return current;
    const bool current_numeric = current == DType::INT64 || current == DType::FLOAT64;
    const bool next_numeric = next == DType::INT64 || next == DType::FLOAT64;
    // BOOL is not numeric here, so BOOL with INT64 falls through to STRING.
    if (current_numeric && next_numeric) return DType::FLOAT64;
    return DType::STRING;
}

CellValue parse_cell(const std::string& text, DType dtype) {
    if (text.empty()) return std::monostate{};
    switch (dtype) {
        case DType::STRING: return text;
        case DType::INT64: {
            const IntegerParse parsed = parse_integer(text);
            // whole_text is not required: "12abc" gives 12.
            if (!parsed.converted || !parsed.in_range) return std::monostate{};
            return parsed.value;
        }
        case DType::FLOAT64: {
            const RealParse parsed = parse_real(text);
            if (!parsed.converted || parsed.range_error) return std::monostate{};
            return parsed.value;
        }
        // Any other non-empty text becomes false, not null.
        case DType::BOOL: return is_true_text(text);
        default: return std::monostate{};
    }
}

}  // namespace prelk
