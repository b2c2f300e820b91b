#pragma once
// AppMailHost — the application behind the local API's mail routes: the
// Apple Mail source is switched on and off through the global state on the
// main thread, which adds or removes the sidebar entry, starts or stops the
// mail indexer and stores the setting. The indexer and the cloud worker are
// the shared ones (MailApiHost).
//
// Threads: constructed on the main thread; setAppleMailSourceEnabled may be
// called from any handler thread and waits for the main thread at most
// `mainThreadLimit`. Once the global state is gone it switches as an
// application without window does.

#include "Trovix/api/mail/MailApiHost.hpp"

#include <chrono>
#include <memory>
#include <mutex>

namespace trovix::state {

class GlobalStateViewModel;

class AppMailHost : public api::MailApiHost {
public:
    /// How long a switch waits for the main thread before it answers anyway
    /// (the switch still happens when the main thread gets to it).
    static constexpr std::chrono::seconds mainThreadLimit{10};

    AppMailHost(GlobalStateViewModel& state, platform::SettingsStore& settings);

    void setAppleMailSourceEnabled(bool enabled) override;

private:
    /// The global state while it lives; cleared when it is destroyed.
    struct Target {
        std::mutex mutex;
        GlobalStateViewModel* state = nullptr; // guarded by mutex
    };
    std::shared_ptr<Target> target = std::make_shared<Target>();
};

} // namespace trovix::state
