// UTF-8 validation of packed texts, for handing them to consumers that
// require valid UTF-8.
#pragma once

#include <cstddef>
#include <optional>

#include "core/packed_strings.h"

namespace prelk::arrow {

// The first row whose bytes are not well-formed UTF-8 (overlong forms,
// surrogates and code points above U+10FFFF are ill-formed), or nothing.
// Bytes below 0x80 are always valid, NUL included.
std::optional<std::size_t> first_invalid_utf8_row(const PackedStrings& texts);

// The same check on one byte range.
bool is_valid_utf8(const char* bytes, std::size_t size);

}  // namespace prelk::arrow
