#pragma once
// A private session bus for tests: a real dbus-daemon with no services to
// start, listening in a folder of the test's own, ended with the object.
// Services and clients connect to it by address.

#include "TestSupport/ChildProcess.hpp"

#include <QString>

#include <filesystem>
#include <memory>

namespace testsupport {

class PrivateSessionBus {
public:
    /// Starts the daemon; throws std::runtime_error when dbus-daemon is missing.
    explicit PrivateSessionBus(const std::filesystem::path& folder);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    /// The address to hand to QDBusConnection::connectToBus.
    const QString& address() const { return busAddress; }

private:
    QString busAddress;
    std::unique_ptr<ChildProcess> daemon;
};

} // namespace testsupport
