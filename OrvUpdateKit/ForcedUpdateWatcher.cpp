/*
 * Enforces the stored update requirement at launch and while the application runs. start blocks at
 * once if the requirement already applies; otherwise a worker thread fetches announcements, stores
 * them and has decideRunning judge them. That function arms either a block after a grace period or
 * a timer for a future deadline, and both come back through the main executor. Shared holds the
 * state common to the timers, the worker and the main thread, with its changing members under one
 * mutex. stop ends all of this and must run before the watcher goes away, which the destructor
 * sees to.
 */
#include "OrvUpdateKit/ForcedUpdateWatcher.hpp"

#include "Platform/Executor.hpp"
#include "UlaTools/Log.hpp"

#include <chrono>

namespace orv {

// Timers and posted work hold this weakly, so they cannot keep it alive; the worker holds it
// strongly and is joined in stop. The options are const and therefore read without the mutex.
// settings and presenter must be set, as they are used without a check.
struct ForcedUpdateWatcher::Shared {
    explicit Shared(Options o) : options(std::move(o)), scheduler(platform::Scheduler::shared()) {}

    // A given currentTime stays fixed and replaces the clock in decisions.
    platform::WallTime now() const { return options.currentTime.value_or(scheduler.clock().wallNow()); }
    std::optional<ForcedUpdateRequirement> stored() const { return ForcedUpdateRequirement::load(*options.settings); }

