#pragma once
// The one scheduler behind every timer, delay, debounce and poll.
//
// With a real clock a timer thread sleeps until the earliest deadline and runs
// the due work on that thread; work must be short (hand longer work to an
// executor, as runOnMainQueue does). With a ManualClock there is no thread:
// advance() moves the clock deadline by deadline and runs each due timer on the
// calling thread, so tests step time instead of sleeping.
//
// Invariants: (1) timers run in deadline order, equal deadlines in scheduling
// order; (2) a cancelled timer never runs afterwards; (3) work runs with no
// scheduler lock held, so it may schedule or cancel timers; (4) when the
// system refuses the timer thread (no threads or address space left for the
// process), timers wait and every later at() tries the start again.

#include "Platform/Clock.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace platform {

class ManualClock;

class Scheduler {
public:
    using TimerId = std::uint64_t;

    /// A scheduler on `clock`, which must outlive it. A ManualClock selects
    /// manual mode.
    explicit Scheduler(Clock& clock);
    /// stop().
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    /// The process-wide scheduler (real clock unless a test installed another).
    static Scheduler& shared();
    /// The process's own scheduler on the real clock, whatever a test
    /// installed: for process-wide objects, which outlive any test's scheduler.
    static Scheduler& system();
    /// Installs `scheduler` as shared(); nullptr restores the real one.
    static void setShared(Scheduler* scheduler);

    /// Runs `work` once, `delay` from now (zero or negative: as soon as possible).
    /// After stop() the work is dropped and the id names no timer.
    TimerId after(Duration delay, std::function<void()> work);
    TimerId at(Instant deadline, std::function<void()> work);
    /// Cancels a pending timer; false when it already ran or was cancelled.
    bool cancel(TimerId id);
    /// Drops every pending timer and ends the timer thread once the work
    /// running on it returns. Not from a timer's work. Safe to call again.
    void stop();
    /// Number of pending timers.
    std::size_t pending() const;
    /// The earliest deadline of a pending timer; nullopt when none is pending.
    std::optional<Instant> nextDeadline() const;

    Clock& clock() const { return clockRef; }

    /// Manual mode only: moves the clock forward by `d`, running every timer
    /// whose deadline is reached, each with the clock set to its deadline.
    void advance(Duration d);

private:
    using Key = std::pair<Instant, TimerId>;
    void timerThread();
    /// Real mode: starts the timer thread unless it runs (invariant 4).
    void startThreadLocked();
    bool popDue(Instant limit, std::function<void()>& work);

    Clock& clockRef;
    ManualClock* manual;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::map<Key, std::function<void()>> timers;  // guarded by mutex
    std::map<TimerId, Instant> deadlines;         // guarded by mutex
    TimerId nextId = 1;                           // guarded by mutex
    bool stopping = false;                        // guarded by mutex
    bool started = false;                         // guarded by mutex; the timer thread was started
    bool refusalLogged = false;                   // guarded by mutex; the current refusal was logged
    std::mutex joining;                           // one stop() joins the thread
    std::thread thread;                           // real mode only; set under `mutex` while `started` is false
};

} // namespace platform
