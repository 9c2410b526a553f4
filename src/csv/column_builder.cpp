#include "csv/column_builder.h"

#include <cstring>
#include <utility>

namespace prelk {

void ColumnBuilder::store_text(std::string_view text) {
    // At most 10 varint bytes for a 64-bit length.
    char* out = texts_.reserve_tail(10 + text.size());
    char* const start = out;
    std::size_t length = text.size();
    while (length >= 0x80) {
        *out++ = static_cast<char>((length & 0x7F) | 0x80);
        length >>= 7;
    }
    *out++ = static_cast<char>(length);
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    texts_.commit(static_cast<std::size_t>(out - start) + text.size());
}

template <typename Visit>
void ColumnBuilder::for_each_text(Visit visit) const {
    std::size_t pos = 0;
    while (pos < texts_.size()) {
        std::size_t length = 0;
        for (unsigned shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(texts_.data()[pos++]);
            length |= static_cast<std::size_t>(byte & 0x7F) << shift;
            if (byte < 0x80) break;
        }
        visit(std::string_view(texts_.data() + pos, length));
        pos += length;
    }
}

void ColumnBuilder::append(std::string_view text) {
    ++rows_;
    if (dtype_ == DType::STRING) {
        store_text(text);
        return;
    }
    FieldClass field_class;
    if (!text.empty() && dtype_ == DType::FLOAT64) {
        // In a float column integers and floats alike are read by strtod.
        // Every whole-text integer is a whole-text strtod number and no
        // true/false text is, so one strtod-style parse decides between
        // staying FLOAT64 and becoming STRING.
        field_class.real = parse_real(text);
        field_class.dtype = field_class.real.whole_text ? DType::FLOAT64 : DType::STRING;
        if (field_class.dtype == DType::STRING) retype(DType::STRING);
    } else if (!text.empty()) {
        field_class = classify_field(text);
        const DType merged = merge_dtypes(dtype_, field_class.dtype);
        if (merged != dtype_) retype(merged);
    }
    store_text(text);
    if (dtype_ != DType::STRING) append_value(text, field_class);
}

void ColumnBuilder::retype(DType dtype) {
    const DType previous = dtype_;
    dtype_ = dtype;
    if (dtype == DType::STRING) {
        // Strings come straight from the texts at the end.
        int_values_ = {};
        float_values_ = {};
        bool_values_ = {};
        nulls_ = {};
        return;
    }
    const std::size_t stored_rows = nulls_.size();
    if (previous == DType::NULL_TYPE) {
        // Every earlier row was empty: only placeholders.
        switch (dtype) {
            case DType::INT64: int_values_.assign(stored_rows, 0); break;
            case DType::FLOAT64: float_values_.assign(stored_rows, 0.0); break;
            case DType::BOOL: bool_values_.assign(stored_rows, false); break;
            default: break;
        }
        return;
    }
    // The only other move is INT64 to FLOAT64. Integers are read again as
    // strtod reads them (so "-0" is -0.0 and digits beyond int64 still count).
    float_values_.clear();
    float_values_.reserve(stored_rows);
    nulls_.clear();
    for_each_text([this](std::string_view text) {
        const RealParse parsed = text.empty() ? RealParse{} : parse_real(text);
        const bool is_null = !parsed.converted || parsed.range_error;
        float_values_.push_back(is_null ? 0.0 : parsed.value);
        nulls_.push_back(is_null);
    });
    int_values_ = {};
}

void ColumnBuilder::append_value(std::string_view text, const FieldClass& field_class) {
    bool is_null = text.empty();
    switch (dtype_) {
        case DType::INT64: {
            is_null = is_null || !field_class.integer.in_range;
            int_values_.push_back(is_null ? 0 : field_class.integer.value);
            break;
        }
        case DType::FLOAT64: {
            if (!is_null) {
                const RealParse parsed =
                    field_class.dtype == DType::FLOAT64 ? field_class.real : parse_real(text);
                is_null = !parsed.converted || parsed.range_error;
                float_values_.push_back(is_null ? 0.0 : parsed.value);
            } else {
                float_values_.push_back(0.0);
            }
            break;
        }
        case DType::BOOL: bool_values_.push_back(!is_null && is_true_text(text)); break;
        default: break;  // NULL_TYPE: only the mask grows
    }
    nulls_.push_back(is_null);
}

Column ColumnBuilder::build(const std::string& name) {
    ColumnData data;
    NullMask nulls;
    DType dtype = dtype_;
    switch (dtype_) {
        case DType::INT64: data = std::move(int_values_); nulls = std::move(nulls_); break;
        case DType::FLOAT64: data = std::move(float_values_); nulls = std::move(nulls_); break;
        case DType::BOOL: data = std::move(bool_values_); nulls = std::move(nulls_); break;
        default: {
            // STRING, and NULL_TYPE (every field empty), which reads as STRING.
            dtype = DType::STRING;
            std::vector<std::string> strings;
            strings.reserve(rows_);
            nulls.reserve(rows_);
            for_each_text([&](std::string_view text) {
                strings.emplace_back(text);
                nulls.push_back(text.empty());
            });
            data = std::move(strings);
            break;
        }
    }
    *this = ColumnBuilder{};
    return Column(name, dtype, std::move(data), std::move(nulls));
}

}  // namespace prelk
