// Reading Arrow format strings: which column dtype an Arrow field becomes,
// and how its values are laid out. Only the layouts an import accepts have a
// kind; every other type is named for the error message.
#pragma once

#include <cstddef>
#include <string>

#include "arrow/c_data_interface.h"
#include "core/dtype.h"

namespace prelk::arrow {

// Physical layouts an import reads.
enum class ValueKind {
    Int8, Int16, Int32, Int64,
    UInt8, UInt16, UInt32, UInt64,
    Float16, Float32, Float64,
    Bool,      // bit-packed
    Text32,    // "u": int32 offsets + bytes
    Text64,    // "U": int64 offsets + bytes
    TextView,  // "vu": 16-byte views + variadic byte buffers
    Null,      // no buffers
};

// How one Arrow field becomes a column.
struct FieldType {
    DType dtype = DType::NULL_TYPE;
    ValueKind kind = ValueKind::Null;  // the indices' kind for a dictionary
    bool dictionary = false;
    ValueKind dictionary_kind = ValueKind::Text64;  // the values' kind
};

// The field's type, or UnsupportedArrowType naming `column` and the type.
FieldType field_type_of(const ArrowSchema& field, const std::string& column);

// A readable name for an Arrow format string, such as "timestamp[us, tz=UTC]",
// followed by the format itself; used in error messages only.
std::string arrow_type_name(const char* format);

bool is_integer_kind(ValueKind kind);

}  // namespace prelk::arrow
