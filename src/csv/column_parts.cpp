#include "csv/column_parts.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>

#include "core/huge_pages.h"
#include "core/mask_words.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace prelk {

namespace {

// Empties a part that was copied, counting what it held.
void release_part(Column& part, MemoryGivenBack& given_back) {
    given_back.freed(part.memory_usage());
    part = Column(part.name(), part.dtype());
}

// Copies `count` bits from the start of `source` to bit `at` of `target`,
// a word at a time. `target` is sized and its words past `at` are zero.
void copy_bits(std::uint64_t* target, std::size_t at, const std::uint64_t* source, std::size_t count) {
    const std::size_t words = mask_word_count(count);
    const std::size_t shift = at % kRowsPerWord;
    std::uint64_t* out = target + at / kRowsPerWord;
    for (std::size_t word_idx = 0; word_idx < words; ++word_idx) {
        std::uint64_t word = source[word_idx];
        if (word_idx + 1 == words) word &= last_word_bits(count);
        out[word_idx] |= word << shift;
        // The high bits spill into the next word, which exists whenever they
        // hold a row.
        if (shift != 0 && (word >> (kRowsPerWord - shift)) != 0) {
            out[word_idx + 1] |= word >> (kRowsPerWord - shift);
        }
    }
}

std::vector<bool> joined_bits(std::size_t rows, const std::vector<const std::vector<bool>*>& parts) {
    std::vector<bool> joined(rows, false);
    std::uint64_t* words = mask_words(joined);
    std::size_t at = 0;
    for (const std::vector<bool>* part : parts) {
        copy_bits(words, at, mask_words(*part), part->size());
        at += part->size();
    }
    return joined;
}

template <typename Value>
std::vector<Value> joined_values(std::size_t rows, std::vector<Column>& parts, MemoryGivenBack& given_back) {
    auto joined = vector_in_huge_pages<std::vector<Value>>(rows);
    for (Column& part : parts) {
        const auto& values = std::get<std::vector<Value>>(part.data());
        joined.insert(joined.end(), values.begin(), values.end());
        release_part(part, given_back);
    }
    return joined;
}

PackedStrings joined_texts(std::size_t rows, std::vector<Column>& parts, MemoryGivenBack& given_back) {
    std::size_t bytes = 0;
    for (const Column& part : parts) bytes += std::get<PackedStrings>(part.data()).byte_count();
    // Sized first, then written through a pointer: the shift of each
    // part's offsets is then a loop the compiler can vectorise.
    auto offsets = sized_in_huge_pages<std::vector<std::int64_t>>(rows + 1);
    // Text bytes in ordinary pages: asking huge pages for them made the
    // join stall now and then while the kernel gathered them (a text file
    // read in 0.1 s one time, 0.25 s the next).
    std::vector<char> text_bytes;
    text_bytes.reserve(bytes);
    std::int64_t* out = offsets.data() + 1;
    for (Column& part : parts) {
        const auto& texts = std::get<PackedStrings>(part.data());
        const auto shift = static_cast<std::int64_t>(text_bytes.size());
        text_bytes.insert(text_bytes.end(), texts.bytes_data(), texts.bytes_data() + texts.byte_count());
        const std::int64_t* part_offsets = texts.offsets_data();
        const std::size_t part_rows = texts.size();
        for (std::size_t row = 0; row < part_rows; ++row) out[row] = part_offsets[row + 1] + shift;
        out += part_rows;
        release_part(part, given_back);
    }
    if (rows == 0) return PackedStrings();
    return PackedStrings::from_layout(std::move(offsets), std::move(text_bytes));
}

}  // namespace

void MemoryGivenBack::freed(std::size_t bytes) {
    const std::size_t before = pending_.fetch_add(bytes);
    if (before + bytes < every_bytes_ || before >= every_bytes_) return;
    // This call crossed the mark: it alone gives back, then starts a new count.
    pending_.store(0);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

Column join_column_parts(const std::string& name, DType dtype, std::vector<Column>& parts,
                         MemoryGivenBack& given_back) {
    std::size_t rows = 0;
    std::vector<const std::vector<bool>*> masks;
    for (const Column& part : parts) {
        rows += part.size();
        masks.push_back(&part.null_mask());
    }
    // Masks first: the parts' storage goes as it is copied, masks with it.
    NullMask nulls = joined_bits(rows, masks);
    ColumnData data;
    switch (dtype) {
        case DType::INT64: data = joined_values<std::int64_t>(rows, parts, given_back); break;
        case DType::FLOAT64: data = joined_values<double>(rows, parts, given_back); break;
        case DType::STRING: data = joined_texts(rows, parts, given_back); break;
        case DType::BOOL: {
            std::vector<const std::vector<bool>*> values;
            for (const Column& part : parts) values.push_back(&std::get<std::vector<bool>>(part.data()));
            data = joined_bits(rows, values);
            for (Column& part : parts) release_part(part, given_back);
            break;
        }
        default: for (Column& part : parts) release_part(part, given_back); break;
    }
    return Column(name, dtype, std::move(data), std::move(nulls));
}

}  // namespace prelk
