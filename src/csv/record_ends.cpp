#include "csv/record_ends.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/mask_words.h"

namespace prelk {

namespace {

// Bit k set where data[k] == byte, for the 64 bytes at `data`.
std::uint64_t match_64(const char* data, char byte) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (int lane = 0; lane < 4; ++lane) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * lane));
        const auto hits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
        mask |= static_cast<std::uint64_t>(hits) << (16 * lane);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int idx = 0; idx < 64; ++idx) mask |= static_cast<std::uint64_t>(data[idx] == byte) << idx;
    return mask;
#endif
}

struct ByteCounts {
    std::size_t quotes = 0;
    std::size_t line_feeds = 0;
};

// The double quotes and line feeds among `size` bytes at `data`: a
// compare and a subtract per 16 bytes into per-lane counts, summed before
// a lane can overflow.
ByteCounts count_quotes_and_line_feeds(const char* data, std::size_t size) {
    ByteCounts counts;
    std::size_t pos = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    auto lane_sum = [&](__m128i lanes) {
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        return static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    constexpr std::size_t MOST_STEPS = 255;  // a lane counts to 255
    while (size - pos >= 16) {
        const std::size_t steps = std::min(MOST_STEPS, (size - pos) / 16);
        __m128i quotes = zero;
        __m128i line_feeds = zero;
        for (std::size_t step = 0; step < steps; ++step, pos += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
            quotes = _mm_sub_epi8(quotes, _mm_cmpeq_epi8(chunk, quote));
            line_feeds = _mm_sub_epi8(line_feeds, _mm_cmpeq_epi8(chunk, line_feed));
        }
        counts.quotes += lane_sum(quotes);
        counts.line_feeds += lane_sum(line_feeds);
    }
#endif
    for (; pos < size; ++pos) {
        counts.quotes += data[pos] == '"' ? 1 : 0;
        counts.line_feeds += data[pos] == '\n' ? 1 : 0;
    }
    return counts;
}

// Bit k set when an odd number of the bits 0..k of `quotes` are set: the
// bytes after an opening quote, up to and including the closing one.
std::uint64_t inside_after(std::uint64_t quotes) {
    for (int shift = 1; shift < 64; shift *= 2) quotes ^= quotes << shift;
    return quotes;
}

}  // namespace

void PieceQuotesScan::add_word(std::uint64_t quotes, std::uint64_t line_feeds, std::size_t offset) {
    line_feeds_ += static_cast<std::size_t>(bit_count(line_feeds));
    if (ends_missing_ > 0 && line_feeds != 0) {
        all_line_feeds_ = line_feeds;
        // Line feeds are never quotes, so the parity at one is that of the
        // quotes before it.
        const std::uint64_t inside = inside_after(quotes) ^ parity_;
        note_end(0, line_feeds & ~inside, offset);
        note_end(1, line_feeds & inside, offset);
    }
    if (bit_count(quotes) & 1) parity_ = ~parity_;
}

void PieceQuotesScan::note_end(int start_state, std::uint64_t outside_line_feeds, std::size_t offset) {
    std::size_t& end = result_.first_record_start[start_state];
    if (end != PieceQuotes::NO_END || outside_line_feeds == 0) return;
    const int at = __builtin_ctzll(outside_line_feeds);
    end = offset + static_cast<std::size_t>(at) + 1;
    // line_feeds_ already counts this word's: take back those after `at`.
    const std::uint64_t after = at == 63 ? 0 : all_line_feeds_ >> (at + 1);
    result_.line_feeds_to_start[start_state] = line_feeds_ - static_cast<std::size_t>(bit_count(after));
    --ends_missing_;
}

void PieceQuotesScan::add(const char* data, std::size_t size) {
    std::size_t pos = 0;
    while (pos + 64 <= size && ends_missing_ > 0) {
        const std::size_t stretch = std::min(STRETCH_BYTES, (size - pos) / 64 * 64);
        if (missing_ends_inside_quotes()) {
            // A stretch without quotes cannot end a record of a start
            // that stands inside quotes (a file with none never does).
            const ByteCounts counts = count_quotes_and_line_feeds(data + pos, stretch);
            if (counts.quotes == 0) {
                line_feeds_ += counts.line_feeds;
                pos += stretch;
                continue;
            }
        }
        for (const std::size_t end = pos + stretch; pos < end && ends_missing_ > 0; pos += 64) {
            add_word(match_64(data + pos, '"'), match_64(data + pos, '\n'), offset_ + pos);
        }
    }
    if (ends_missing_ == 0) {
        // Both ends known: only the quotes' parity and the line feeds are
        // left to count.
        const ByteCounts counts = count_quotes_and_line_feeds(data + pos, size - pos);
        line_feeds_ += counts.line_feeds;
        if (counts.quotes % 2 != 0) parity_ = ~parity_;
        pos = size;
    }
    if (pos < size) {
        char tail[64] = {};
        std::memcpy(tail, data + pos, size - pos);
        add_word(match_64(tail, '"'), match_64(tail, '\n'), offset_ + pos);
    }
    offset_ += size;
}

bool PieceQuotesScan::missing_ends_inside_quotes() const {
    for (int state = 0; state < 2; ++state) {
        const bool inside = (parity_ != 0) != (state == 1);
        if (result_.first_record_start[state] == PieceQuotes::NO_END && !inside) return false;
    }
    return true;
}

PieceQuotes PieceQuotesScan::result() const {
    PieceQuotes result = result_;
    result.odd_quotes = parity_ != 0;
    result.line_feeds = line_feeds_;
    return result;
}

PieceQuotes scan_piece_quotes(const char* data, std::size_t size) {
    PieceQuotesScan scan;
    scan.add(data, size);
    return scan.result();
}

std::vector<ByteRange> plan_record_ranges(std::size_t data_begin, std::size_t data_end,
                                          std::size_t piece_size,
                                          const std::vector<PieceQuotes>& pieces) {
    return plan_record_ranges_counted(data_begin, data_end, piece_size, pieces).ranges;
}

RecordRanges plan_record_ranges_counted(std::size_t data_begin, std::size_t data_end, std::size_t piece_size,
                                        const std::vector<PieceQuotes>& pieces) {
    RecordRanges planned;
    if (data_begin >= data_end) return planned;
    std::size_t range_begin = data_begin;
    std::size_t line_feeds = 0;  // in the range so far
    bool inside = false;         // the state at the start of the piece
    for (std::size_t piece_idx = 0; piece_idx < pieces.size(); ++piece_idx) {
        const PieceQuotes& piece = pieces[piece_idx];
        const std::size_t piece_begin = data_begin + piece_idx * piece_size;
        const int state = inside ? 1 : 0;
        const std::size_t start = piece.first_record_start[state];
        if (piece_idx > 0 && start != PieceQuotes::NO_END && piece_begin + start < data_end) {
            const std::size_t before = piece.line_feeds_to_start[state];
            planned.ranges.push_back({range_begin, piece_begin + start});
            planned.line_feeds.push_back(line_feeds + before);
            range_begin = piece_begin + start;
            line_feeds = piece.line_feeds - before;
        } else {
            line_feeds += piece.line_feeds;
        }
        inside ^= piece.odd_quotes;
    }
    planned.ranges.push_back({range_begin, data_end});
    planned.line_feeds.push_back(line_feeds);
    return planned;
}

}  // namespace prelk
