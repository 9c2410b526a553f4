// Bytes that are not a file on disk, read as if they were: bytes in memory
// (in blocks or not) and a stream handed from one thread to another in
// chunks of any size. Each must give exactly the file's frame or error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "csv/block_read.h"
#include "csv/chunk_pipe.h"
#include "csv/csv_file.h"
#include "csv/read_frame.h"
#include "csv/reader.h"
#include "csv/task_threads.h"
#include "random_csv.h"
#include "test_csv_helpers.h"

using namespace prelk;
using prelk::testing::configs_for;
using prelk::testing::outcome;
using prelk::testing::random_csv;
using prelk::testing::TempCsv;
using prelk::testing::visible;

namespace {

constexpr std::chrono::milliseconds kWait{5};

// Passes `bytes` through a pipe in chunks of random sizes up to
// `chunk_size`, from a thread of its own, and reads the stream's frame. A
// `restartable` stream gives its bytes again from the first when asked;
// its first read is recorded by the pipe for even seeds, else by the file.
Frame read_streamed(const CsvConfig& config, const std::string& bytes, std::size_t chunk_size, unsigned seed,
                    bool restartable) {
    const bool pipe_records = restartable && seed % 2 == 0;
    ChunkPipe pipe(2, chunk_size, pipe_records);
    std::thread producer([&] {
        std::mt19937 generator(seed);
        std::size_t next = 0;
        while (true) {
            ChunkPipe::Room room;
            const ChunkPipe::Wait wait = pipe.wait_for_room(kWait, room);
            if (wait == ChunkPipe::Wait::CLOSED) return;
            if (wait == ChunkPipe::Wait::RESTART) next = 0;
            if (wait != ChunkPipe::Wait::READY) continue;
            const std::size_t count = std::min<std::size_t>(1 + generator() % room.size, bytes.size() - next);
            if (count == 0) {
                pipe.end();
                continue;
            }
            std::memcpy(room.data, bytes.data() + next, count);
            next += count;
            pipe.pass_on(count);
        }
    });
    struct Joiner {
        std::thread& thread;
        ~Joiner() { thread.join(); }
    } joiner{producer};
    try {
        std::function<void()> restart;
        if (restartable) restart = [&] { pipe.restart(); };
        std::function<FirstRead()> first_read;
        if (pipe_records) first_read = [&] { return pipe.first_read(); };
        CsvFile file = CsvFile::from_stream(
            [&](char* destination, std::size_t capacity) { return pipe.read(destination, capacity); }, restart, 0,
            first_read);
        Frame frame = read_frame(config, file);
        pipe.close_reading();
        return frame;
    } catch (...) {
        pipe.close_reading();
        throw;
    }
}

}  // namespace

TEST(Sources, BytesInMemoryAndStreamsEqualTheFile) {
    std::mt19937 generator(31);
    const TaskThreads two{2, {}, kWait};
    const int inputs = std::getenv("PRELK_SANITIZED") != nullptr ? 30 : 120;
    for (int input = 0; input < inputs; ++input) {
        const std::string bytes = random_csv(generator);
        TempCsv disk(bytes);
        for (const CsvConfig& config : configs_for(generator)) {
            const std::string expected = outcome([&] { return CsvReader(config).read(disk.path()); });
            ASSERT_EQ(outcome([&] {
                          CsvFile file = CsvFile::in_memory(bytes.data(), bytes.size());
                          return read_frame(config, file);
                      }),
                      expected)
                << "in memory: «" << visible(bytes) << "»";
            for (std::size_t block_size = 1; block_size <= bytes.size() + 1; block_size += 1 + block_size) {
                ASSERT_EQ(outcome([&] {
                              CsvFile file = CsvFile::in_memory(bytes.data(), bytes.size());
                              return read_frame_in_blocks(config, file, BlockReadOptions{block_size}, two);
                          }),
                          expected)
                    << "in memory, blocks of " << block_size << ": «" << visible(bytes) << "»";
            }
            for (const std::size_t chunk_size : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
                for (const bool restartable : {false, true}) {
                    ASSERT_EQ(outcome([&] { return read_streamed(config, bytes, chunk_size, input, restartable); }),
                              expected)
                        << "streamed in chunks up to " << chunk_size << (restartable ? ", restartable" : "")
                        << ": «" << visible(bytes) << "»";
                }
            }
        }
    }
}

TEST(Sources, ACancelledStreamStopsTheReaderAndAClosedReaderStopsTheStream) {
    ChunkPipe pipe(1, 4);
    ChunkPipe::Room room;
    ASSERT_EQ(pipe.wait_for_room(kWait, room), ChunkPipe::Wait::READY);
    std::memcpy(room.data, "a,b\n", 4);
    pipe.pass_on(4);
    // The only chunk is full until the reader hands it back.
    EXPECT_EQ(pipe.wait_for_room(kWait, room), ChunkPipe::Wait::TIMED_OUT);
    char bytes[8];
    EXPECT_EQ(pipe.read(bytes, 3), 3u);
    EXPECT_EQ(pipe.read(bytes, 8), 1u);
    pipe.cancel();
    EXPECT_THROW(pipe.read(bytes, 8), StreamCancelled);
    pipe.close_reading();
    EXPECT_EQ(pipe.wait_for_room(kWait, room), ChunkPipe::Wait::CLOSED);
}

