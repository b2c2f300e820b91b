#pragma once
// ForcedUpdateWatcher — keeps a build that the update service has retired from
// running.
//
// start() decides at launch from the stored announcement (ForcedUpdate.hpp),
// without network: when the build must not run it runs the before-blocking
// action, shows the blocking alert and runs the terminate action, and answers
// true. Otherwise, with scheduling on, it keeps watching for the life of the
// watcher:
//   - it asks the update service at once and then every `checkInterval`
//     seconds (on its own worker thread) and stores what the service
//     announces, also that nothing is announced any more;
//   - reevaluate() (activation, wake, clock changes) decides again from the
//     stored announcement without asking;
//   - an announcement with a future deadline is decided again at that moment;
//   - when a decision finds that the running build must stop, the block comes
//     `runningGrace` seconds later, once: the actions and the alert run on the
//     main executor.
// A failed request changes nothing stored.
//
// The alert's update button opens the update page through the open action and
// the watcher then terminates; the quit button terminates. Either way the
// application ends.
//
// Threading: start(), reevaluate() and stop() on the main thread; the
// presenter and the actions are called on the main thread. Timers go through
// the shared scheduler, so tests step time. stop() (also by the destructor)
// cancels the timers and joins the worker; nothing runs afterwards.

#include "OrvUpdateKit/ForcedUpdate.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace orv {

/// Shows the blocking alert and returns once the user answered: true for the
/// update button, false for quit. Main thread.
class ForcedUpdateAlertPresenter {
public:
    virtual ~ForcedUpdateAlertPresenter() = default;
    virtual bool presentBlockingAlert(const ForcedUpdateAlert& alert) = 0;
};

class ForcedUpdateWatcher {
public:
    /// Asks the update service what it announces now; throws UpdateError.
    using FetchRequirement = std::function<std::optional<ForcedUpdateRequirement>(std::stop_token)>;

    struct Options {
        ForcedUpdatePolicy policy;
        std::shared_ptr<ForcedUpdateAlertPresenter> presenter;
        /// Where the announcement is kept; must outlive the watcher.
        platform::SettingsStore* settings = nullptr;
        /// A fixed "now" for the decisions; nothing: the shared scheduler's clock.
        std::optional<platform::WallTime> currentTime;
        bool scheduling = true;
        std::function<void()> beforeBlocking;
        double runningGrace = 15;
        /// Opens the update page (the default of the application waits until
        /// the page opened, for a few seconds at most).
        std::function<void(const std::string& url)> openAction;
        /// Ends the application.
        std::function<void()> terminateAction;
        /// Without one the watcher decides from the stored announcement only.
        FetchRequirement fetchRequirement;
        double checkInterval = 3600;
        /// The update page when the announcement names none.
        std::string fallbackUpdatePage;
    };

    ForcedUpdateWatcher() = default;
    ~ForcedUpdateWatcher();
    ForcedUpdateWatcher(const ForcedUpdateWatcher&) = delete;
    ForcedUpdateWatcher& operator=(const ForcedUpdateWatcher&) = delete;

    /// Decides at launch; true when the application must not run (the alert and
    /// actions have run by then). Call once.
    bool start(Options options);
    /// Decides again from the stored announcement. Main thread.
    void reevaluate();
    /// Cancels the timers and joins the worker. Main thread.
    void stop();

    struct Shared; // the options and timers, shared with timer callbacks and posted work

private:
    std::shared_ptr<Shared> shared;
    std::jthread worker; // asks the service; only with scheduling and a fetch function
};

} // namespace orv
