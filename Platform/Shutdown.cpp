#include "Platform/Shutdown.hpp"

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable threadEnded;
    std::vector<std::function<void()>> stops; // guarded by mutex
    std::list<std::thread> running;           // guarded by mutex; background threads at work
    std::vector<std::thread> ended;           // guarded by mutex; finished, not yet joined
    bool threadsJoined = false;               // guarded by mutex
    bool stopped = false;                     // guarded by mutex
};

Registry& registry() {
    static auto* instance = new Registry(); // reached from other objects' creation until the end
    return *instance;
}

void joinAll(std::vector<std::thread>& threads) {
    for (auto& thread : threads) thread.join();
}

} // namespace

void registerProcessWorker(std::function<void()> stopAndJoin) {
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (!r.stopped) {
            r.stops.push_back(std::move(stopAndJoin));
            return;
        }
    }
    stopAndJoin();
}

void startProcessThread(std::function<void()> work) {
    auto& r = registry();
    std::vector<std::thread> finished;
    std::unique_lock lock(r.mutex);
    finished.swap(r.ended);
    if (r.threadsJoined) {
        lock.unlock();
        joinAll(finished);
        std::thread(std::move(work)).join();
        return;
    }
    // The lock is held until the thread object sits in the list: the thread
    // moves itself to `ended` under the same lock when its work returns.
    auto self = r.running.emplace(r.running.end());
    *self = std::thread([&r, self, work = std::move(work)]() mutable {
        work();
        work = nullptr; // what the work captured goes before the thread counts as ended
        std::lock_guard lock(r.mutex);
        r.ended.push_back(std::move(*self));
        r.running.erase(self);
        r.threadEnded.notify_all();
    });
    lock.unlock();
    joinAll(finished);
}

void stopProcessWorkers() {
    auto& r = registry();
    std::vector<std::thread> finished;
    {
        std::unique_lock lock(r.mutex);
        r.threadEnded.wait(lock, [&] { return r.running.empty(); });
        r.threadsJoined = true;
        finished.swap(r.ended);
    }
    joinAll(finished);
    for (;;) {
        std::function<void()> stop;
        {
            std::lock_guard lock(r.mutex);
            if (r.stops.empty()) {
                r.stopped = true;
                return;
            }
            stop = std::move(r.stops.back());
            r.stops.pop_back();
        }
        stop();
    }
}

} // namespace platform
