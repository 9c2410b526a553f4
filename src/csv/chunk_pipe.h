// Bytes of a stream handed from the thread that reads the stream (a
// decompressor, a Python file object) to a thread that parses them, through
// a fixed number of chunks: reading and parsing overlap, and the bytes held
// between them never exceed chunk_count * chunk_size.
//
// One producer and one consumer. The producer asks for a free chunk, fills
// it and passes it on, and ends the stream or cancels it; the consumer reads
// the bytes in order and says when it will read no more, whether it finished
// or failed, so that the producer stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace prelk {

// Thrown to the consumer when the producer cancelled the stream.
struct StreamCancelled {};

class ChunkPipe {
public:
    ChunkPipe(std::size_t chunk_count, std::size_t chunk_size);

    // Producer side.
    struct Room {
        char* data = nullptr;
        std::size_t size = 0;
    };
    enum class Wait { READY, TIMED_OUT, CLOSED };
    // A free chunk (READY, `room` set), none within `timeout` (TIMED_OUT),
    // or none ever again (CLOSED: the consumer reads no more).
    Wait wait_for_room(std::chrono::milliseconds timeout, Room& room);
    // The room last handed out now holds `count` bytes, 0 < count <= its size.
    void pass_on(std::size_t count);
    // No bytes after those passed on.
    void end();
    // The stream failed: the consumer's next read throws StreamCancelled.
    void cancel();

    // Consumer side. Copies up to `capacity` bytes, in order; waits for
    // them; 0 only at the end of the stream.
    std::size_t read(char* destination, std::size_t capacity);
    // The consumer reads no more: a waiting producer gets CLOSED.
    void close_reading();

private:
    struct Filled {
        std::size_t chunk;
        std::size_t count;
    };

    std::vector<std::vector<char>> chunks_;
    std::mutex mutex_;
    std::condition_variable room_freed_;
    std::condition_variable bytes_passed_;
    std::deque<std::size_t> free_;
    std::deque<Filled> filled_;
    std::size_t producer_chunk_ = 0;     // the room last handed out
    bool have_current_ = false;          // the consumer holds a chunk
    Filled current_{0, 0};
    std::size_t current_offset_ = 0;
    bool ended_ = false;
    bool cancelled_ = false;
    bool reading_closed_ = false;
};

}  // namespace prelk
