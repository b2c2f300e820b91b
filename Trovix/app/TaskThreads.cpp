// TaskThreads — see TaskThreads.hpp.
#include "Trovix/app/TaskThreads.hpp"

#include <pthread.h>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace trovix::app {

namespace {

// A thread starts in microseconds: workers that haven't arrived after this
// long were not started, and the launch goes on without them.
constexpr auto startWait = std::chrono::seconds(30);

// Threads that wait until they are let go, each holding a place.
class Gate {
public:
    void arrive() {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    bool awaitArrivals(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, startWait, [&] { return arrived >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;   // guarded by mutex
    bool open = false; // guarded by mutex
};

// Starts up to `count` threads with the workers' stack that wait at `gate`;
// returns them, as many as the system granted.
std::vector<pthread_t> startWaiters(int count, Gate& gate) {
    std::vector<pthread_t> started;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return started;
    pthread_attr_setstacksize(&attributes, taskThreadStackBytes);
    for (int i = 0; i < count; ++i) {
        pthread_t thread;
        const auto wait = [](void* at) -> void* {
            static_cast<Gate*>(at)->arrive();
            return nullptr;
        };
        if (pthread_create(&thread, &attributes, wait, &gate) != 0) break;
        started.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    return started;
}

} // namespace

int keepTaskThreads() {
    const int wanted = std::max(1, tbb::info::default_concurrency()) - 1; // the waiting threads count as one
    int granted = 0;
    {
        Gate probe;
        const auto waiters = startWaiters(wanted, probe);
        granted = static_cast<int>(waiters.size());
        probe.release();
        for (const pthread_t waiter : waiters) pthread_join(waiter, nullptr);
    }
    // Kept for the life of the process: the bounds, and an arena that holds
    // the pool, so its workers are never ended and started again.
    new tbb::global_control(tbb::global_control::thread_stack_size, taskThreadStackBytes);
    new tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(granted) + 1);
    auto* arena = new tbb::task_arena(granted + 1, 1);
    arena->initialize();
    if (granted > 0) {
        // Each worker takes one task and holds it until all have arrived, so
        // every worker of the pool is started now.
        // A task that comes late (its worker did not start in time) finds the gate open.
        const auto started = std::make_shared<Gate>();
        for (int i = 0; i < granted; ++i) arena->enqueue([started] { started->arrive(); });
        started->awaitArrivals(granted);
        started->release();
    }
    return granted + 1;
}

} // namespace trovix::app
