// Bytes that come from outside the process, through the decoders of
// prelk_interop's core. The first input byte chooses the decoder:
//   even  a pickle state (fuzz_pickle_state);
//   odd   Arrow arrays and streams built from the bytes
//         (fuzz_arrow_import, fuzz_arrow_arrays.h).
//
// A decoder must either give a consistent result or throw
// std::invalid_argument; anything else (another exception, a crash, a
// sanitizer report) is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/mask_words.h"
#include "fuzz_arrow_arrays.h"
#include "fuzz_input.h"
#include "persist/frame_state.h"

using namespace prelk;

namespace {

constexpr std::uint8_t kPickleStatePath = 0;
constexpr std::uint8_t kArrowImportPath = 1;

// The input as a state: a buffer count byte, a 16-bit little-endian header
// length and the header, then per buffer a 16-bit length and its bytes.
// A length past the input's end takes what is left.
struct FramedState {
    std::string header;
    std::vector<std::string> buffers;
};

std::size_t next_u16(fuzz::ByteSource& source) {
    const std::size_t low = source.next();
    return low | static_cast<std::size_t>(source.next()) << 8;
}

FramedState framed_state(fuzz::ByteSource& source) {
    FramedState state;
    const std::size_t buffer_count = source.next() % 32;
    state.header = source.take(next_u16(source));
    for (std::size_t buffer_idx = 0; buffer_idx < buffer_count; ++buffer_idx) {
        state.buffers.push_back(source.take(next_u16(source)));
    }
    return state;
}

std::vector<std::string_view> views_of(const std::vector<std::string>& buffers) {
    return std::vector<std::string_view>(buffers.begin(), buffers.end());
}

std::vector<std::string_view> views_of(const persist::EncodedState& state) {
    std::vector<std::string_view> views;
    for (const persist::StateBuffer& buffer : state.buffers) views.emplace_back(buffer.data, buffer.size);
    return views;
}

// The column invariants (column.h), and placeholders under every null row.
void check_column(const Column& column) {
    validate(column.dtype(), column.data());
    const std::size_t rows = column.size();
    const bool all_placeholders = for_each_set_bit(column.null_mask(), [&](std::size_t row) {
        return std::visit([&](const auto& values) {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, std::monostate>) {
                return true;
            } else if constexpr (std::is_same_v<Values, PackedStrings>) {
                return values[row].empty();
            } else if constexpr (std::is_same_v<Values, Float64Values>) {
                std::uint64_t bits = 0;
                std::memcpy(&bits, &values[row], sizeof(bits));
                return bits == 0;
            } else {
                return !values[row];
            }
        }, column.data());
    });
    if (!all_placeholders) std::abort();
    const std::size_t values = std::visit([](const auto& held) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
            return 0;
        } else {
            return held.size();
        }
    }, column.data());
    if (column.dtype() != DType::NULL_TYPE && values != rows) std::abort();
}

bool same_column(const Column& left, const Column& right) {
    return left.name() == right.name() && left.dtype() == right.dtype() &&
           left.null_mask() == right.null_mask() &&
           (left.dtype() == DType::FLOAT64 && left.size() != 0
                ? std::memcmp(std::get<Float64Values>(left.data()).data(),
                              std::get<Float64Values>(right.data()).data(),
                              left.size() * sizeof(double)) == 0
                : left.data() == right.data());
}

// Decoding is strict, so a state that decodes is the one its result encodes
// to: the same header, and buffers that decode to the same columns.
void check_frame(const Frame& frame, const std::string& header) {
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        check_column(frame.column_by_index(col_idx));
        if (frame.column_by_index(col_idx).size() != frame.num_rows()) std::abort();
    }
    const persist::EncodedState again = persist::encode_frame_state(frame);
    if (again.header != header) std::abort();
    const Frame decoded = persist::decode_frame_state(again.header, views_of(again));
    if (decoded.num_cols() != frame.num_cols()) std::abort();
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        if (!same_column(decoded.column_by_index(col_idx), frame.column_by_index(col_idx))) std::abort();
    }
}

void check_single_column(const Column& column, const std::string& header) {
    check_column(column);
    const persist::EncodedState again = persist::encode_column_state(column);
    if (again.header != header) std::abort();
    if (!same_column(persist::decode_column_state(again.header, views_of(again)), column)) std::abort();
}

template <typename Decoded, typename Decode>
std::optional<Decoded> decoded_or_rejected(const Decode& decode) {
    try {
        return decode();
    } catch (const std::invalid_argument&) {
        return std::nullopt;  // a damaged state, rejected as documented
    }
}

// Both decoders see every state: at most the one its kind names succeeds.
void fuzz_pickle_state(fuzz::ByteSource& source) {
    const FramedState state = framed_state(source);
    const std::vector<std::string_view> buffers = views_of(state.buffers);
    const auto frame = decoded_or_rejected<Frame>(
        [&] { return persist::decode_frame_state(state.header, buffers); });
    const auto column = decoded_or_rejected<Column>(
        [&] { return persist::decode_column_state(state.header, buffers); });
    if (frame && column) std::abort();
    if (frame) check_frame(*frame, state.header);
    if (column) check_single_column(*column, state.header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ByteSource source(data, size);
    switch (source.next() % 2) {
        case kPickleStatePath: fuzz_pickle_state(source); break;
        case kArrowImportPath: fuzz::fuzz_arrow_import(source); break;
        default: break;
    }
    return 0;
}
