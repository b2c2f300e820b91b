#pragma once
// What the mail routes need of the application around them.
//
// MailApiHost is the application's side: switching the Apple Mail source on
// and off, the mail indexer and a pass of the cloud worker. This base class
// stands for an application without window: switching stores the setting
// "mailSourceEnabled" and starts or stops the shared mail indexer; the
// indexer is the shared one and a cloud pass is queued on the shared cloud
// worker. The application's host (shell) switches through its global state,
// which also adds or removes the sidebar's Apple Mail entry.
//
// Every method may be called from any handler thread at the same time.

#include "Platform/SettingsStore.hpp"

#include <memory>

namespace trovix::mail {
class AppleMailIndexer;
}

namespace trovix::api {

class MailApiHost {
public:
    explicit MailApiHost(platform::SettingsStore& settings) : settings(settings) {}
    virtual ~MailApiHost() = default;

    /// Stores the switch and starts (true) or stops the indexer; returns
    /// when done. Throws platform::SettingsError when the setting can't be stored.
    virtual void setAppleMailSourceEnabled(bool enabled);
    /// The process's mail indexer: its published state, start, stop,
    /// counts and message-file locator.
    virtual mail::AppleMailIndexer& indexer();
    /// Starts one pass of the cloud worker (merge, upload, poll, when remote
    /// conversion is allowed) and returns without waiting for it.
    virtual void startCloudPass();

protected:
    platform::SettingsStore& settings;
};

/// What every mail handler works with. The settings must outlive the handlers.
struct MailApiContext {
    platform::SettingsStore* settings = nullptr;
    std::shared_ptr<MailApiHost> host;
};

} // namespace trovix::api
