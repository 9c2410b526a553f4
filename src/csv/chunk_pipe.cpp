/*
 * Moves a stream's bytes between two threads by passing chunk indexes around a loop: free, held by
 * the producer, filled, held by the consumer, free again. One mutex guards the queues and flags,
 * while the bytes themselves are written and copied outside it, since a chunk in neither queue
 * belongs to one side. A generation count, raised at each restart, tells chunks of the current
 * stream from those of an abandoned one.
 */
#include "csv/chunk_pipe.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace prelk {

ChunkPipe::ChunkPipe(std::size_t chunk_count, std::size_t chunk_size, bool record_first_read)
    : record_first_read_(record_first_read) {
    if (chunk_count == 0 || chunk_size == 0) throw std::invalid_argument("ChunkPipe needs chunks of some size");
    chunks_.resize(chunk_count);
    for (std::size_t chunk = 0; chunk < chunk_count; ++chunk) {
        chunks_[chunk].resize(chunk_size);
        free_.push_back(chunk);
    }
}

ChunkPipe::Wait ChunkPipe::wait_for_room(std::chrono::milliseconds timeout, Room& room) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Once `ended_` is set, free chunks no longer wake the producer; only closing or a restart
    // does.
    const bool woken = room_freed_.wait_for(
        lock, timeout, [&] { return reading_closed_ || restart_asked_ || (!ended_ && !free_.empty()); });
    if (reading_closed_) return Wait::CLOSED;
    if (restart_asked_) {
        // Cleared on delivery, so several restarts made before the producer looks give a single
        // RESTART.
        restart_asked_ = false;
        return Wait::RESTART;
    }
    if (!woken) return Wait::TIMED_OUT;
    // The chunk now sits in neither queue, so a restart cannot recycle it while the producer fills
    // it; pass_on() or end() must put it back.
    producer_chunk_ = free_.front();
    free_.pop_front();
    room_generation_ = generation_;
    room = Room{chunks_[producer_chunk_].data(), chunks_[producer_chunk_].size()};
    return Wait::READY;
}

void ChunkPipe::pass_on(std::size_t count) {
    // Hashed before it is published, without the lock: the consumer never
    // reads a byte that first_read() does not cover.
    const bool first_read = record_first_read_ && room_generation_ == 0;
    if (first_read) recorder_.add(chunks_[producer_chunk_].data(), count);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (first_read) publish_first_read();
        if (room_generation_ != generation_) {
            // Needs no notify: the only thread that waits for room is the one running this.
            free_.push_back(producer_chunk_);  // bytes of the stream before a restart
            return;
        }
        filled_.push_back(Filled{producer_chunk_, count});
    }
    bytes_passed_.notify_one();
}

void ChunkPipe::end() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(producer_chunk_);
        // Set before the generation check: the first stream did reach its end, even if a restart
        // came meanwhile.
        if (record_first_read_ && room_generation_ == 0) first_read_.reached_end = true;
        // An end that belongs to the stream before a restart must not end the new one.
        if (room_generation_ != generation_) return;
        ended_ = true;
    }
    bytes_passed_.notify_one();
}

void ChunkPipe::cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    bytes_passed_.notify_one();
}

std::size_t ChunkPipe::read(char* destination, std::size_t capacity) {
    if (capacity == 0) return 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (cancelled_) throw StreamCancelled{};
    // A used-up chunk goes back only at the next read, because the copy below runs after the lock
    // is released.
    if (have_current_ && current_offset_ == current_.count) {
        free_.push_back(current_.chunk);
        have_current_ = false;
        room_freed_.notify_one();
    }
    if (!have_current_) {
        bytes_passed_.wait(lock, [&] { return cancelled_ || ended_ || !filled_.empty(); });
        if (cancelled_) throw StreamCancelled{};
        if (filled_.empty()) return 0;  // ended
        current_ = filled_.front();
        filled_.pop_front();
        current_offset_ = 0;
        have_current_ = true;
    }
    // The chunk is the consumer's alone until it is handed back: copy
    // without the lock.
    const char* source = chunks_[current_.chunk].data() + current_offset_;
    // A read never spans two chunks: with 10 bytes in the chunk and a capacity of 4, successive
    // reads give 4, 4 and 2, so a short count does not mean the end.
    const std::size_t count = std::min(capacity, current_.count - current_offset_);
    current_offset_ += count;
    lock.unlock();
    std::memcpy(destination, source, count);
    return count;
}

void ChunkPipe::restart() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (have_current_) free_.push_back(current_.chunk);
        have_current_ = false;
        for (const Filled& filled : filled_) free_.push_back(filled.chunk);
        filled_.clear();
        ended_ = false;
        ++generation_;
        restart_asked_ = true;
    }
    room_freed_.notify_one();
}

void ChunkPipe::close_reading() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_closed_ = true;
    }
    room_freed_.notify_one();
}

void ChunkPipe::publish_first_read() {
    // Only the marks new since the last chunk are copied: copying them all
    // at every chunk would cost the square of the stream's length.
    const FirstRead& recorded = recorder_.read();
    // With 3 marks published and 5 recorded, this appends the last 2.
    first_read_.marks.insert(first_read_.marks.end(),
                             recorded.marks.begin() + static_cast<std::ptrdiff_t>(first_read_.marks.size()),
                             recorded.marks.end());
    first_read_.size = recorded.size;
    first_read_.hash = recorded.hash;
}

FirstRead ChunkPipe::first_read() {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_read_;
}

}  // namespace prelk
