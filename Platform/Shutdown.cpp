#include "Platform/Shutdown.hpp"

#include "Platform/OutOfResources.hpp"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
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
    std::deque<std::function<void()>> waiting; // guarded by mutex; work whose thread the system refused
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

namespace {

// Runs `work`, then the work that waits for a thread (rule 4), until none is
// left; then the thread counts as ended. Called under no lock.
void runBackgroundWork(Registry& r, std::list<std::thread>::iterator self, std::function<void()> work) {
    for (;;) {
        runPieceOfWork("Background", work);
        work = nullptr; // what the work captured goes before the thread counts as ended
        std::lock_guard lock(r.mutex);
        if (r.waiting.empty()) {
            r.ended.push_back(std::move(*self));
            r.running.erase(self);
            r.threadEnded.notify_all();
            return;
        }
        work = std::move(r.waiting.front());
        r.waiting.pop_front();
    }
}

// Starts a background thread for `work`, under the lock: the lock is held
// until the thread object sits in the list, since the thread moves itself to
// `ended` under the same lock when its work returns. Throws std::system_error
// when the system refuses the thread, with nothing changed.
void startLocked(Registry& r, std::function<void()>& work) {
    auto self = r.running.emplace(r.running.end());
    // The work stays here until the thread runs: a refused thread destroys what it was given.
    auto held = std::make_shared<std::function<void()>>(std::move(work));
    try {
        *self = std::thread([&r, self, held] { runBackgroundWork(r, self, std::move(*held)); });
    } catch (const std::system_error&) {
        r.running.erase(self);
        work = std::move(*held);
        throw;
    }
}

} // namespace

void startProcessThread(std::function<void()> work) {
    auto& r = registry();
    std::vector<std::thread> finished;
    std::unique_lock lock(r.mutex);
    finished.swap(r.ended);
    if (r.threadsJoined) {
        lock.unlock();
        joinAll(finished);
        try {
            std::thread([&work] { work(); }).join();
        } catch (const std::system_error&) {
            work(); // the thread would have been joined at once: the same, on this thread
        }
        return;
    }
    try {
        // Work that waits for a refused thread goes first; this one joins it
        // on the same thread when that can't start.
        if (!r.waiting.empty()) {
            r.waiting.push_back(std::move(work));
            work = std::move(r.waiting.front());
            r.waiting.pop_front();
        }
        startLocked(r, work);
    } catch (const std::system_error& error) {
        if (r.waiting.empty())
            std::cerr << "[Background] could not start a thread, the work waits for the next one: " << error.what()
                      << '\n';
        r.waiting.push_front(std::move(work));
    }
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
    // Work that never found a thread still runs before the services stop.
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(r.mutex);
            if (r.waiting.empty()) break;
            work = std::move(r.waiting.front());
            r.waiting.pop_front();
        }
        runPieceOfWork("Background", work);
    }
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
