#include "Trovix/api/internal/HandlerPool.hpp"

#include <algorithm>

namespace trovix::api {

HandlerPool::HandlerPool(std::size_t threads) {
    const std::size_t count = std::max<std::size_t>(1, threads);
    workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back([this] { run(); });
}

HandlerPool::~HandlerPool() { stop(); }

void HandlerPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void HandlerPool::stop() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        dropped.swap(jobs);
    }
    wake.notify_all();
    for (auto& worker : workers)
        if (worker.joinable()) worker.join();
    // `dropped` goes out of scope here, after the workers, without the lock.
}

void HandlerPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

} // namespace trovix::api
