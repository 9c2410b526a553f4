/*
 * Ties each dtype to its storage alternative and its text name, and checks that a column's storage
 * is the one its dtype calls for. empty_storage() and expected_alternative() must agree, or new
 * columns would fail validate(). Numbers outside the enum match no case and take the return after
 * each switch.
 */
#include "core/dtype.h"

#include "core/errors.h"

namespace prelk {

ColumnData empty_storage(DType dtype) {
    switch (dtype) {
        case DType::STRING: return PackedStrings{};
        case DType::INT64: return Int64Values{};
        case DType::FLOAT64: return Float64Values{};
        case DType::BOOL: return BitVector{};
        case DType::NULL_TYPE: break;
    }
    return std::monostate{};
}

bool holds_adopted_memory(const ColumnData& data) {
    if (const auto* ints = std::get_if<Int64Values>(&data)) return ints->is_adopted();
    if (const auto* reals = std::get_if<Float64Values>(&data)) return reals->is_adopted();
    if (const auto* texts = std::get_if<PackedStrings>(&data)) return texts->holds_adopted_memory();
    return false;
}

std::string dtype_to_string(DType dtype) {
    switch (dtype) {
        case DType::STRING: return "string";
        case DType::INT64: return "int64";
        case DType::FLOAT64: return "float64";
        case DType::BOOL: return "bool";
        case DType::NULL_TYPE: return "null";
    }
    return "unknown";
}

DType dtype_from_string(const std::string& text) {
    if (text == "string") return DType::STRING;
    if (text == "int64") return DType::INT64;
    if (text == "float64") return DType::FLOAT64;
    if (text == "bool") return DType::BOOL;
    return DType::NULL_TYPE;
}

namespace {

// The storage alternative each dtype must hold; -1 for numbers outside 0..4.
long expected_alternative(DType dtype) {
    // These are positions in ColumnData, not dtype numbers: STRING is dtype 0 but alternative 1.
    // Reordering the variant means changing them.
    switch (dtype) {
        case DType::STRING: return 1;
        case DType::INT64: return 2;
        case DType::FLOAT64: return 3;
        case DType::BOOL: return 4;
        case DType::NULL_TYPE: return 0;
    }
    return -1;
}

}  // namespace

// An unknown dtype expects -1, which no alternative's index equals, so even empty storage is
// refused. The valueless test is separate because variant_npos cast to long can itself be -1.
void validate(DType dtype, const ColumnData& data) {
    // valueless_by_exception() reports variant_npos, which never matches.
    if (data.valueless_by_exception() ||
        static_cast<long>(data.index()) != expected_alternative(dtype)) {
        throw_type_inconsistency();
    }
}

}  // namespace prelk
