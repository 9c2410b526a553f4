#include "core/column.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace prelk {

namespace {

ColumnData empty_storage(DType dtype) {
    switch (dtype) {
        case DType::STRING: return std::vector<std::string>{};
        case DType::INT64: return std::vector<std::int64_t>{};
        case DType::FLOAT64: return std::vector<double>{};
        case DType::BOOL: return std::vector<bool>{};
        case DType::NULL_TYPE: break;
    }
    return std::monostate{};
}

[[noreturn]] void throw_row_out_of_range() {
    throw std::out_of_range("Column index out of range");
}

// A finite double whose truncation toward zero fits in int64.
bool fits_int64(double value) {
    if (!std::isfinite(value)) return false;
    const double truncated = std::trunc(value);
    return truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0;
}

}  // namespace

std::string int64_text(std::int64_t value) { return std::to_string(value); }
std::string float64_text(double value) { return std::to_string(value); }
std::string bool_text(bool value) { return value ? "true" : "false"; }

Column::Column(const std::string& name, DType dtype)
    : name_(name), dtype_(dtype), data_(empty_storage(dtype)) {}

Column::Column(const std::string& name, DType dtype, ColumnData data, NullMask null_mask)
    : name_(name), dtype_(dtype), data_(std::move(data)), null_mask_(std::move(null_mask)) {}

bool Column::is_null(std::size_t row) const {
    if (row >= size()) throw_row_out_of_range();
    return null_mask_[row];
}

CellValue Column::at(std::size_t row) const {
    validate(dtype_, data_);
    if (row >= size()) throw_row_out_of_range();
    if (null_mask_[row]) return std::monostate{};
    switch (data_.index()) {
        case CELL_STRING: return std::get<CELL_STRING>(data_)[row];
        case CELL_INT64: return std::get<CELL_INT64>(data_)[row];
        case CELL_FLOAT64: return std::get<CELL_FLOAT64>(data_)[row];
        case CELL_BOOL: return static_cast<bool>(std::get<CELL_BOOL>(data_)[row]);
        default: return std::monostate{};
    }
}

const ColumnData& Column::data() const {
    validate(dtype_, data_);
    return data_;
}

std::size_t Column::memory_usage() const {
    validate(dtype_, data_);
    std::size_t bytes = sizeof(Column) + name_.capacity() + null_mask_.capacity() / 8;
    switch (data_.index()) {
        case CELL_STRING: {
            const auto& values = std::get<CELL_STRING>(data_);
            bytes += values.capacity() * sizeof(std::string);
            for (const auto& value : values) bytes += value.capacity();
            break;
        }
        case CELL_INT64: bytes += std::get<CELL_INT64>(data_).capacity() * 8; break;
        case CELL_FLOAT64: bytes += std::get<CELL_FLOAT64>(data_).capacity() * 8; break;
        case CELL_BOOL: bytes += std::get<CELL_BOOL>(data_).capacity() / 8; break;
        default: break;
    }
    return bytes;
}

Column Column::clone() const {
    validate(dtype_, data_);
    return Column(name_, dtype_, data_, null_mask_);
}

void Column::finish_row(bool is_null) {
    try {
        null_mask_.push_back(is_null);
    } catch (...) {
        drop_last_storage_element();
        throw;
    }
}

void Column::drop_last_storage_element() {
    std::visit([](auto& values) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
            values.pop_back();
        }
    }, data_);
}

void Column::push_null() {
    validate(dtype_, data_);
    switch (data_.index()) {
        case CELL_STRING: std::get<CELL_STRING>(data_).emplace_back(); break;
        case CELL_INT64: std::get<CELL_INT64>(data_).push_back(0); break;
        case CELL_FLOAT64: std::get<CELL_FLOAT64>(data_).push_back(0.0); break;
        case CELL_BOOL: std::get<CELL_BOOL>(data_).push_back(false); break;
        default: break;
    }
    finish_row(true);
}

void Column::push_back(const CellValue& value) {
    validate(dtype_, data_);
    if (value.index() == CELL_NULL) {
        push_null();
        return;
    }
    if (dtype_ == DType::NULL_TYPE) {
        // A row that is not null but stores nothing; it reads back as null.
        null_mask_.push_back(false);
        return;
    }
    const std::string type_name = dtype_to_string(dtype_);
    if (value.index() == CELL_STRING && dtype_ != DType::STRING) {
        throw std::invalid_argument("Cannot store a string value in a column of dtype " +
                                    type_name + ": text is not parsed on append");
    }
    switch (dtype_) {
        case DType::STRING: {
            auto& values = std::get<CELL_STRING>(data_);
            switch (value.index()) {
                case CELL_STRING: values.push_back(std::get<CELL_STRING>(value)); break;
                case CELL_INT64: values.push_back(int64_text(std::get<CELL_INT64>(value))); break;
                case CELL_FLOAT64: values.push_back(float64_text(std::get<CELL_FLOAT64>(value))); break;
                default: values.push_back(bool_text(std::get<CELL_BOOL>(value))); break;
            }
            break;
        }
        case DType::INT64: {
            std::int64_t stored = 0;
            switch (value.index()) {
                case CELL_INT64: stored = std::get<CELL_INT64>(value); break;
                case CELL_FLOAT64: {
                    const double number = std::get<CELL_FLOAT64>(value);
                    if (!fits_int64(number)) {
                        throw std::invalid_argument(
                            "Cannot store a NaN, infinite or out-of-range float value in a "
                            "column of dtype int64");
                    }
                    stored = static_cast<std::int64_t>(number);
                    break;
                }
                default: stored = std::get<CELL_BOOL>(value) ? 1 : 0; break;
            }
            std::get<CELL_INT64>(data_).push_back(stored);
            break;
        }
        case DType::FLOAT64: {
            double stored = 0.0;
            switch (value.index()) {
                case CELL_INT64: stored = static_cast<double>(std::get<CELL_INT64>(value)); break;
                case CELL_FLOAT64: stored = std::get<CELL_FLOAT64>(value); break;
                default: stored = std::get<CELL_BOOL>(value) ? 1.0 : 0.0; break;
            }
            std::get<CELL_FLOAT64>(data_).push_back(stored);
            break;
        }
        default: {  // BOOL
            bool stored = false;
            switch (value.index()) {
                case CELL_INT64: stored = std::get<CELL_INT64>(value) != 0; break;
                case CELL_FLOAT64: stored = std::get<CELL_FLOAT64>(value) != 0.0; break;
                default: stored = std::get<CELL_BOOL>(value); break;
            }
            std::get<CELL_BOOL>(data_).push_back(stored);
            break;
        }
    }
    finish_row(false);
}

}  // namespace prelk
