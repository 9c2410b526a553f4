/*
 * Keeps a deque of columns and a map from name to position in step. Lookups by name go through
 * column_index, whose result then indexes the deque without a second check, so a position in the
 * map must never reach past the last column. Both kinds of copy gather the columns in a vector and
 * let the constructor build a new map.
 */
#include "core/frame.h"

#include <stdexcept>

#include "core/errors.h"

namespace prelk {

Frame::Frame(std::vector<Column> columns) {
    for (auto& column : columns) columns_.push_back(std::move(column));
    // Later positions overwrite earlier ones: columns named a, b, a leave a at 2 and b at 1.
    for (std::size_t position = 0; position < columns_.size(); ++position) {
        index_[columns_[position].name()] = position;
    }
}

void Frame::add_column(Column column) {
    // Taken before the append, so it is the position the new column gets.
    const std::size_t position = columns_.size();
    columns_.push_back(std::move(column));
    try {
        // The name is read from the stored column, since the parameter has been moved from.
        index_[columns_.back().name()] = position;
    } catch (...) {
        // Adding a map entry can run out of memory; taking the column off again leaves the frame
        // as it was, with no column that lookups by name would miss.
        columns_.pop_back();
        throw;
    }
}

Column& Frame::column_by_name(const std::string& name) {
    return columns_[column_index(name)];
}

const Column& Frame::column_by_name(const std::string& name) const {
    return columns_[column_index(name)];
}

Column& Frame::column_by_index(std::size_t position) {
    if (position >= columns_.size()) throw_index_out_of_range();
    return columns_[position];
}

const Column& Frame::column_by_index(std::size_t position) const {
    if (position >= columns_.size()) throw_index_out_of_range();
    return columns_[position];
}

std::size_t Frame::column_index(const std::string& name) const {
    const auto found = index_.find(name);
    if (found == index_.end()) throw std::out_of_range(column_not_found_message(name));
    return found->second;
}

bool Frame::has_column(const std::string& name) const {
    return index_.find(name) != index_.end();
}

std::size_t Frame::num_rows() const {
    return columns_.empty() ? 0 : columns_.front().size();
}

std::vector<std::string> Frame::column_names() const {
    std::vector<std::string> names;
    names.reserve(columns_.size());
    for (const auto& column : columns_) names.push_back(column.name());
    return names;
}

std::unordered_map<std::string, std::string> Frame::dtypes() const {
    std::unordered_map<std::string, std::string> result;
    for (const auto& column : columns_) result[column.name()] = dtype_to_string(column.dtype());
    return result;
}

std::size_t Frame::memory_usage() const {
    std::size_t bytes = sizeof(Frame);
    for (const auto& column : columns_) bytes += column.memory_usage();
    return bytes;
}

Frame Frame::clone() const {
    std::vector<Column> copies;
    copies.reserve(columns_.size());
    for (const auto& column : columns_) copies.push_back(column.clone());
    return Frame(std::move(copies));
}

Frame Frame::shared_copy() const {
    // The iterator range runs each column's copy constructor, where clone() calls Column::clone().
    return Frame(std::vector<Column>(columns_.begin(), columns_.end()));
}

}  // namespace prelk
