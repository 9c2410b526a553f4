// A TaskRunner (block_read.h) on threads of its own, for the callers that
// may start threads. Every thread it starts has ended when it returns or
// throws.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace prelk {

struct TaskThreads {
    // Worker threads; at least 1.
    std::size_t threads = 1;
    // Called on the calling thread about every `poll_interval` while the
    // tasks run. It may throw to stop the work: no task starts after that,
    // the running ones finish, and the exception is rethrown.
    std::function<void()> poll;
    std::chrono::milliseconds poll_interval{50};

    // The TaskRunner contract: every task once, the lowest-numbered
    // failure rethrown. Tasks are started in increasing order, so when
    // task k fails every task before it has already started, and none after
    // it is started.
    void operator()(std::size_t count, const std::function<void(std::size_t)>& task) const;
};

}  // namespace prelk
