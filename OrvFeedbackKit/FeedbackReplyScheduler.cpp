/*
 * Arms up to two cancellable timers, one for launch and one for a due date, and passes application
 * events on as check calls. A timer callback first hops from the scheduler's thread to the main
 * executor, and only there looks at the object, through a weak pointer. Cancelling cannot recall a
 * callback that has already hopped, so the stored launchTimer and timerDate decide whether a late
 * one still counts.
 */
#include "OrvFeedbackKit/FeedbackReplyScheduler.hpp"

#include "Platform/Executor.hpp"

#include <cmath>

namespace orv {

// Shared ownership is required: the timer callbacks take weak_from_this(), which would be empty
// for an object that no shared_ptr owns, and they would then do nothing.
std::shared_ptr<FeedbackReplyScheduler> FeedbackReplyScheduler::create(double launchDelay, Check check, Wake wake,
                                                                       platform::Scheduler& scheduler) {
    return std::shared_ptr<FeedbackReplyScheduler>(
        new FeedbackReplyScheduler(launchDelay, std::move(check), std::move(wake), scheduler));
}

FeedbackReplyScheduler::FeedbackReplyScheduler(double launchDelay, Check check, Wake wake,
                                               platform::Scheduler& scheduler)
    : launchDelay(launchDelay), check(std::move(check)), wake(std::move(wake)), scheduler(scheduler) {}

FeedbackReplyScheduler::~FeedbackReplyScheduler() { stop(); }

void FeedbackReplyScheduler::fire(ReplyCheckTrigger trigger) const {
    platform::mainExecutor().post([check = check, trigger] { check(trigger); });
}

void FeedbackReplyScheduler::start(bool launchCheck) {
    if (launchCheck) {
        // platform::seconds turns a negative or NaN delay into zero.
        launchTimer = scheduler.after(platform::seconds(launchDelay), [weak = weak_from_this()] {
            platform::mainExecutor().post([weak] {
                auto self = weak.lock();
                // An empty launchTimer means stop() ran after this callback was posted.
                if (!self || !self->launchTimer) return;
                self->launchTimer.reset();
                self->check(ReplyCheckTrigger::launch);
            });
        });
    }
    listening = true;
}

void FeedbackReplyScheduler::schedule(std::optional<platform::WallTime> at, double tolerance) {
    if (!at && !timerDate) return;
    if (at && timerDate && *at == *timerDate) return;
    if (timer) scheduler.cancel(*timer);
    timer.reset();
    timerDate.reset();
    if (!at) return;
    timerDate = at;
    timerTolerance = std::isnan(tolerance) || tolerance < 0 ? 0 : tolerance;
    const auto delay = *at - scheduler.clock().wallNow();
    timer = scheduler.after(std::chrono::duration_cast<platform::Duration>(delay), [weak = weak_from_this(), at] {
        platform::mainExecutor().post([weak, at] {
            auto self = weak.lock();
            // If the date moves from 10:00 to 10:05 while the 10:00 callback is waiting here,
            // timerDate no longer equals at and the stale callback ends without a check.
            if (!self || self->timerDate != at) return;
            // Cleared before the check so that the check can call schedule() again, even with the
            // same date.
            self->timer.reset();
            self->timerDate.reset();
            self->check(ReplyCheckTrigger::timer);
        });
    });
}

void FeedbackReplyScheduler::connectivityRestored() {
    platform::mainExecutor().post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->check(ReplyCheckTrigger::connectivity);
    });
}

void FeedbackReplyScheduler::stop() {
    if (launchTimer) scheduler.cancel(*launchTimer);
    launchTimer.reset();
    if (timer) scheduler.cancel(*timer);
    timer.reset();
    timerDate.reset();
    listening = false;
}

void FeedbackReplyScheduler::applicationDidBecomeActive() {
    if (listening) fire(ReplyCheckTrigger::activation);
}

void FeedbackReplyScheduler::menuDidBeginTracking() {
    if (listening) fire(ReplyCheckTrigger::menuOpened);
}

void FeedbackReplyScheduler::systemDidWake() {
    if (listening && wake) wake();
}

} // namespace orv
