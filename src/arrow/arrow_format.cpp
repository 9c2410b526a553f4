/*
 * Decides from a field's format string, and its dictionary if it has one, which dtype and value
 * layout an import uses. Two tables serve this: one is matched exactly and holds what is accepted,
 * the other is matched by prefix and only words the refusal. A type can therefore be named here
 * and still be rejected.
 */
#include "arrow/arrow_format.h"

#include <optional>
#include <utility>

#include "arrow/arrow_errors.h"

namespace prelk::arrow {

namespace {

struct KindEntry {
    const char* format;
    ValueKind kind;
    DType dtype;
};

// All integer widths widen to INT64 and all floats to FLOAT64. UInt64 is accepted although its
// upper half does not fit, so the reader has to check the values themselves.
constexpr KindEntry kAccepted[] = {
    {"c", ValueKind::Int8, DType::INT64},       {"s", ValueKind::Int16, DType::INT64},
    {"i", ValueKind::Int32, DType::INT64},      {"l", ValueKind::Int64, DType::INT64},
    {"C", ValueKind::UInt8, DType::INT64},      {"S", ValueKind::UInt16, DType::INT64},
    {"I", ValueKind::UInt32, DType::INT64},     {"L", ValueKind::UInt64, DType::INT64},
    {"e", ValueKind::Float16, DType::FLOAT64},  {"f", ValueKind::Float32, DType::FLOAT64},
    {"g", ValueKind::Float64, DType::FLOAT64},  {"b", ValueKind::Bool, DType::BOOL},
    {"u", ValueKind::Text32, DType::STRING},    {"U", ValueKind::Text64, DType::STRING},
    {"vu", ValueKind::TextView, DType::STRING}, {"n", ValueKind::Null, DType::NULL_TYPE},
};

std::optional<KindEntry> accepted_entry(const char* format) {
    // std::string must not be built from a null pointer, so a missing format counts as not
    // accepted.
    if (format == nullptr) return std::nullopt;
    const std::string text = format;
    for (const KindEntry& entry : kAccepted) {
        if (text == entry.format) return entry;
    }
    return std::nullopt;
}

// Names by format prefix, longest prefixes first where they overlap.
constexpr std::pair<const char*, const char*> kNames[] = {
    {"vu", "string_view"}, {"vz", "binary_view"}, {"z", "binary"}, {"Z", "large_binary"},
    {"w:", "fixed_size_binary"}, {"d:", "decimal"}, {"tdD", "date32"}, {"tdm", "date64"},
    {"tt", "time"}, {"ts", "timestamp"}, {"tD", "duration"}, {"ti", "interval"},
    {"+l", "list"}, {"+L", "large_list"}, {"+vl", "list_view"}, {"+vL", "large_list_view"},
    {"+w:", "fixed_size_list"}, {"+s", "struct"}, {"+m", "map"}, {"+ud", "dense_union"},
    {"+us", "sparse_union"}, {"+r", "run_end_encoded"}, {"c", "int8"}, {"C", "uint8"},
    {"s", "int16"}, {"S", "uint16"}, {"i", "int32"}, {"I", "uint32"}, {"l", "int64"},
    {"L", "uint64"}, {"e", "halffloat"}, {"f", "float"}, {"g", "double"}, {"b", "bool"},
    {"u", "string"}, {"U", "large_string"}, {"n", "null"},
};

}  // namespace

std::string arrow_type_name(const char* format) {
    if (format == nullptr) return "(no format)";
    const std::string text = format;
    for (const auto& [prefix, name] : kNames) {
        // rfind with position 0 tests only the start of the text. The whole format is added
        // because the prefix drops its parameters: "tsu:UTC" gives timestamp (format "tsu:UTC").
        if (text.rfind(prefix, 0) == 0) return std::string(name) + " (format \"" + text + "\")";
    }
    return "with format \"" + text + "\"";
}

FieldType field_type_of(const ArrowSchema& field, const std::string& column) {
    FieldType type;
    const std::optional<KindEntry> entry = accepted_entry(field.format);
    if (field.dictionary != nullptr) {
        const std::optional<KindEntry> values = accepted_entry(field.dictionary->format);
        const bool text_values = values && values->dtype == DType::STRING;
        // With a dictionary, the field's own format describes the indices and the dictionary's
        // format the values. Only integer indices into plain text pass; a dictionary whose values
        // are themselves dictionary-encoded is refused. Testing `entry` first keeps the
        // dereference after it valid.
        if (!entry || !is_integer_kind(entry->kind) || !text_values ||
            field.dictionary->dictionary != nullptr) {
            throw_unsupported_type(column, "dictionary<values=" +
                                               arrow_type_name(field.dictionary->format) +
                                               ", indices=" + arrow_type_name(field.format) + ">");
        }
        // The dtype comes from the values, not from the index entry, which would say INT64.
        // Indices "i" over values "u" give STRING, kind Int32 and dictionary_kind Text32.
        type.dtype = DType::STRING;
        type.kind = entry->kind;
        type.dictionary = true;
        type.dictionary_kind = values->kind;
        return type;
    }
    if (!entry) throw_unsupported_type(column, arrow_type_name(field.format));
    type.dtype = entry->dtype;
    type.kind = entry->kind;
    return type;
}

// An integer kind left out of this list falls to the default, and field_type_of would then refuse
// dictionaries indexed by it.
bool is_integer_kind(ValueKind kind) {
    switch (kind) {
        case ValueKind::Int8: case ValueKind::Int16: case ValueKind::Int32: case ValueKind::Int64:
        case ValueKind::UInt8: case ValueKind::UInt16: case ValueKind::UInt32:
        case ValueKind::UInt64:
            return true;
        default:
            return false;
    }
}

}  // namespace prelk::arrow
