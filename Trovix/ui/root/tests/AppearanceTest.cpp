#include "Trovix/ui/root/AppRootView.hpp"
#include "Trovix/ui/root/ColorSchemeMonitor.hpp"

#include "TestSupport/PrivateSessionBus.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/StyleInTempHome.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QLabel>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;
using trovix::ui::AppRootView;
using trovix::ui::ColorSchemeMonitor;
using ula::ColorScheme;

// The desktop portal's settings interface as far as the appearance goes.
class PortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> colorScheme{0};
    /// Goes on the portal's thread (deleteLater): after the last hand-off.
    ~PortalSettings() override { std::lock_guard lock(pendingMutex); }
    /// Changes the setting and says so, from the portal's own thread as QtDBus wants.
    void announce(uint value) {
        colorScheme = value;
        runOnPortalThread([this, value] {
            Q_EMIT SettingChanged("org.freedesktop.appearance", "color-scheme", QDBusVariant(QVariant::fromValue(value)));
        });
    }
    /// Runs `work` on the portal's thread and waits for it. The work is handed
    /// over under a mutex of our own, so a race detector sees the hand-off
    /// both ways (Qt's own locks it can't see).
    void runOnPortalThread(std::function<void()> work) {
        {
            std::lock_guard lock(pendingMutex);
            pending = std::move(work);
        }
        QMetaObject::invokeMethod(this, "runPending", Qt::BlockingQueuedConnection);
        std::lock_guard lock(pendingMutex); // what the work did is seen from here on
    }
    Q_INVOKABLE void runPending() {
        std::function<void()> work;
        {
            std::lock_guard lock(pendingMutex);
            work = std::move(pending);
        }
        if (work) work();
        std::lock_guard lock(pendingMutex);
    }

private:
    std::mutex pendingMutex;
    std::function<void()> pending; // guarded by pendingMutex

public Q_SLOTS:
    // Like the real portal: the value is a variant inside a variant.
    QDBusVariant Read(const QString&, const QString&) {
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(colorScheme.load()))));
    }
Q_SIGNALS:
    void SettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);
};

namespace {

// A private session bus and, when asked, a stand-in portal on it answering from a thread of its own.
class PrivateBus {
public:
    explicit PrivateBus(const fs::path& folder) : daemon(folder), address(daemon.address()) {}
    ~PrivateBus() {
        if (portal) {
            // The portal goes away in its own thread, where QtDBus relays its signals.
            portal->runOnPortalThread(
                [] { QDBusConnection(QStringLiteral("portal")).unregisterObject("/org/freedesktop/portal/desktop"); });
            portal->deleteLater();
            portalThread.quit();
            portalThread.wait();
            QDBusConnection::disconnectFromBus("portal");
        }
        QDBusConnection::disconnectFromBus("client");
    }

    QDBusConnection client() { return QDBusConnection::connectToBus(address, "client"); }

    PortalSettings& startPortal(uint colorScheme) {
        portal = new PortalSettings;
        portal->colorScheme = colorScheme;
        // Answers come from a thread of its own, so the test's blocking reads get them.
        portal->moveToThread(&portalThread);
        portalThread.start();
        QDBusConnection connection = QDBusConnection::connectToBus(address, "portal");
        portal->runOnPortalThread([&] {
            connection.registerObject("/org/freedesktop/portal/desktop", portal,
                                      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        });
        connection.registerService("org.freedesktop.portal.Desktop");
        return *portal;
    }

private:
    testsupport::PrivateSessionBus daemon;

public:
    QString address;

private:
    QThread portalThread;
    PortalSettings* portal = nullptr; ///< deleted in its thread
};

bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class AppearanceTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::qtApplication<QApplication>(); }
    testsupport::StyleInTempHome theme;
    PrivateBus bus{theme.home.scratch()};
};

TEST(ColorSchemeFromPortalTest, OnlyPrefersDarkIsDark) {
    const std::pair<QVariant, ColorScheme> cases[] = {
        {QVariant::fromValue(1u), ColorScheme::dark},
        {QVariant::fromValue(0u), ColorScheme::light},
        {QVariant::fromValue(2u), ColorScheme::light},
        {QVariant::fromValue(7u), ColorScheme::light},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u))))), ColorScheme::dark},
        {QVariant(QStringLiteral("1")), ColorScheme::light},
        {QVariant(), ColorScheme::light},
    };
    for (const auto& [value, scheme] : cases) EXPECT_EQ(trovix::ui::colorSchemeFromPortal(value), scheme);
}

