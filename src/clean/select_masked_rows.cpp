#include "clean/select_masked_rows.h"

#include <algorithm>
#include <cstring>

#include "core/bit_extract.h"
#include "core/errors.h"
#include "core/huge_pages.h"
#include "core/kept_values.h"
#include "core/mask_words.h"
#include "core/short_text_copy.h"
#include "core/visit_values.h"

namespace prelk {

namespace {

constexpr std::uint64_t kAllRows = ~std::uint64_t{0};

std::size_t kept_count(const KeptRows& kept) {
    std::size_t count = 0;
    for (const std::uint64_t word : kept.words) count += bit_count(word);
    return count;
}

// The highest kept row; only called with at least one row kept.
std::size_t last_kept_row(const KeptRows& kept) {
    std::size_t word_idx = kept.words.size();
    while (kept.words[--word_idx] == 0) {
    }
    return word_idx * kRowsPerWord + 63 - static_cast<std::size_t>(__builtin_clzll(kept.words[word_idx]));
}

// Numbers: a word of kept rows is copied as it is; the others' kept values
// are packed, four rows at a time where the processor can and the packing's
// scratch stays inside both buffers.
template <typename Values>
Values gather_values(const Values& source, const KeptRows& kept, std::size_t count) {
    static_assert(sizeof(typename Values::value_type) == 8, "packed as 8-byte values");
    constexpr std::size_t kWordBytes = kRowsPerWord * 8;
    auto selected = sized_for_overwrite<Values>(count);
    char* out = reinterpret_cast<char*>(selected.data());
    const char* in = reinterpret_cast<const char*>(source.data());
#if defined(PRELK_HAS_AVX2_PACK)
    const bool by_fours = has_avx2_pack();
#endif
    std::size_t written = 0;
    for (std::size_t word_idx = 0; word_idx < kept.words.size(); ++word_idx) {
        const std::uint64_t word = kept.words[word_idx];
        const char* base = in + word_idx * kWordBytes;
        if (word == kAllRows) {
            std::memcpy(out + written * 8, base, kWordBytes);
            written += kRowsPerWord;
            continue;
        }
#if defined(PRELK_HAS_AVX2_PACK)
        if (by_fours && written + kRowsPerWord <= count && (word_idx + 1) * kRowsPerWord <= source.size()) {
            written += pack_kept_values_avx2(base, word, out + written * 8);
            continue;
        }
#endif
        written += pack_kept_values_portable(base, word, out + written * 8);
    }
    return selected;
}

// Calls visit(first, count) for each run of consecutive set bits of
// `word`, in order: rows first .. first + count - 1, counted from the word's
// first row.
template <typename Visit>
inline void for_each_run(std::uint64_t word, const Visit& visit) {
    while (word != 0) {
        const auto first = static_cast<std::size_t>(__builtin_ctzll(word));
        const std::uint64_t from_first = word >> first;
        const std::size_t count =
            ~from_first == 0 ? kRowsPerWord - first : static_cast<std::size_t>(__builtin_ctzll(~from_first));
        visit(first, count);
        if (first + count == kRowsPerWord) return;
        word &= ~std::uint64_t{0} << (first + count);
    }
}

// The offsets of one word's kept texts at `out`, each the sum of the
// lengths before it, after `end`; returns the last.
inline std::int64_t put_kept_offsets(std::uint64_t word, const std::int64_t* base, std::int64_t end,
                                     std::int64_t* out) {
    for (; word != 0; word &= word - 1) {
        const auto row = static_cast<std::size_t>(__builtin_ctzll(word));
        end += base[row + 1] - base[row];
        *out++ = end;
    }
    return end;
}

// Texts of at most this many bytes are copied as one fixed move.
constexpr std::size_t kShortText = 32;
using TextCopier = ShortTextCopier<kShortText>;

// One word's kept texts, a row at a time: each text's bytes go to `end` of
// the target and its offset to `out`; returns the new end. A row a time
// beats a run of rows a time for short texts: a fixed move per text is
// cheaper than telling short runs from long ones, which the processor
// cannot predict. With `Roomy`, the caller knows every fixed move stays
// inside both buffers.
template <bool Roomy>
__attribute__((always_inline)) inline std::int64_t put_kept_texts(std::uint64_t word, const std::int64_t* base,
                                                                  std::int64_t end, std::int64_t* out,
                                                                  const TextCopier& copier) {
    for (; word != 0; word &= word - 1) {
        const auto row = static_cast<std::size_t>(__builtin_ctzll(word));
        const auto from = static_cast<std::size_t>(base[row]);
        const auto length = static_cast<std::size_t>(base[row + 1]) - from;
        if constexpr (Roomy) {
            copier.copy_unchecked(from, static_cast<std::size_t>(end), length);
        } else {
            copier.copy(from, static_cast<std::size_t>(end), length);
        }
        end += static_cast<std::int64_t>(length);
        *out++ = end;
    }
    return end;
}

// One word's kept texts when they are long: their offsets, then their
// bytes a run of kept rows at a time, whose texts lie one after another.
inline std::int64_t put_kept_runs(std::uint64_t word, const std::int64_t* base, std::int64_t end, std::int64_t* out,
                                  const char* source, char* target) {
    auto to = static_cast<std::size_t>(end);
    for_each_run(word, [&](std::size_t first, std::size_t rows) {
        const auto run_start = static_cast<std::size_t>(base[first]);
        const auto length = static_cast<std::size_t>(base[first + rows]) - run_start;
        if (length != 0) std::memcpy(target + to, source + run_start, length);
        to += length;
    });
    return put_kept_offsets(word, base, end, out);
}

// The bytes of the kept texts, in all. Each word's are its rows' bytes less
// those of the rows it drops, or those of the rows it keeps, whichever
// rows are fewer. The first read of the offsets: the lines a few words on
// are fetched ahead, since the rows read are too sparse for the processor
// to see the pattern.
std::size_t kept_byte_count(const std::int64_t* from, const KeptRows& kept, std::size_t row_count) {
    constexpr std::size_t kWordsAhead = 8;
    constexpr std::size_t kOffsetsPerLine = 64 / sizeof(std::int64_t);
    std::int64_t total = 0;
    for (std::size_t word_idx = 0; word_idx < kept.words.size(); ++word_idx) {
        const std::int64_t* base = from + word_idx * kRowsPerWord;
        if (word_idx + kWordsAhead < kept.words.size()) {
            for (std::size_t line = 0; line < kRowsPerWord / kOffsetsPerLine; ++line) {
                __builtin_prefetch(base + kWordsAhead * kRowsPerWord + line * kOffsetsPerLine);
            }
        }
        std::uint64_t word = kept.words[word_idx];
        if (bit_count(word) < kRowsPerWord / 2) {
            for (; word != 0; word &= word - 1) {
                const auto row = static_cast<std::size_t>(__builtin_ctzll(word));
                total += base[row + 1] - base[row];
            }
            continue;
        }
        // The last word may have fewer rows: its bits past them are clear.
        const std::size_t rows = std::min(kRowsPerWord, row_count - word_idx * kRowsPerWord);
        total += base[rows] - base[0];
        for (std::uint64_t dropped = ~word & last_word_bits(rows); dropped != 0; dropped &= dropped - 1) {
            const auto row = static_cast<std::size_t>(__builtin_ctzll(dropped));
            total -= base[row + 1] - base[row];
        }
    }
    return static_cast<std::size_t>(total);
}

// Texts: once the bytes have room, one pass over the offsets writes the
// kept ones and copies the bytes. With most rows kept, the room is that of
// all the rows' bytes, cut to the kept ones after: a pass over the offsets
// less, and the cut room is reused whole by the next result of the same
// frame (see shrink_value_bytes). With few kept, their bytes are counted
// first.
PackedStrings gather_values(const PackedStrings& source, const KeptRows& kept, std::size_t count) {
    const std::int64_t* from = source.offsets_data();
    // A frame's columns may be shorter than its rows; no kept row lies past
    // this one's (select_column checks), so its words there are empty.
    const std::size_t row_count = std::min(kept.rows, source.size());
    const bool sized_by_all = 2 * count >= row_count;
    auto offsets = sized_for_overwrite<TextOffsets>(count + 1);
    auto bytes = sized_for_overwrite<TextBytes>(
        sized_by_all ? static_cast<std::size_t>(from[row_count]) : kept_byte_count(from, kept, row_count));
    const char* in = source.bytes_data();
    const TextCopier copier(in, source.byte_count(), bytes.data(), bytes.size());
    std::int64_t* out = offsets.data();
    *out++ = 0;
    std::int64_t end = 0;
    for (std::size_t word_idx = 0; word_idx < kept.words.size(); ++word_idx) {
        const std::uint64_t word = kept.words[word_idx];
        if (word == 0) continue;
        const std::int64_t* base = from + word_idx * kRowsPerWord;
        // The last word may have fewer rows: its bits past them are clear.
        const std::size_t rows = std::min(kRowsPerWord, row_count - word_idx * kRowsPerWord);
        const std::int64_t span = base[rows] - base[0];
        if (word == kAllRows) {
            // Texts that are all empty may have no bytes at all to copy from.
            if (span != 0) std::memcpy(bytes.data() + end, in + base[0], static_cast<std::size_t>(span));
            const std::int64_t shift = end - base[0];
            for (std::size_t row = 1; row <= kRowsPerWord; ++row) out[row - 1] = base[row] + shift;
            end += span;
        } else if (span > static_cast<std::int64_t>(kShortText * rows)) {
            end = put_kept_runs(word, base, end, out, in, bytes.data());
        } else if (copier.has_room(static_cast<std::size_t>(base[rows]), static_cast<std::size_t>(end + span))) {
            // No text of the word starts past these, in either buffer.
            end = put_kept_texts<true>(word, base, end, out, copier);
        } else {
            end = put_kept_texts<false>(word, base, end, out, copier);
        }
        out += bit_count(word);
    }
    if (sized_by_all) bytes.cut_to(static_cast<std::size_t>(end));
    return PackedStrings::from_layout(std::move(offsets), std::move(bytes));
}

// Appends the low `count` bits of `bits` (the rest zero) at bit `at` of
// zeroed words.
inline void put_bits(std::uint64_t* out, std::size_t at, std::uint64_t bits, std::size_t count) {
    const std::size_t shift = at % kRowsPerWord;
    out[at / kRowsPerWord] |= bits << shift;
    if (shift != 0 && shift + count > kRowsPerWord) out[at / kRowsPerWord + 1] |= bits >> (kRowsPerWord - shift);
}

// Bits (null masks, bools): the kept bits of each word are packed down and
// placed after the ones before.
// Always inlined, so that each caller's processor features reach `extract`.
template <typename Extract>
__attribute__((always_inline)) inline void gather_bit_words(const std::uint64_t* in, const KeptRows& kept, std::uint64_t* out, const Extract& extract) {
    std::size_t at = 0;
    for (std::size_t word_idx = 0; word_idx < kept.words.size(); ++word_idx) {
        const std::uint64_t word = kept.words[word_idx];
        if (word == 0) continue;
        const std::size_t count = bit_count(word);
        put_bits(out, at, word == kAllRows ? in[word_idx] : extract(in[word_idx], word), count);
        at += count;
    }
}

#if defined(PRELK_HAS_BMI2_EXTRACT)
__attribute__((target("bmi2"))) void gather_bit_words_bmi2(const std::uint64_t* in, const KeptRows& kept,
                                                           std::uint64_t* out) {
    gather_bit_words(in, kept, out, [](std::uint64_t bits, std::uint64_t keep) { return extract_bits_bmi2(bits, keep); });
}
#endif

BitVector gather_bits(const BitVector& source, const KeptRows& kept, std::size_t count) {
    BitVector selected(count, false);
    const std::uint64_t* in = mask_words(source);
    std::uint64_t* out = mask_words(selected);
#if defined(PRELK_HAS_BMI2_EXTRACT)
    if (has_fast_bit_extract()) {
        gather_bit_words_bmi2(in, kept, out);
        return selected;
    }
#endif
    gather_bit_words(in, kept, out, extract_bits_portable);
    return selected;
}

Column select_column(const Column& source, const KeptRows& kept, std::size_t count, std::size_t last_row) {
    if (count == 0) return Column(source.name(), source.dtype());
    // Same checks, in the same order, as select_rows.
    const ColumnData& data = source.data();
    if (last_row >= source.size()) throw_index_out_of_range();
    if (source.dtype() == DType::NULL_TYPE) {
        return Column(source.name(), source.dtype(), std::monostate{}, NullMask(count, true));
    }
    // Every row, in order: the column as it is, sharing its blocks.
    if (count == source.size() && count == kept.rows) return source;
    ColumnData values = visit_values(data, [&](const auto& typed) -> ColumnData {
        using Values = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<Values, BitVector>) {
            return gather_bits(typed, kept, count);
        } else if constexpr (has_values_v<decltype(typed)>) {
            return gather_values(typed, kept, count);
        } else {
            return std::monostate{};  // NULL_TYPE was handled above
        }
    });
    // A mask without nulls stays without: nothing to gather.
    NullMask nulls = source.null_count() == 0 ? NullMask(count, false) : gather_bits(source.null_mask(), kept, count);
    return Column(source.name(), source.dtype(), std::move(values), std::move(nulls));
}

}  // namespace

Frame select_masked_rows(const Frame& frame, const KeptRows& kept) {
    const std::size_t count = kept_count(kept);
    const std::size_t last_row = count == 0 ? 0 : last_kept_row(kept);
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t col_idx = 0; col_idx < frame.num_cols(); ++col_idx) {
        columns.push_back(select_column(frame.column_by_index(col_idx), kept, count, last_row));
    }
    return Frame(std::move(columns));
}

}  // namespace prelk