    const Options options;
    platform::Scheduler& scheduler;
    std::mutex mutex;
    std::condition_variable_any wake;
    bool fetchRequested = false;                               // guarded by mutex
    bool stopped = false;                                      // guarded by mutex
    bool blockScheduled = false;                               // guarded by mutex: one block at a time
    std::optional<platform::Scheduler::TimerId> fetchTimer;    // guarded by mutex
    std::optional<platform::Scheduler::TimerId> deadlineTimer; // guarded by mutex
    std::optional<platform::Scheduler::TimerId> blockTimer;    // guarded by mutex
};

namespace {

using Shared = ForcedUpdateWatcher::Shared;

// Shows the alert and ends the application. Main thread.
void block(const Shared& s, const ForcedUpdateRequirement& requirement) {
    ula::logMessage("[ForcedUpdate] build " + std::to_string(s.options.policy.message.installedBuild) +
                    " is below the required build " + std::to_string(requirement.minimumBuild) + ", stopping");
    // Runs before the alert, while the application is still up. Termination follows whichever
    // button was chosen; the answer only decides whether the update page opens first.
    if (s.options.beforeBlocking) s.options.beforeBlocking();
    const auto alert = s.options.policy.alert(requirement, s.options.fallbackUpdatePage);
    if (s.options.presenter->presentBlockingAlert(alert) && s.options.openAction)
        s.options.openAction(alert.updatePageURL);
    if (s.options.terminateAction) s.options.terminateAction();
}

void decideRunning(const std::shared_ptr<Shared>& s);

// Posts `work` to the main executor unless the watcher stopped by then.
void onMain(const std::weak_ptr<Shared>& weak, std::function<void(const std::shared_ptr<Shared>&)> work) {
    platform::mainExecutor().post([weak, work = std::move(work)] {
        auto s = weak.lock();
        if (!s) return;
        {
            // stop may have run while the work was queued. The lock is released before the work
            // starts, because the work takes the same mutex itself.
            std::lock_guard lock(s->mutex);
            if (s->stopped) return;
        }
        work(s);
    });
}

void blockWhenStillRequired(const std::shared_ptr<Shared>& s) {
    // Reads the settings again, since a newer announcement may have lifted the requirement during
    // the grace period. Clearing the flag then lets a later decision schedule a block again.
    const auto requirement = s->stored();
    if (!s->options.policy.mustBlock(requirement, s->now())) {
        std::lock_guard lock(s->mutex);
        s->blockScheduled = false;
        return;
    }
    block(*s, *requirement);
}

// Decides from the stored announcement; any thread.
void decideRunning(const std::shared_ptr<Shared>& s) {
    const auto requirement = s->stored();
    const auto now = s->now();
    std::lock_guard lock(s->mutex);
    if (s->stopped) return;
    if (s->options.policy.mustBlock(requirement, now)) {
        // Repeated decisions during the grace period neither restart it nor add a second alert.
        if (s->blockScheduled) return;
        s->blockScheduled = true;
        std::weak_ptr<Shared> weak = s;
        s->blockTimer = s->scheduler.after(platform::seconds(s->options.runningGrace),
                                           [weak] { onMain(weak, blockWhenStillRequired); });
        return;
    }
    // The announcement may have changed its date or gone away, so the old timer is dropped before
    // a new one is armed.
    if (s->deadlineTimer) s->scheduler.cancel(*s->deadlineTimer);
    s->deadlineTimer.reset();
    // A timer is needed only for a build that the deadline will actually block.
    if (requirement && requirement->deadline && *requirement->deadline > now &&
        s->options.policy.message.installedBuild < requirement->minimumBuild) {
        std::weak_ptr<Shared> weak = s;
        s->deadlineTimer = s->scheduler.after(*requirement->deadline - now, [weak] { onMain(weak, decideRunning); });
    }
}

void requestFetch(Shared& s) {
    {
        std::lock_guard lock(s.mutex);
        // A flag, not a counter: requests that arrive during a fetch merge into one further fetch.
        s.fetchRequested = true;
    }
    s.wake.notify_all();
}

void scheduleFetch(const std::shared_ptr<Shared>& s) {
    std::weak_ptr<Shared> weak = s;
    std::lock_guard lock(s->mutex);
    if (s->stopped) return;
    s->fetchTimer = s->scheduler.after(platform::seconds(s->options.checkInterval), [weak] {
        if (auto live = weak.lock()) {
            requestFetch(*live);
            // The timer fires once, so each run arms the next; after stop this returns without
            // arming.
            scheduleFetch(live);
        }
    });
}

void workerLoop(const std::shared_ptr<Shared>& s, std::stop_token stop) {
    while (true) {
        {
            std::unique_lock lock(s->mutex);
            // Returns false only when a stop is requested and no fetch is pending. The flag is
            // cleared before fetching, so a request made meanwhile is not lost.
            if (!s->wake.wait(lock, stop, [&] { return s->fetchRequested; })) return;
            s->fetchRequested = false;
        }
        try {
            // A fetch that yields nothing removes the stored announcement. One that throws leaves
            // the previous announcement in force.
            ForcedUpdateRequirement::store(*s->options.settings, s->options.fetchRequirement(stop));
        } catch (const UpdateError& error) {
            if (stop.stop_requested()) return;
            ula::logMessage(std::string("[ForcedUpdate] check failed: ") + error.what());
            continue;
        } catch (const platform::SettingsError& error) {
            ula::logMessage(std::string("[ForcedUpdate] announcement not stored: ") + error.what());
            continue;
        }
        decideRunning(s);
    }
}

} // namespace

ForcedUpdateWatcher::~ForcedUpdateWatcher() {
    stop();
}

bool ForcedUpdateWatcher::start(Options options) {
    shared = std::make_shared<Shared>(std::move(options));
    const auto requirement = shared->stored();
    if (shared->options.policy.mustBlock(requirement, shared->now())) {
        {
            std::lock_guard lock(shared->mutex);
            // Set before the alert opens, so that a reevaluate call meanwhile does not schedule a
            // second block.
            shared->blockScheduled = true;
        }
        block(*shared, *requirement);
        return true;
    }
    if (!shared->options.scheduling) return false;
    // Catches a stored deadline that is still ahead, without waiting for the first fetch.
    decideRunning(shared);
    if (shared->options.fetchRequirement) {
        worker = std::jthread([s = shared](std::stop_token stop) { workerLoop(s, stop); });
        requestFetch(*shared);
        scheduleFetch(shared);
    }
    return false;
}

void ForcedUpdateWatcher::reevaluate() {
    if (shared) decideRunning(shared);
}

void ForcedUpdateWatcher::stop() {
    if (!shared) return;
    {
        std::lock_guard lock(shared->mutex);
        // Set under the same lock that cancels the timers, so no other thread can arm a new one
        // afterwards.
        shared->stopped = true;
        for (auto* timer : {&shared->fetchTimer, &shared->deadlineTimer, &shared->blockTimer}) {
            if (*timer) shared->scheduler.cancel(**timer);
            timer->reset();
        }
    }
    if (worker.joinable()) {
        worker.request_stop();
        // Joined without the mutex, which the worker may still need to finish its round. The stop
        // token also reaches fetchRequirement, so a running fetch can end early. A thread cannot
        // join itself, so stop must not be called from within that fetch.
        worker.join();
    }
}

} // namespace orv