TEST_F(AppearanceTest, WithoutAPortalTheAppearanceIsLight) {
    ColorSchemeMonitor monitor(bus.client());
    EXPECT_EQ(monitor.colorScheme(), ColorScheme::light);
}

TEST_F(AppearanceTest, MonitorReadsAndFollowsThePortal) {
    PortalSettings& portal = bus.startPortal(1);
    ColorSchemeMonitor monitor(bus.client());
    EXPECT_EQ(monitor.colorScheme(), ColorScheme::dark);

    std::vector<ColorScheme> changes;
    QObject::connect(&monitor, &ColorSchemeMonitor::colorSchemeChanged, [&](ColorScheme s) { changes.push_back(s); });
    portal.announce(2);
    ASSERT_TRUE(waitFor([&] { return !changes.empty(); }));
    EXPECT_EQ(monitor.colorScheme(), ColorScheme::light);
    portal.announce(0); // still light: no change to report
    portal.announce(1);
    ASSERT_TRUE(waitFor([&] { return changes.size() >= 2; }));
    EXPECT_EQ(changes, (std::vector<ColorScheme>{ColorScheme::light, ColorScheme::dark}));

    portal.colorScheme = 0; // changed without a signal: seen when read again
    monitor.updateColorScheme();
    EXPECT_EQ(monitor.colorScheme(), ColorScheme::light);
}

TEST_F(AppearanceTest, RootViewAppliesTheStoredLookOnEveryShowAndFollowsTheSystemOnlyInAuto) {
    PortalSettings& portal = bus.startPortal(1);
    ColorSchemeMonitor monitor(bus.client());
    ula::ZizodElement zizod;
    int checks = 0;
    struct Case {
        const char* stored;
        bool darkAfterShow;
        bool darkAfterSystemTurnsLight;
    };
    const Case cases[] = {
        {"Auto", true, false},
        {"Dark", true, true},
        {"Light", false, false},
    };
    for (const auto& c : cases) {
        portal.announce(1);
        ASSERT_TRUE(waitFor([&] { return monitor.colorScheme() == ColorScheme::dark; }));
        theme.settings.set(trovix::selectedStyleTypeKey, c.stored);
        trovix::PimStyle style(theme.settings, theme.home.scratch() / "defaultStyle.json");
        AppRootView root(style, zizod, monitor, new QLabel("content"), [&] { ++checks; });
        checks = 0;
        root.show();
        EXPECT_EQ(checks, 1) << c.stored;
        EXPECT_EQ(style.isDarkMode(), c.darkAfterShow) << c.stored;

        portal.announce(2);
        ASSERT_TRUE(waitFor([&] { return monitor.colorScheme() == ColorScheme::light; }));
        EXPECT_EQ(style.isDarkMode(), c.darkAfterSystemTurnsLight) << c.stored;
        EXPECT_EQ(theme.settings.stringValue(trovix::selectedStyleTypeKey), std::string(c.stored)); // never written

        root.hide();
        root.show();
        EXPECT_EQ(checks, 2) << c.stored; // once per showing
    }
}

TEST_F(AppearanceTest, ThemeElementTintFollowsTheStyle) {
    ColorSchemeMonitor monitor(bus.client());
    ula::ZizodElement zizod;
    AppRootView root(theme.style, zizod, monitor, new QLabel("content"), nullptr);
    theme.style.setColor(ula::StyleColor::tint, ula::Color::rgb(10, 20, 30));
    EXPECT_EQ(zizod.tintColor(), ula::Color::rgb(10, 20, 30));
    theme.style.setColor(ula::StyleColor::background, ula::Color::rgb(1, 1, 1));
    EXPECT_EQ(zizod.tintColor(), ula::Color::rgb(10, 20, 30));
    root.show(); // without start-up checks to run, showing still applies the look
    EXPECT_TRUE(theme.style.activeStyle().has_value());
}

} // namespace

#include "AppearanceTest.moc"
