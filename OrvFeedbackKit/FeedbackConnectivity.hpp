#pragma once
// Where the feedback store learns whether the machine is online.
//
// FeedbackPathMonitor follows the system's interfaces (a NetworkStatusMonitor
// of its own) and calls onChange on the main executor, only when the state
// changes. It reads the interfaces once as it is made, so its first state is
// the real one and the monitor's first report is no change (no "network
// back" at launch). FixedConnectivity holds a state a test (or a host without a
// network view) sets; set() calls onChange on the caller's thread when the
// state changes.

#include "UlaTools/NetworkStatusMonitor.hpp"

#include <atomic>
#include <functional>
#include <memory>

namespace orv {

class FeedbackConnectivity {
public:
    virtual ~FeedbackConnectivity() = default;
    virtual bool isOnline() const = 0;
    /// Called with the new state; set by the store.
    std::function<void(bool)> onChange;
};

class FixedConnectivity final : public FeedbackConnectivity {
public:
    explicit FixedConnectivity(bool online) : online(online) {}
    bool isOnline() const override { return online; }
    void set(bool value);

private:
    bool online;
};

class FeedbackPathMonitor final : public FeedbackConnectivity {
public:
    /// The system's interfaces, polled on the process's own scheduler.
    FeedbackPathMonitor();
    /// The interfaces `lister` reports, polled every `interval` on `scheduler`
    /// (which must outlive the monitor).
    FeedbackPathMonitor(ula::InterfacePollingPathSource::Lister lister, platform::Duration interval,
                        platform::Scheduler& scheduler);
    ~FeedbackPathMonitor() override;
    bool isOnline() const override;

private:
    FeedbackPathMonitor(bool online, std::unique_ptr<ula::NetworkStatusMonitor> monitor);

    struct State;
    std::shared_ptr<State> state;
    std::unique_ptr<ula::NetworkStatusMonitor> monitor;
};

} // namespace orv
