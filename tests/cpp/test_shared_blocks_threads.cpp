// Several threads copy, clean and write copies of the same frame at once.
// Run under ThreadSanitizer in CI (scripts/test-tsan.sh), where a missing
// ordering between a block's last reader and the writer that then finds the
// block its own is reported as a race.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "clean/clean.h"
#include "core/frame.h"

using namespace prelk;

namespace {

Frame sample_frame(std::size_t rows) {
    Column ids("id", DType::INT64);
    Column names("name", DType::STRING);
    Column scores("score", DType::FLOAT64);
    for (std::size_t row = 0; row < rows; ++row) {
        ids.push_back(static_cast<std::int64_t>(row % 17));
        names.push_back(std::string(row % 3 == 0 ? " Ada " : "alan"));
        if (row % 5 == 0) {
            scores.push_null();
        } else {
            scores.push_back(static_cast<double>(row) / 4);
        }
    }
    std::vector<Column> columns;
    columns.push_back(std::move(ids));
    columns.push_back(std::move(names));
    columns.push_back(std::move(scores));
    return Frame(std::move(columns));
}

// One thread's work: copies and cleaning results of `shared`, each then
// written, so that blocks are detached while other threads still read them.
std::vector<std::size_t> churn(const Frame& shared, int rounds) {
    std::vector<std::size_t> shapes;
    for (int round = 0; round < rounds; ++round) {
        Frame copy = shared.clone();
        Frame cleaned = strip_whitespace(drop_nulls(copy, std::nullopt), std::nullopt);
        Frame deduplicated = drop_duplicates(cleaned, Subset{{"id", "name"}}, "first");
        Frame filled = fill_nulls(copy, 0.0, std::nullopt);
        copy.column_by_index(round % 3).push_null();
        cleaned.column_by_index(1).push_back(std::string("written"));
        filled.column_by_index(2).push_back(1.5);
        Column alone = shared.column_by_index(round % 3);
        alone.push_null();
        shapes.push_back(deduplicated.num_rows());
        shapes.push_back(cleaned.num_rows());
        shapes.push_back(filled.column_by_index(2).size());
    }
    return shapes;
}

}  // namespace

TEST(SharedBlockThreads, ConcurrentCopiesAndWritesMatchOneThread) {
    const Frame shared = sample_frame(500);
    const std::vector<std::size_t> expected = churn(shared, 20);
    constexpr int kThreads = 4;
    std::vector<std::vector<std::size_t>> results(kThreads);
    std::vector<std::thread> threads;
    for (int thread_idx = 0; thread_idx < kThreads; ++thread_idx) {
        threads.emplace_back([&, thread_idx] { results[thread_idx] = churn(shared, 20); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int thread_idx = 0; thread_idx < kThreads; ++thread_idx) {
        EXPECT_EQ(results[thread_idx], expected) << "thread " << thread_idx;
    }
    // Nothing any thread did reached the shared frame.
    const Frame fresh = sample_frame(500);
    for (std::size_t col_idx = 0; col_idx < shared.num_cols(); ++col_idx) {
        const Column& column = shared.column_by_index(col_idx);
        ASSERT_EQ(column.size(), 500u);
        for (std::size_t row = 0; row < column.size(); ++row) {
            ASSERT_EQ(column.at(row), fresh.column_by_index(col_idx).at(row)) << col_idx << ", " << row;
        }
    }
}

// The writer that finds a block its own right after another thread let go
// of it must see that thread's reads as finished.
TEST(SharedBlockThreads, LastHolderWritesAfterOthersRelease) {
    for (int round = 0; round < 200; ++round) {
        Column writer("t", DType::STRING);
        writer.push_back(std::string("first"));
        Column reader_copy = writer;
        std::thread reader([copy = std::move(reader_copy)]() mutable {
            volatile std::size_t seen = std::get<PackedStrings>(copy.data())[0].size();
            (void)seen;
        });
        writer.push_back(std::string("second"));  // may detach or write in place
        reader.join();
        writer.push_back(std::string("third"));
        ASSERT_EQ(writer.size(), 3u);
        ASSERT_EQ(writer.at(2), CellValue{std::string("third")});
    }
}
