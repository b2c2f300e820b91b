/*
 * Holds the online state and passes changes of it to onChange. Reports from the network monitor
 * are posted to the main executor and compared there with the stored state, so a repeated report
 * goes no further. The shared State ties those posted tasks to an owner that may be gone when they
 * run.
 */
#include "OrvFeedbackKit/FeedbackConnectivity.hpp"

#include "Platform/Executor.hpp"

namespace orv {

void FixedConnectivity::set(bool value) {
    if (value == online) return;
    // Stored before the callback, so isOnline() already gives the new value inside it.
    online = value;
    if (onChange) onChange(value);
}

struct FeedbackPathMonitor::State {
    FeedbackPathMonitor* owner = nullptr; // main thread only; cleared by the destructor
    bool online = false;                  // main thread only
};

FeedbackPathMonitor::FeedbackPathMonitor()
    : FeedbackPathMonitor(ula::networkPath(ula::systemNetworkInterfaces()).satisfied,
                          std::make_unique<ula::NetworkStatusMonitor>()) {}

FeedbackPathMonitor::FeedbackPathMonitor(ula::InterfacePollingPathSource::Lister lister, platform::Duration interval,
                                         platform::Scheduler& scheduler)
    : FeedbackPathMonitor(ula::networkPath(lister()).satisfied,
                          std::make_unique<ula::NetworkStatusMonitor>(
                              std::make_unique<ula::InterfacePollingPathSource>(lister, interval, scheduler))) {}

FeedbackPathMonitor::FeedbackPathMonitor(bool online, std::unique_ptr<ula::NetworkStatusMonitor> pathMonitor)
    : state(std::make_shared<State>()), monitor(std::move(pathMonitor)) {
    state->owner = this;
    state->online = online;
    // Both lambdas hold State weakly, so a task still queued can't keep it alive or reach a
    // destroyed owner.
    monitor->setOnStatusChange([weak = std::weak_ptr<State>(state)](bool connected, bool) {
        platform::mainExecutor().post([weak, connected] {
            auto s = weak.lock();
            if (!s || !s->owner || s->online == connected) return;
            s->online = connected;
            if (s->owner->onChange) s->owner->onChange(connected);
        });
    });
}

FeedbackPathMonitor::~FeedbackPathMonitor() {
    // Belongs on the main thread, where the posted tasks read owner.
    state->owner = nullptr;
    monitor->stop();
}

bool FeedbackPathMonitor::isOnline() const { return state->online; }

} // namespace orv
