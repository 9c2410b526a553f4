/*
 * Turns one cell value into the alternative that a target dtype calls for, or throws.
 * coerce_fill_value passes null through, then picks a converter by dtype, and the converter
 * switches on the alternative the value holds. Text bound for a number or bool must match as a
 * whole, and a float bound for INT64 must fit after truncation. Refusals meet in
 * throw_incompatible, so they share one exception type and message.
 */
#include "clean/fill_value.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "clean/number_prefix.h"
#include "core/column.h"

namespace prelk {

namespace {

[[noreturn]] void throw_incompatible() {
    throw std::invalid_argument("Fill value is incompatible with target column type");
}

std::int64_t text_to_int64(const std::string& text) {
    const auto number = int64_prefix(text);
    // Skipped leading whitespace counts in the length, so " 12" passes with 3 of 3, while "12 "
    // stops at 2 of 3 and is refused.
    if (!number || number->length != text.size()) throw_incompatible();
    return number->value;
}

double text_to_float64(const std::string& text) {
    const auto number = float64_prefix(text);
    if (!number || number->length != text.size()) throw_incompatible();
    return number->value;
}

bool text_to_bool(const std::string& text) {
    std::string lowered = text;
    for (char& byte : lowered) {
        // The unsigned cast matters: a negative char other than EOF is undefined behaviour in
        // tolower.
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    }
    if (lowered == "true" || lowered == "1") return true;
    if (lowered == "false" || lowered == "0") return false;
    throw_incompatible();
}

std::int64_t truncate_to_int64(double value) {
    // Beyond this range (and for NaN or infinity) truncation has no int64.
    const double truncated = std::trunc(value);
    // Both bounds are exact doubles: -2^63 is itself an int64, 2^63 is one past the largest. NaN
    // fails both comparisons, so the negated test catches it.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        throw_incompatible();
    }
    return static_cast<std::int64_t>(truncated);
}

CellValue to_string_cell(const CellValue& value) {
    switch (value.index()) {
        case CELL_STRING: return value;
        case CELL_INT64: return int64_text(std::get<CELL_INT64>(value));
        case CELL_FLOAT64: return float64_text(std::get<CELL_FLOAT64>(value));
        default: return bool_text(std::get<CELL_BOOL>(value));
    }
}

CellValue to_int64_cell(const CellValue& value) {
    switch (value.index()) {
        case CELL_STRING: return text_to_int64(std::get<CELL_STRING>(value));
        case CELL_INT64: return value;
        case CELL_FLOAT64: return truncate_to_int64(std::get<CELL_FLOAT64>(value));
        default: return std::int64_t{std::get<CELL_BOOL>(value) ? 1 : 0};
    }
}

CellValue to_float64_cell(const CellValue& value) {
    switch (value.index()) {
        case CELL_STRING: return text_to_float64(std::get<CELL_STRING>(value));
        // Above 2^53 neighbours can merge: 9007199254740993 becomes 9007199254740992.
        case CELL_INT64: return static_cast<double>(std::get<CELL_INT64>(value));
        case CELL_FLOAT64: return value;
        default: return std::get<CELL_BOOL>(value) ? 1.0 : 0.0;
    }
}

CellValue to_bool_cell(const CellValue& value) {
    switch (value.index()) {
        case CELL_STRING: return text_to_bool(std::get<CELL_STRING>(value));
        case CELL_INT64: return std::get<CELL_INT64>(value) != 0;
        // No truncation first, so 0.5 is true here although INT64 would make it 0.
        case CELL_FLOAT64: return std::get<CELL_FLOAT64>(value) != 0.0;
        default: return value;
    }
}

}  // namespace

CellValue coerce_fill_value(const CellValue& value, DType dtype) {
    // Must precede the dispatch: the converters' default branches assume a bool, and std::get
    // would throw std::bad_variant_access on null.
    if (value.index() == CELL_NULL) return value;
    switch (dtype) {
        case DType::STRING: return to_string_cell(value);
        case DType::INT64: return to_int64_cell(value);
        case DType::FLOAT64: return to_float64_cell(value);
        case DType::BOOL: return to_bool_cell(value);
        default: throw_incompatible();
    }
}

}  // namespace prelk