TEST(Sources, ARestartDropsWhatWasPassedOnAndWhatWasBeingFilled) {
    ChunkPipe pipe(2, 4);
    ChunkPipe::Room room;
    ASSERT_EQ(pipe.wait_for_room(kWait, room), ChunkPipe::Wait::READY);
    std::memcpy(room.data, "old1", 4);
    pipe.pass_on(4);
    ASSERT_EQ(pipe.wait_for_room(kWait, room), ChunkPipe::Wait::READY);  // filling "old2" when the restart comes
    char bytes[8];
    EXPECT_EQ(pipe.read(bytes, 2), 2u);
    pipe.restart();
    std::memcpy(room.data, "old2", 4);
    pipe.pass_on(4);  // from before the restart: dropped
    ASSERT_EQ(pipe.wait_for_room(kWait, room), ChunkPipe::Wait::RESTART);
    ASSERT_EQ(pipe.wait_for_room(kWait, room), ChunkPipe::Wait::READY);
    std::memcpy(room.data, "new", 3);
    pipe.pass_on(3);
    ASSERT_EQ(pipe.wait_for_room(kWait, room), ChunkPipe::Wait::READY);
    pipe.end();
    // An ended stream hands out no room, but can still be asked for again.
    EXPECT_EQ(pipe.wait_for_room(kWait, room), ChunkPipe::Wait::TIMED_OUT);
    EXPECT_EQ(pipe.read(bytes, 8), 3u);
    EXPECT_EQ(std::string(bytes, 3), "new");
    EXPECT_EQ(pipe.read(bytes, 8), 0u);
}

TEST(Sources, AStreamIsNeverReadAgainNorAtAnOffset) {
    CsvFile stream = CsvFile::from_stream([](char*, std::size_t) { return std::size_t{0}; });
    EXPECT_EQ(stream.size_when_opened(), 0u);
    EXPECT_FALSE(stream.can_read_again());
    char byte = 0;
    EXPECT_THROW(stream.read_at(0, &byte, 1), std::logic_error);
    // An empty stream reads like an empty file: a frame without columns.
    EXPECT_EQ(read_frame(CsvConfig{}, stream).num_cols(), 0u);
}

namespace {

// A stream over `first` that gives `second` once restarted, in reads of
// random sizes, as a file object replaced between two reads would.
Frame read_changing(const std::string& first, const std::string& second) {
    std::mt19937 random(11);
    const std::string* bytes = &first;
    std::size_t at = 0;
    CsvFile stream = CsvFile::from_stream(
        [&](char* destination, std::size_t capacity) {
            const std::size_t count = std::min({capacity, bytes->size() - at, std::size_t{1 + random() % 5000}});
            std::memcpy(destination, bytes->data() + at, count);
            at += count;
            return count;
        },
        [&] {
            bytes = &second;
            at = 0;
        });
    return read_frame(CsvConfig{}, stream);
}

// "i,i" rows, the id of row `text_row` being "x", so that a stream read goes
// back for the ids before it.
std::string rows(std::size_t count, std::size_t text_row) {
    std::string bytes = "id,num\n";
    for (std::size_t row = 0; row < count; ++row) {
        bytes += (row == text_row ? "x" : std::to_string(row)) + "," + std::to_string(row) + "\n";
    }
    return bytes;
}

std::string with_byte(std::string bytes, std::size_t position, char byte) {
    bytes[position] = byte;
    return bytes;
}

}  // namespace

TEST(Sources, AStreamReadAgainMustGiveTheBytesItFirstGave) {
    const std::size_t count = 300000;  // over 3 MiB: several points of comparison
    const std::string late = rows(count, count - 1);
    const std::string early = rows(count, 100);
    const std::size_t mark = MARK_SPAN;
    struct Case {
        const char* label;
        std::string first;
        std::string second;
        bool changed;
    };
    const Case cases[] = {
        {"the same bytes", late, late, false},
        {"a digit of the first row", late, with_byte(late, 7, '9'), true},
        {"a digit of the last row", late, with_byte(late, late.size() - 3, '0'), true},
        {"a digit past the rows needed, before the next mark", early,
         with_byte(early, early.find("\n2000,") + 1, '3'), true},
        {"a digit past the next mark after the rows needed", early, with_byte(early, mark + 100, '#'), false},
        {"shorter", late, late.substr(0, late.size() - 9), true},
        {"longer", late, late + "1,1\n", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        if (test.changed) {
            EXPECT_THROW(read_changing(test.first, test.second), StreamChanged);
            continue;
        }
        // A change no row needs is never read: the result is the first version.
        TempCsv file(test.first);
        EXPECT_EQ(outcome([&] { return read_changing(test.first, test.second); }),
                  outcome([&] { return CsvReader(CsvConfig{}).read(file.path()); }));
    }
}

