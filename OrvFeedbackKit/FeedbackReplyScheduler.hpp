#pragma once
// Turns the moments at which replies are worth asking for into calls of one
// check function: a while after launch, the application becoming active, a
// menu opening, the due time of the next check, and the network coming back.
// After a system wake it calls the separate wake function instead, so the
// store can adjust its timing. It never decides whether a check runs (the store
// gates every request) and never computes the due time (the store tells it).
//
// The application's moments reach it through applicationDidBecomeActive(),
// menuDidBeginTracking() and systemDidWake(), which act only between start()
// and stop() (the engine's form of observers being installed). The launch
// delay and the timer run on the scheduler (platform::Scheduler) it was made
// with, so tests step them on a manual clock.
//
// Threading: main thread only. Timers fire on the scheduler's thread and post
// their check to the main executor; a scheduler that is gone by then does nothing.

#include "OrvFeedbackKit/FeedbackRecords.hpp"
#include "Platform/Scheduler.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace orv {

class FeedbackReplyScheduler : public std::enable_shared_from_this<FeedbackReplyScheduler> {
public:
    using Check = std::function<void(ReplyCheckTrigger)>;
    using Wake = std::function<void()>;

    /// Nothing starts until start().
    static std::shared_ptr<FeedbackReplyScheduler>
    create(double launchDelay, Check check, Wake wake, platform::Scheduler& scheduler = platform::Scheduler::shared());
    ~FeedbackReplyScheduler();

    /// Arms the launch check when `launchCheck` is true; starts listening to
    /// the application's moments in every case. Called once.
    void start(bool launchCheck);
    /// Arms, keeps, replaces or cancels the one-shot timer. The same date as
    /// the armed one keeps it (and its tolerance); nothing cancels it.
    /// A negative or NaN tolerance counts as 0.
    void schedule(std::optional<platform::WallTime> at, double tolerance);
    /// Asks for a check with the connectivity trigger.
    void connectivityRestored();
    /// Cancels the launch check and the timer and stops listening.
    void stop();

    void applicationDidBecomeActive();
    void menuDidBeginTracking();
    void systemDidWake();

    /// The armed timer's date and tolerance (seconds); nothing when none is armed.
    std::optional<platform::WallTime> fireDate() const { return timerDate; }
    double tolerance() const { return timerTolerance; }

private:
    FeedbackReplyScheduler(double launchDelay, Check check, Wake wake, platform::Scheduler& scheduler);
    /// Posts a check with `trigger` to the main executor; it runs even when the
    /// scheduler is stopped or gone by then (the check belongs to the store).
    void fire(ReplyCheckTrigger trigger) const;

    const double launchDelay;
    const Check check;
    const Wake wake;
    platform::Scheduler& scheduler;
    bool listening = false;
    std::optional<platform::Scheduler::TimerId> launchTimer;
    std::optional<platform::Scheduler::TimerId> timer;
    std::optional<platform::WallTime> timerDate;
    double timerTolerance = 0;
};

} // namespace orv
