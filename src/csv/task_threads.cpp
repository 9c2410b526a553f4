/*
 * Runs numbered tasks on a set of threads while the calling thread waits and polls. The workers
 * share one queue on the caller's stack and claim task numbers from an atomic counter until the
 * numbers run out or a stop flag is set. A task that throws sets that flag and leaves its
 * exception in the queue. The caller joins the started threads before it rethrows anything,
 * because they hold references to the queue and the task function.
 */
#include "csv/task_threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace prelk {

namespace {

// What the workers share.
class TaskQueue {
public:
    TaskQueue(std::size_t count, const std::function<void(std::size_t)>& task) : count_(count), task_(task) {}

    void work() {
        for (;;) {
            // The flag is read before a number is claimed, so a claimed number below count_ is
            // always run. If 2 and 3 are claimed and 3 fails first, 2 still runs and can replace
            // the recorded failure.
            if (stopped_.load(std::memory_order_relaxed)) break;
            const std::size_t index = next_.fetch_add(1);
            if (index >= count_) break;
            try {
                task_(index);
            } catch (...) {
                fail(index, std::current_exception());
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ++workers_done_;
        all_done_.notify_all();
    }

    void stop() { stopped_.store(true); }

    // Waits until `workers` have finished or `interval` has passed.
    bool wait_for(std::size_t workers, std::chrono::milliseconds interval) {
        std::unique_lock<std::mutex> lock(mutex_);
        return all_done_.wait_for(lock, interval, [&] { return workers_done_ == workers; });
    }

    void rethrow_failure() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void fail(std::size_t index, std::exception_ptr error) {
        stopped_.store(true);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_ || index < failed_index_) {
            failure_ = error;
            failed_index_ = index;
        }
    }

    const std::size_t count_;
    const std::function<void(std::size_t)>& task_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable all_done_;
    std::size_t workers_done_ = 0;
    std::exception_ptr failure_;
    std::size_t failed_index_ = 0;
};

}  // namespace

void TaskThreads::operator()(std::size_t count, const std::function<void(std::size_t)>& task) const {
    if (count == 0) return;
    // With 8 threads and 3 tasks this gives 3 workers; threads = 0 still gives 1.
    const std::size_t workers = std::max<std::size_t>(1, std::min(threads, count));
    TaskQueue queue(count, task);
    std::vector<std::thread> started;
    std::exception_ptr poll_error;
    try {
        for (std::size_t worker = 0; worker < workers; ++worker) {
            started.emplace_back([&queue] { queue.work(); });
        }
        while (!queue.wait_for(started.size(), poll_interval)) {
            if (poll) poll();
        }
    } catch (...) {
        // A failed poll or a thread that could not start: nothing new
        // starts, what runs ends, and only then does the error leave.
        poll_error = std::current_exception();
        queue.stop();
    }
    for (std::thread& thread : started) thread.join();
    // An error from polling or from starting a thread wins over a task failure held in the queue.
    if (poll_error) std::rethrow_exception(poll_error);
    queue.rethrow_failure();
}

}  // namespace prelk
