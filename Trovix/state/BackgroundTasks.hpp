#pragma once
// Threads the shell starts for work that must not block the interface (update
// checks, the purge of data folders). Each gets a stop token; stopAndJoin()
// requests every stop and waits, so no such thread outlives the quit. Threads
// that have ended are joined when the next one starts.
//
// Any thread; `mutex` guards the list and is never held while work runs or
// while threads are joined.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace trovix::shell {

class BackgroundTasks {
public:
    BackgroundTasks() = default;
    ~BackgroundTasks() { stopAndJoin(); }
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    /// Runs `work` on a new thread; nothing after stopAndJoin().
    void start(std::function<void(std::stop_token)> work);
    /// Requests every stop and joins every thread.
    void stopAndJoin();

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex mutex;
    std::vector<Task> tasks; // guarded by mutex
    bool stopped = false;    // guarded by mutex
};

} // namespace trovix::shell
