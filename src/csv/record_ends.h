// Where records end in a piece of CSV text cut from anywhere in a file.
//
// Whether a byte stands inside a quoted section is exactly the parity of the
// double quotes before it since the start of the data: a quote outside a
// quoted section opens one, a lone quote inside closes it, and an escaped
// pair inside ("") counts twice, changing nothing. A record ends at a line
// feed outside quotes. So a piece of text can be read without knowing how it
// starts, for both possible starts at once, and one pass over the pieces in
// order (their parities) tells each piece which start is true. Nothing is
// guessed: every boundary this gives is one the serial read finds too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace prelk {

// What a piece of text says about record ends, for each way it may start.
struct PieceQuotes {
    static constexpr std::size_t NO_END = static_cast<std::size_t>(-1);
    // The piece holds an odd number of double quotes.
    bool odd_quotes = false;
    // Just past the first line feed outside quotes, relative to the piece's
    // start, when the piece starts outside quotes ([0]) or inside ([1]);
    // NO_END when there is none.
    std::size_t first_record_start[2] = {NO_END, NO_END};
    // Line feeds in the piece, quoted or not, and those up to
    // first_record_start[state]: a range's line feeds bound its records.
    std::size_t line_feeds = 0;
    std::size_t line_feeds_to_start[2] = {0, 0};
};

// Looks at `size` bytes at `data`, 64 at a time. Bytes above 127 are data.
PieceQuotes scan_piece_quotes(const char* data, std::size_t size);

// The same over a piece that arrives in parts, so it need not be in memory
// at once. Every part but the last must hold a multiple of 64 bytes.
class PieceQuotesScan {
public:
    void add(const char* data, std::size_t size);
    PieceQuotes result() const;

private:
    void add_word(std::uint64_t quotes, std::uint64_t line_feeds, std::size_t offset);
    void note_end(int start_state, std::uint64_t outside_line_feeds, std::size_t offset);
    // Whether every start state still without a record end stands inside
    // quotes after the bytes added so far.
    bool missing_ends_inside_quotes() const;

    static constexpr std::size_t STRETCH_BYTES = 4096;  // a multiple of 64

    PieceQuotes result_;
    std::uint64_t parity_ = 0;  // all ones after an odd number of quotes so far
    int ends_missing_ = 2;
    std::size_t line_feeds_ = 0;      // all, up to the last word added
    std::uint64_t all_line_feeds_ = 0;  // of the word being added
    std::size_t offset_ = 0;    // of the next byte added
};

// A range of a file's bytes, [begin, end).
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Ranges of whole records, each with the line feeds it holds, quoted or
// not: at most one more record than that starts in the range.
struct RecordRanges {
    std::vector<ByteRange> ranges;
    std::vector<std::size_t> line_feeds;
};

// Cuts [data_begin, data_end) into ranges of whole records. `pieces[i]`
// describes [data_begin + i * piece_size, ...) (the last piece may be
// shorter), and data_begin starts a record outside quotes. Each range but the
// first starts just past the first line feed outside quotes of its piece; a
// piece without one adds no range. Empty ranges are left out.
std::vector<ByteRange> plan_record_ranges(std::size_t data_begin, std::size_t data_end,
                                          std::size_t piece_size,
                                          const std::vector<PieceQuotes>& pieces);

// The same ranges, each with the line feeds it holds.
RecordRanges plan_record_ranges_counted(std::size_t data_begin, std::size_t data_end, std::size_t piece_size,
                                        const std::vector<PieceQuotes>& pieces);

}  // namespace prelk
