/*
 * Turns a frame or a column into header bytes and a list of buffers. start_header writes the fixed
 * fields, then encode_column adds one column's entry to the header and its buffers to the list, in
 * the same column order, since the decoder pairs them by position alone. The header text is moved
 * out of its writer last, once all columns are in.
 */
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include "persist/bit_packing.h"
#include "persist/frame_state.h"
#include "persist/header_bytes.h"
#include "persist/state_format.h"

namespace prelk::persist {

namespace {

// The vector lives on the heap under shared ownership, so `data` stays valid when the StateBuffer
// is moved or copied.
StateBuffer made_buffer(std::vector<char> bytes) {
    auto owned = std::make_shared<const std::vector<char>>(std::move(bytes));
    StateBuffer buffer;
    // The pointer and size must be read before `owned` is moved into the buffer, which leaves it
    // null.
    buffer.data = owned->data();
    buffer.size = owned->size();
    buffer.owner = std::move(owned);
    return buffer;
}

// `data` must point into what `block` keeps alive, because the buffer holds no other owner.
StateBuffer storage_view(const std::shared_ptr<const Column::DataBlock>& block, const void* data,
                         std::size_t size) {
    StateBuffer buffer;
    buffer.owner = block;
    buffer.data = static_cast<const char*>(data);
    buffer.size = size;
    buffer.views_column_storage = true;
    return buffer;
}

// A column breaking its own invariant would give a state no decoder takes.
void check_value_count(std::size_t values, std::size_t rows) {
    if (values != rows) throw std::logic_error("Column storage does not match its null mask");
}

// The value buffers of one column (all but the mask), viewing `block`.
std::vector<StateBuffer> value_buffers(const std::shared_ptr<const Column::DataBlock>& block,
                                       std::size_t rows) {
    std::vector<StateBuffer> buffers;
    std::visit([&](const auto& values) {
        using Values = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<Values, PackedStrings>) {
            check_value_count(values.size(), rows);
            // Sized from the offset array itself: 3 rows have 4 offsets, so 32 bytes.
            buffers.push_back(storage_view(block, values.offsets_data(),
                                           values.offsets().size() * sizeof(std::int64_t)));
            buffers.push_back(storage_view(block, values.bytes_data(), values.byte_count()));
        } else if constexpr (std::is_same_v<Values, BitVector>) {
            check_value_count(values.size(), rows);
            // Bits cannot be a view: the vector stores whole 64-bit words, while the state wants
            // just the bytes the rows need, with clear padding. 10 rows pack into 2 bytes.
            buffers.push_back(made_buffer(pack_bits(values)));
        } else if constexpr (!std::is_same_v<Values, std::monostate>) {
            check_value_count(values.size(), rows);
            buffers.push_back(storage_view(block, values.data(),
                                           values.size() * sizeof(typename Values::value_type)));
        }
    }, **block);
    // Still empty for std::monostate, which matches none of the branches, so a NULL_TYPE column
    // ends up with its mask alone.
    return buffers;
}

// Appends one column's description to the header and its buffers to `buffers`.
void encode_column(const Column& column, HeaderWriter& header, std::vector<StateBuffer>& buffers) {
    // The blocks themselves, so that the views outlive any change to the column.
    const auto block = std::make_shared<const Column::DataBlock>(column.data_block());
    const Column::MaskBlock mask = column.null_mask_block();
    // The header records the column's dtype, but value_buffers chooses by the type actually
    // stored; if they disagreed, the decoder would read the buffers as the wrong type.
    validate(column.dtype(), **block);
    const std::size_t rows = mask->bits.size();
    std::vector<StateBuffer> column_buffers;
    column_buffers.push_back(made_buffer(pack_bits(mask->bits)));
    for (auto& values : value_buffers(block, rows)) column_buffers.push_back(std::move(values));

    // The field order must match read_column_layout. The length precedes the name because a name
    // may hold any bytes, so no terminator could mark its end.
    header.put_u64(column.name().size());
    header.put_bytes(column.name());
    header.put_u32(static_cast<std::uint32_t>(column.dtype()));
    header.put_u64(rows);
    // No count is written before the sizes, as the decoder derives it from the dtype. This loop
    // has to finish before the buffers are moved away below.
    for (const StateBuffer& buffer : column_buffers) header.put_u64(buffer.size);
    for (auto& buffer : column_buffers) buffers.push_back(std::move(buffer));
}

HeaderWriter start_header(StateKind kind, std::size_t columns) {
    HeaderWriter header;
    // The marker array has no terminating zero, so its length is passed explicitly.
    header.put_bytes(std::string_view(kStateMarker, sizeof(kStateMarker)));
    header.put_u32(kStateVersion);
    header.put_u8(static_cast<std::uint8_t>(kind));
    header.put_u64(columns);
    return header;
}

}  // namespace

EncodedState encode_frame_state(const Frame& frame) {
    // Checked before any column is encoded, so a frame that cannot be decoded again fails without
    // packing a mask.
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        if (frame.column_by_index(col_idx).size() != frame.num_rows()) {
            throw std::invalid_argument("Cannot pickle a frame whose columns differ in length");
        }
    }
    HeaderWriter header = start_header(StateKind::FRAME, frame.num_cols());
    EncodedState state;
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        encode_column(frame.column_by_index(col_idx), header, state.buffers);
    }
    state.header = header.take();
    return state;
}

EncodedState encode_column_state(const Column& column) {
    HeaderWriter header = start_header(StateKind::COLUMN, 1);
    EncodedState state;
    encode_column(column, header, state.buffers);
    state.header = header.take();
    return state;
}

}  // namespace prelk::persist
