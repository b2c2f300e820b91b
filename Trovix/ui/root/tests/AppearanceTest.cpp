#include "Trovix/ui/root/AppRootView.hpp"
#include "Trovix/ui/root/ColorSchemeMonitor.hpp"

#include "TestSupport/QtApplication.hpp"
#include "TestSupport/StandInPortal.hpp"
#include "TestSupport/StyleInTempHome.hpp"

#include <QApplication>
#include <QDBusVariant>
#include <QLabel>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using trovix::ui::AppRootView;
using trovix::ui::ColorSchemeMonitor;
using ula::viewmodels::ColorScheme;

namespace {

// Runs the event loop in slices of up to 20 ms until the condition holds, and gives up after 30
// seconds. The condition is tested before the deadline, so one that already holds returns without
// processing events.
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
    // Declared before the bus, whose initialiser uses this member's scratch directory.
    testsupport::StyleInTempHome theme;
    testsupport::StandInPortal bus{theme.home.scratch()};
};

TEST(ColorSchemeFromPortalTest, OnlyPrefersDarkIsDark) {
    // Besides the plain values, the cases cover a doubly wrapped 1, which must be unwrapped to
    // dark, and the string "1" and an invalid variant, which are light because neither has an
    // integer type.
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
    // The portal must be running before the monitor is built, because the constructor does the
    // first read.
    testsupport::StandInPortalSettings& portal = bus.start(1);
    ColorSchemeMonitor monitor(bus.client());
    EXPECT_EQ(monitor.colorScheme(), ColorScheme::dark);

    std::vector<ColorScheme> changes;
    // Connected after construction, so the initial change from light to dark is not recorded.
    QObject::connect(&monitor, &ColorSchemeMonitor::colorSchemeChanged, [&](ColorScheme s) { changes.push_back(s); });
    portal.announce(2);
    ASSERT_TRUE(waitFor([&] { return !changes.empty(); }));
    EXPECT_EQ(monitor.colorScheme(), ColorScheme::light);
    portal.announce(0); // still light: no change to report
    portal.announce(1);
    ASSERT_TRUE(waitFor([&] { return changes.size() >= 2; }));
    // The exact comparison also proves that announcing 0 added nothing: a repeated light would sit
    // between the two entries.
    EXPECT_EQ(changes, (std::vector<ColorScheme>{ColorScheme::light, ColorScheme::dark}));

    portal.colorScheme = 0; // changed without a signal: seen when read again
    monitor.updateColorScheme();
    EXPECT_EQ(monitor.colorScheme(), ColorScheme::light);
}

TEST_F(AppearanceTest, RootViewAppliesTheStoredLookOnEveryShowAndFollowsTheSystemOnlyInAuto) {
    testsupport::StandInPortalSettings& portal = bus.start(1);
    ColorSchemeMonitor monitor(bus.client());
    ula::viewmodels::ZizodElement zizod;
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
        // The previous case left the system light, so each round returns it to dark and waits
        // before building a new style and view.
        portal.announce(1);
        ASSERT_TRUE(waitFor([&] { return monitor.colorScheme() == ColorScheme::dark; }));
        // The look is stored before the style is created and the view shown, so the first show
        // already finds it.
        theme.settings.set(trovix::style::selectedStyleTypeKey, c.stored);
        trovix::style::PimStyle style(theme.settings, theme.home.scratch() / "defaultStyle.json");
        AppRootView root(style, zizod, monitor, new QLabel("content"), [&] { ++checks; });
        checks = 0;
        root.show();
        EXPECT_EQ(checks, 1) << c.stored;
        EXPECT_EQ(style.isDarkMode(), c.darkAfterShow) << c.stored;

        portal.announce(2);
        // setScheme stores the value and notifies the style in the same call, so when this wait
        // ends the style has already reacted. Auto goes from dark to light, while Dark stays dark
        // because its colours are not reapplied.
        ASSERT_TRUE(waitFor([&] { return monitor.colorScheme() == ColorScheme::light; }));
        EXPECT_EQ(style.isDarkMode(), c.darkAfterSystemTurnsLight) << c.stored;
        EXPECT_EQ(theme.settings.stringValue(trovix::style::selectedStyleTypeKey),
                  std::string(c.stored)); // never written

        root.hide();
        // Showing again from code gives another non-spontaneous show event, which raises the count
        // from 1 to 2.
        root.show();
        EXPECT_EQ(checks, 2) << c.stored; // once per showing
    }
}

TEST_F(AppearanceTest, ThemeElementTintFollowsTheStyle) {
    ColorSchemeMonitor monitor(bus.client());
    ula::viewmodels::ZizodElement zizod;
    // The nullptr becomes an empty std::function, which handleAppear tests before calling.
    AppRootView root(theme.style, zizod, monitor, new QLabel("content"), nullptr);
    theme.style.setColor(ula::viewmodels::StyleColor::tint, ula::viewmodels::Color::rgb(10, 20, 30));
    // No waiting is needed, since the colour change reaches the theme element through a direct
    // connection on the same thread.
    EXPECT_EQ(zizod.tintColor(), ula::viewmodels::Color::rgb(10, 20, 30));
    theme.style.setColor(ula::viewmodels::StyleColor::background, ula::viewmodels::Color::rgb(1, 1, 1));
    EXPECT_EQ(zizod.tintColor(), ula::viewmodels::Color::rgb(10, 20, 30));
    root.show(); // without start-up checks to run, showing still applies the look
    EXPECT_TRUE(theme.style.activeStyle().has_value());
}

} // namespace

