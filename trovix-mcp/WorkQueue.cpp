// WorkQueue.cpp — a small growing thread pool with a drain wait (see WorkQueue.hpp).
#include "trovix-mcp/WorkQueue.hpp"

namespace trovix::bridge {

WorkQueue::WorkQueue(std::size_t limit) : maxThreads(limit) {}

WorkQueue::~WorkQueue() {
    std::vector<std::jthread> stopping;
    {
        std::lock_guard lock(mutex);
        queue.clear();
        // The threads are taken out under the lock but joined after its release, because a worker
        // needs the mutex to finish its item and to leave its wait.
        stopping = std::move(threads);
    }
    for (auto& thread : stopping) thread.request_stop();
    // jthread joins on destruction.
}

void WorkQueue::submit(std::function<void()> item) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(item));
    ++pending;
    // A notified thread stays counted in `idle` until it has the mutex again, hence the comparison
    // with the queue's length: with one idle thread a first item starts none, but a second one in
    // that gap does (2 > 1).
    if (queue.size() > idle && threads.size() < maxThreads)
        threads.emplace_back([this](std::stop_token stop) { work(stop); });
    wake.notify_one();
}

bool WorkQueue::waitUntilDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return finished.wait_for(lock, limit, [this] { return pending == 0; });
}

void WorkQueue::work(std::stop_token stop) {
    std::unique_lock lock(mutex);
    for (;;) {
        ++idle;
        // False means that a stop was requested while the queue was empty.
        const bool haveItem = wake.wait(lock, stop, [this] { return !queue.empty(); });
        --idle;
        if (!haveItem) return;
        auto item = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        item();
        lock.lock();
        if (--pending == 0) finished.notify_all();
    }
}

} // namespace trovix::bridge
