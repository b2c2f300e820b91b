/*
 * Runs a settings object on its own thread and bus connection, so clients can read the colour
 * scheme and hear of changes. Work for that thread goes through runOnPortalThread(), which parks
 * it in `pending` and blocks until runPending() has run it.
 */
#include "TestSupport/StandInPortal.hpp"

namespace testsupport {

namespace {
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString clientConnection = QStringLiteral("stand-in-portal-client");
const QString portalConnection = QStringLiteral("stand-in-portal");
} // namespace

// Locking once makes the last hand-off visible to the destroying thread.
StandInPortalSettings::~StandInPortalSettings() {
    std::lock_guard lock(pendingMutex);
}

void StandInPortalSettings::announce(uint value) {
    colorScheme = value;
    runOnPortalThread([this, value] {
        Q_EMIT SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(QVariant::fromValue(value)));
    });
}

void StandInPortalSettings::runOnPortalThread(std::function<void()> work) {
    {
        std::lock_guard lock(pendingMutex);
        pending = std::move(work);
    }
    // Must not be called from the portal's thread: it would wait for itself and deadlock.
    QMetaObject::invokeMethod(this, "runPending", Qt::BlockingQueuedConnection);
    std::lock_guard lock(pendingMutex); // what the work did is seen from here on
}

void StandInPortalSettings::runPending() {
    std::function<void()> work;
    {
        std::lock_guard lock(pendingMutex);
        // Moved out so the work runs without the mutex held.
        work = std::move(pending);
    }
    if (work) work();
    std::lock_guard lock(pendingMutex);
}

QDBusVariant StandInPortalSettings::Read(const QString&, const QString&) {
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(colorScheme.load()))));
}

StandInPortal::StandInPortal(const std::filesystem::path& folder) : daemon(folder), address(daemon.address()) {}

StandInPortal::~StandInPortal() {
    if (portal) {
        // The portal goes away in its own thread, where QtDBus relays its signals.
        portal->runOnPortalThread([] { QDBusConnection(portalConnection).unregisterObject(portalPath); });
        // Posted before quit(), because the thread carries out pending deletions as it finishes.
        portal->deleteLater();
        portalThread.quit();
        portalThread.wait();
        QDBusConnection::disconnectFromBus(portalConnection);
    }
    QDBusConnection::disconnectFromBus(clientConnection);
}

QDBusConnection StandInPortal::client() {
    return QDBusConnection::connectToBus(address, clientConnection);
}

StandInPortalSettings& StandInPortal::start(uint colorScheme) {
    portal = new StandInPortalSettings;
    // Set before the object is registered, so the first read finds it.
    portal->colorScheme = colorScheme;
    // Answers come from a thread of its own, so the test's blocking reads get them.
    portal->moveToThread(&portalThread);
    portalThread.start();
    QDBusConnection connection = QDBusConnection::connectToBus(address, portalConnection);
    portal->runOnPortalThread([&] {
        connection.registerObject(portalPath, portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    });
    // Claimed after the object exists, so whoever sees the name can already read.
    connection.registerService("org.freedesktop.portal.Desktop");
    return *portal;
}

} // namespace testsupport
