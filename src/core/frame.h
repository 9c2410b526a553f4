// A table: ordered columns owned by value, with a hash index from name to
// position. A Frame checks nothing about its columns: equal lengths and
// distinct names are the producers' business.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/column.h"

namespace prelk {

class Frame {
public:
    Frame() = default;

    // Takes the columns over; the index is built in column order, so the last
    // of several columns sharing a name is the one a lookup finds.
    explicit Frame(std::vector<Column> columns);

    Frame(Frame&&) noexcept = default;
    Frame& operator=(Frame&&) noexcept = default;
    // Copies are explicit: use clone() or shared_copy().
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Appends without any check; a repeated name now indexes this column.
    // References to existing columns stay valid (the columns never move).
    void add_column(Column column);

    // Throw std::out_of_range "Column not found: <name>" /
    // "Column index out of range".
    Column& column_by_name(const std::string& name);
    const Column& column_by_name(const std::string& name) const;
    Column& column_by_index(std::size_t position);
    const Column& column_by_index(std::size_t position) const;
    std::size_t column_index(const std::string& name) const;
    bool has_column(const std::string& name) const;

    // The size of the first column; 0 without columns.
    std::size_t num_rows() const;
    std::size_t num_cols() const { return columns_.size(); }
    std::pair<std::size_t, std::size_t> shape() const { return {num_rows(), num_cols()}; }
    std::vector<std::string> column_names() const;
    // Name to dtype text; a later column overwrites an earlier one of its name.
    std::unordered_map<std::string, std::string> dtypes() const;

    // sizeof(Frame) plus every column's estimate (each validates its column).
    std::size_t memory_usage() const;
    // Validating copy; the index is rebuilt the same way. The columns share
    // their blocks with this frame's (see column.h), so no write to either
    // frame shows in the other.
    Frame clone() const;

    // The same copy without validating anything: what a call takes from its
    // input, holding the interpreter lock, before it works without it, so
    // that no later change to the input (a numpy export on another thread
    // detaching a column) can reach the blocks it reads.
    Frame shared_copy() const;

private:
    // A deque, not a vector: columns handed out by reference (to Python too)
    // must keep their address when later columns are added.
    std::deque<Column> columns_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace prelk
