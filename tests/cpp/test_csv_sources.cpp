// Bytes that are not a file on disk, read as if they were: bytes in memory
// (in blocks or not) and a stream handed from one thread to another in
// chunks of any size. Each must give exactly the file's frame or error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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
// `restartable` stream gives its bytes again from the first when asked.
Frame read_streamed(const CsvConfig& config, const std::string& bytes, std::size_t chunk_size, unsigned seed,
                    bool restartable) {
    ChunkPipe pipe(2, chunk_size);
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
        CsvFile file = CsvFile::from_stream(
            [&](char* destination, std::size_t capacity) { return pipe.read(destination, capacity); }, restart);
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
