// Bytes of a stream handed from the thread that reads the stream (a
// decompressor, a Python file object) to a thread that parses them, through
// a fixed number of chunks: reading and parsing overlap, and the bytes held
// between them never exceed chunk_count * chunk_size.
//
// One producer and one consumer. The producer asks for a free chunk, fills
// it and passes it on, and ends the stream or cancels it; the consumer reads
// the bytes in order, may ask for the stream again from its first byte, and
// says when it will read no more, whether it finished or failed, so that the
// producer stops. Until then the producer stays ready to start over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "csv/stream_marks.h"

namespace prelk {

// Thrown to the consumer when the producer cancelled the stream.
struct StreamCancelled {};

class ChunkPipe {
public:
    // With `record_first_read`, the producer records what it passes on
    // before the first restart (see first_read), on its own thread.
    ChunkPipe(std::size_t chunk_count, std::size_t chunk_size, bool record_first_read = false);

    // Producer side.
    struct Room {
        char* data = nullptr;
        std::size_t size = 0;
    };
    enum class Wait { READY, TIMED_OUT, CLOSED, RESTART };
    // A free chunk (READY, `room` set), none within `timeout` (TIMED_OUT),
    // none ever again (CLOSED: the consumer reads no more), or the consumer
    // wants the stream from its start (RESTART: open it again, then go on
    // asking for room). After end() no room is handed out, but RESTART and
    // CLOSED still come.
    Wait wait_for_room(std::chrono::milliseconds timeout, Room& room);
    // The room last handed out now holds `count` bytes, 0 < count <= its size.
    void pass_on(std::size_t count);
    // The room last handed out holds nothing: the stream ended.
    void end();
    // The stream failed: the consumer's next read throws StreamCancelled.
    void cancel();

    // Consumer side. Copies up to `capacity` bytes, in order; waits for
    // them; 0 only at the end of the stream.
    std::size_t read(char* destination, std::size_t capacity);
    // Drops what was passed on and asks the producer for the stream again
    // from its first byte; the next read gives that byte.
    void restart();
    // The consumer reads no more: a waiting producer gets CLOSED.
    void close_reading();
    // What the stream gave before the first restart, as far as it was
    // passed on so far: at least every byte the consumer read of it.
    FirstRead first_read();

private:
    // Under the lock: what the producer recorded, made visible to first_read().
    void publish_first_read();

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
    // Restarts so far, and their count when that room was handed out: a
    // room filled from the stream before a restart is dropped.
    std::size_t generation_ = 0;
    std::size_t room_generation_ = 0;
    bool restart_asked_ = false;
    bool have_current_ = false;          // the consumer holds a chunk
    Filled current_{0, 0};
    std::size_t current_offset_ = 0;
    bool ended_ = false;
    bool cancelled_ = false;
    bool reading_closed_ = false;
    bool record_first_read_ = false;
    FirstReadRecorder recorder_;  // the producer's alone
    FirstRead first_read_;        // what it recorded, published with the chunks
};

}  // namespace prelk
