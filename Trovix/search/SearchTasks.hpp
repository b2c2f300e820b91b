#pragma once
// The threads of the runs a model of the search starts (searches, folder
// loads, filter ranges): each run has a thread of its own, so a new run never
// waits for the one it replaces; the replaced one is asked to stop and ends
// at its next checkpoint.
//
// Threads that have ended are joined when the next run starts; the
// destructor asks every run to stop and waits for all of them. Actor:
// `mutex` guards `tasks`; it is never held while a run goes on or is joined.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace trovix::search {

class SearchTasks {
public:
    SearchTasks() = default;
    ~SearchTasks();
    SearchTasks(const SearchTasks&) = delete;
    SearchTasks& operator=(const SearchTasks&) = delete;

    /// Asks the run started last to stop and starts `work` on a new thread.
    /// Any thread but a run's own.
    void start(std::function<void(std::stop_token)> work);
    /// Asks the run started last to stop. Any thread.
    void cancel();
    /// Waits until every run started so far has ended. Not from a run.
    void waitUntilIdle();

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<Task> takeEnded(bool all);

    std::mutex mutex;
    std::vector<Task> tasks; // guarded by mutex; the last one is the newest
};

} // namespace trovix::search
