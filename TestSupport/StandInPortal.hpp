#pragma once
// A stand-in desktop portal for the tests of the appearance: a private
// session bus of its own and, when started, the portal's settings interface
// on it as far as the appearance goes ("color-scheme" in
// "org.freedesktop.appearance"), answering from a thread of its own so that
// the tests' blocking reads get their answers. Clients connect with client().

#include "TestSupport/PrivateSessionBus.hpp"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>

namespace testsupport {

class StandInPortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> colorScheme{0};
    /// Goes on the portal's thread (deleteLater): after the last hand-off.
    ~StandInPortalSettings() override;
    /// Changes the setting and says so, from the portal's own thread as QtDBus wants.
    void announce(uint value);
    /// Runs `work` on the portal's thread and waits for it. The work is handed
    /// over under a mutex of our own, so a race detector sees the hand-off
    /// both ways (Qt's own locks it can't see).
    void runOnPortalThread(std::function<void()> work);
    Q_INVOKABLE void runPending();

public Q_SLOTS:
    // Like the real portal: the value is a variant inside a variant.
    QDBusVariant Read(const QString& nameSpace, const QString& key);
Q_SIGNALS:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

private:
    std::mutex pendingMutex;
    std::function<void()> pending; // guarded by pendingMutex
};

class StandInPortal {
public:
    /// The bus's daemon listens in `folder`; no portal answers until start().
    explicit StandInPortal(const std::filesystem::path& folder);
    ~StandInPortal();
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    /// A connection of the client under test to the bus.
    QDBusConnection client();
    /// Starts the portal with `colorScheme` (1 prefers dark, 2 prefers light).
    StandInPortalSettings& start(uint colorScheme);

private:
    PrivateSessionBus daemon;
    QString address;
    QThread portalThread;
    StandInPortalSettings* portal = nullptr; ///< deleted in its thread
};

} // namespace testsupport
