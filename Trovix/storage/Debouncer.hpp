#pragma once
// Runs only the latest of a burst of work items, once the burst has been quiet
// for a fixed delay: each debounce() cancels the work still waiting and starts
// the delay anew. The delay is a timer of the shared scheduler, so tests step
// it with a manual clock.
//
// The work runs on the scheduler's thread and must be short (hand longer work
// to an executor). Destroying the debouncer cancels waiting work and waits for
// work that is already running, so the work may safely use its owner.
//
// Any thread. `mutex` guards the fields below it; work runs with no lock held.

#include "Platform/Scheduler.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace trovix::storage {

class Debouncer {
public:
    explicit Debouncer(double delaySeconds);
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    /// Cancels the work still waiting, if any, and schedules `work` to run
    /// `delay` seconds from now. Returns at once.
    void debounce(std::function<void()> work);

    double delay() const { return delaySeconds; }
    /// True while work is waiting for its delay or running.
    bool hasCurrentTask() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        std::optional<platform::Scheduler::TimerId> currentTask; // guarded by mutex
        platform::Scheduler* scheduler = nullptr;                // guarded by mutex; owner of currentTask
        std::uint64_t generation = 0;                            // guarded by mutex; bumped per debounce and at the end
        bool running = false;                                    // guarded by mutex
        std::thread::id runner;                                  // guarded by mutex; thread running the work
    };

    const double delaySeconds;
    const std::shared_ptr<State> state = std::make_shared<State>();
};

} // namespace trovix::storage
