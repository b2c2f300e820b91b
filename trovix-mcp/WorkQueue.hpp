#pragma once
// WorkQueue.hpp — runs the bridge's work items (one per input line) on up to
// `maxThreads` threads, started as they are needed. Items beyond that wait in
// arrival order; since every item holds at most one HTTP transfer, the limit is
// also the most connections the bridge opens to the application at once.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trovix::bridge {

class WorkQueue {
public:
    explicit WorkQueue(std::size_t maxThreads);
    /// Lets running items finish, drops queued ones and joins the threads.
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void submit(std::function<void()> item);
    /// Waits until every submitted item has finished, at most `limit`;
    /// true when they all have.
    bool waitUntilDone(std::chrono::milliseconds limit);

private:
    void work(std::stop_token stop);

    const std::size_t maxThreads;
    std::mutex mutex;
    std::condition_variable_any wake;        // new items, and stop
    std::condition_variable finished;        // pending dropped to 0
    std::deque<std::function<void()>> queue; // guarded by mutex
    std::size_t idle = 0;                    // guarded by mutex: threads waiting for an item
    std::size_t pending = 0;                 // guarded by mutex: items submitted, not yet finished
    std::vector<std::jthread> threads;       // guarded by mutex
};

} // namespace trovix::bridge
