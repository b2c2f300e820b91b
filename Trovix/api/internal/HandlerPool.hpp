#pragma once
// HandlerPool — the fixed set of threads on which route handlers run, so that
// a handler that waits (for the registry, the main thread, the network) never
// holds up the reading and writing of other connections.
//
// Jobs run in submission order on the first free thread. stop() lets running
// jobs finish and drops queued ones. Any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trovix::api {

class HandlerPool {
public:
    explicit HandlerPool(std::size_t threads);
    ~HandlerPool();
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    /// Queues `job`; dropped after stop().
    void post(std::function<void()> job);
    /// Waits for running jobs, drops queued ones, ends the threads. Idempotent.
    void stop();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs; // guarded by mutex
    bool stopping = false;                  // guarded by mutex
    std::vector<std::thread> workers;       // started last
};

} // namespace trovix::api
