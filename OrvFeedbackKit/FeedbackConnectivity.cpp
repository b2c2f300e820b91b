#include "OrvFeedbackKit/FeedbackConnectivity.hpp"

#include "Platform/Executor.hpp"

namespace orv {

void FixedConnectivity::set(bool value) {
    if (value == online) return;
    online = value;
    if (onChange) onChange(value);
}

struct FeedbackPathMonitor::State {
    FeedbackPathMonitor* owner = nullptr; // main thread only; cleared by the destructor
    bool online = false;                  // main thread only
};

FeedbackPathMonitor::FeedbackPathMonitor() : state(std::make_shared<State>()), monitor(std::make_unique<ula::NetworkStatusMonitor>()) {
    state->owner = this;
    state->online = monitor->connectedToInternet();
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
    state->owner = nullptr;
    monitor->stop();
}

bool FeedbackPathMonitor::isOnline() const { return state->online; }

} // namespace orv
