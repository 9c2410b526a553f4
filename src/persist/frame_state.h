// A Frame or a Column as a pickle state: a small header and a list of raw
// buffers (layout in state_format.h), and back.
//
// Encoding copies no values: INT64 and FLOAT64 values and a STRING column's
// offsets and bytes are views of the column's storage, kept alive by the
// buffer. Only the packed bits (null masks, BOOL values) are made anew.
//
// Decoding trusts nothing: every count, size, dtype number and offset is
// checked against the header and the buffers actually given before anything
// is allocated or copied, and a problem throws std::invalid_argument starting
// "Damaged prelk pickle state: " (or, for a version this build does not read,
// "Unsupported prelk pickle state version <n>: ..."). The values are copied
// into the new columns, which share nothing with the buffers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "core/frame.h"

namespace prelk::persist {

// `size` bytes at `data`, alive as long as `owner` is.
struct StateBuffer {
    std::shared_ptr<const void> owner;
    const char* data = nullptr;
    std::size_t size = 0;
    // True for a view of a column's storage (its data block, so no later
    // write to the column reaches it); false for bytes made for the state.
    bool views_column_storage = false;
};

struct EncodedState {
    std::string header;
    std::vector<StateBuffer> buffers;
};

// Throws std::invalid_argument "Cannot pickle a frame whose columns differ
// in length" for such a frame (its state could not be decoded), and
// std::logic_error when a column's storage does not match its dtype.
EncodedState encode_frame_state(const Frame& frame);
// Throws std::logic_error when the storage does not match the dtype.
EncodedState encode_column_state(const Column& column);

// `buffers` are the state's buffers in order; the decoders read them only
// during the call. A frame state's columns all have the same row count.
// Null rows of INT64, FLOAT64 and BOOL columns come out holding the dtype's
// placeholder whatever the state holds there (writable arrays over a column
// can put anything in them); a null STRING row holding a text is damage.
Frame decode_frame_state(std::string_view header, const std::vector<std::string_view>& buffers);
Column decode_column_state(std::string_view header, const std::vector<std::string_view>& buffers);

}  // namespace prelk::persist
