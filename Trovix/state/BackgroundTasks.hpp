#pragma once
// Threads the shell starts for work that must not block the interface (update
// checks, the purge of data folders). Each gets a stop token; stopAndJoin()
// requests every stop and waits, so no such thread outlives the quit. Threads
// that have ended are joined when the next one starts. Work whose thread the
// system refuses (no threads or address space left for the process) waits, in
// order, for the next thread: one that ends its own work takes it on, or the
// one the next start makes; work still waiting at stopAndJoin() is dropped,
// as its stop was asked for.
//
// Any thread; `mutex` guards the list and is never held while work runs or
// while threads are joined.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace trovix::state {

class BackgroundTasks {
public:
    BackgroundTasks() = default;
    ~BackgroundTasks() { stopAndJoin(); }
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    /// Runs `work` on a new thread (or, when that is refused, on the next
    /// one); nothing after stopAndJoin().
    void start(std::function<void(std::stop_token)> work);
    /// Requests every stop and joins every thread.
    void stopAndJoin();

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    /// Runs the waiting work, oldest first, until none is left or `stop` is asked.
    void runWaiting(std::stop_token stop);

    std::mutex mutex;
    std::vector<Task> tasks;                                // guarded by mutex
    std::deque<std::function<void(std::stop_token)>> waiting; // guarded by mutex
    bool stopped = false;                                   // guarded by mutex
    bool refusalLogged = false;                             // guarded by mutex; once per run of refusals
};

} // namespace trovix::state
