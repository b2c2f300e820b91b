#pragma once
// MailIndexTrigger — turns wake-ups into runs of one piece of work, never two
// at once. It knows nothing about mail: it only sequences calls of `run`.
//
// Three kinds of wake-up:
//   fire()            run now (or right after the running run returns);
//   signal()          a change was seen: run `debounce` seconds after the last
//                     signal of a burst, but never later than `maxWait` after
//                     its first one;
//   schedule(after:)  run once the delay has passed, unless reset() came in
//                     between.
// Any number of fires while a run is going give exactly one more run, started
// as soon as the running one has returned. reset() makes the trigger
// inactive until the next fire(): pending debounces and scheduled follow-ups
// are dropped, signals are ignored, and the running run is asked to stop (its
// std::stop_token) but stays tracked, so no second run starts before it has
// returned.
//
// Threads: the trigger's state lives on its serial queue "MailIndexTrigger";
// fire(), signal() and schedule() post there and never block. A run goes on a
// thread of its own. Timers go through the shared scheduler (tests step them
// with the manual clock). The destructor is resetAndJoin() and drops what is
// still queued.

#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace trovix::mail {

class MailIndexTrigger {
public:
    struct Timing {
        double debounce = 1.5; ///< seconds of quiet after a signal
        double maxWait = 5.0;  ///< seconds after the first signal of a burst at most
    };
    using Run = std::function<void(std::stop_token)>;

    MailIndexTrigger(Timing timing, Run run);
    ~MailIndexTrigger();
    MailIndexTrigger(const MailIndexTrigger&) = delete;
    MailIndexTrigger& operator=(const MailIndexTrigger&) = delete;

    /// Activates the trigger and runs now. Any thread.
    void fire();
    /// A change was seen (ignored while inactive). Any thread.
    void signal();
    /// Runs after `seconds`, when no reset() came in between. Any thread.
    void schedule(double seconds);
    /// Inactive until the next fire(); asks the running run to stop. Waits
    /// for the trigger's queue; not from a run.
    void reset();
    /// reset(), then waits until the running run has returned. Not from a run.
    void resetAndJoin();

    /// Waits until the trigger's queue has handled everything posted before.
    void drain();
    /// Runs started so far.
    std::int64_t startedRuns() const;
    /// True while a run is going (or has returned and its end is not handled yet).
    bool isRunning() const;

private:
    struct Gate;

    // All on `queue`.
    void fireNow();
    void startRun();
    void runFinished(std::int64_t id);
    void debounceStep();
    void resetOnQueue();
    platform::Scheduler::TimerId after(double seconds, std::function<void()> work);

    const Timing timing;
    const Run run;
    platform::Scheduler& scheduler;
    std::shared_ptr<Gate> gate;
    platform::SerialQueue queue{"MailIndexTrigger"};

    // Guarded by the queue (only its thread touches them).
    std::optional<platform::Scheduler::TimerId> debounceItem;
    std::uint64_t debounceNumber = 0;
    std::optional<platform::Instant> burstStart;
    std::optional<std::jthread> task;
    std::int64_t runId = 0;
    bool rerunRequested = false;
    std::int64_t generation = 0;
    bool active = true;
    // Read from any thread.
    std::atomic<std::int64_t> started{0};
    std::atomic<bool> running{false};
};

} // namespace trovix::mail
