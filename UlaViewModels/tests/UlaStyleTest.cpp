/*
 * Pins down the starting values of a style and of an element, and which calls on them emit
 * signals. Each test builds its own objects and calls the setters directly; a QSignalSpy or a
 * connected lambda records the signals during those calls, so no event loop has to run before the
 * counts are compared. Calls repeated with an equal value show that a signal stands for a change
 * and not for a call.
 */
#include "UlaViewModels/UlaStyle.hpp"
#include "UlaViewModels/ZizodElement.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using ula::viewmodels::ColorScheme;
using ula::viewmodels::StyleColor;

// A subclass that counts its hook, as PimStyle overrides it.
class CountingStyle : public ula::viewmodels::UlaStyle {
public:
    int updates = 0;
    void updateColors() override { ++updates; }
};

TEST(UlaStyleTest, StartsWithTheDesktopColoursAndNoMode) {
    ula::viewmodels::UlaStyle style;
    EXPECT_FALSE(style.isDarkMode().has_value());
    EXPECT_FALSE(style.primary().has_value());
    EXPECT_FALSE(style.buttonBackgroundEnabled());
    EXPECT_EQ(style.tint(), ula::viewmodels::systemColors::accent);
    EXPECT_EQ(style.background(), ula::viewmodels::systemColors::windowBackground);
    EXPECT_EQ(style.secondaryBackground(), ula::viewmodels::systemColors::underPageBackground);
    EXPECT_EQ(style.tertiaryBackground(), ula::viewmodels::systemColors::controlBackground);
    EXPECT_EQ(style.buttonBackground(), ula::viewmodels::systemColors::clear);
    EXPECT_EQ(style.primaryOrLabel(), ula::viewmodels::systemColors::label);
}

TEST(UlaStyleTest, ColourSchemeReportsSetTheModeAndRunTheHook) {
    CountingStyle style;
    QSignalSpy modeChanges(&style, &ula::viewmodels::UlaStyle::isDarkModeChanged);
    style.setColorScheme(ColorScheme::dark);
    // The mode is an optional, and an unset one is unequal to true, so this also checks that a
    // value is there.
    EXPECT_EQ(style.isDarkMode(), true);
    EXPECT_EQ(style.primaryOrLabel(), ula::viewmodels::systemColors::darkLabel);
    style.setColorScheme(ColorScheme::dark);
    // The reports are dark, dark, light: the mode goes from unset to dark, stays, then turns
    // light, which makes two changes out of three reports.
    style.setColorScheme(ColorScheme::light);
    EXPECT_EQ(style.isDarkMode(), false);
    EXPECT_EQ(style.updates, 3);          // the hook runs at every report
    EXPECT_EQ(modeChanges.count(), 2);    // observers hear real changes only
}

TEST(UlaStyleTest, SettersSignalOnlyRealChanges) {
    ula::viewmodels::UlaStyle style;
    std::vector<StyleColor> colors;
    QObject::connect(&style, &ula::viewmodels::UlaStyle::colorChanged, [&](StyleColor c) { colors.push_back(c); });
    QSignalSpy any(&style, &ula::viewmodels::UlaStyle::styleChanged);
    style.setColor(StyleColor::secondary, ula::viewmodels::Color::rgb(1, 2, 3));
    style.setColor(StyleColor::secondary, ula::viewmodels::Color::rgb(1, 2, 3));
    style.setPrimary(ula::viewmodels::Color::rgb(9, 9, 9));
    style.setPrimary(ula::viewmodels::Color::rgb(9, 9, 9));
    style.setButtonBackgroundEnabled(true);
    style.setAppearance(ColorScheme::dark);
    // The new primary colour must not show up here; it is reported through styleChanged alone.
    EXPECT_EQ(colors, std::vector<StyleColor>{StyleColor::secondary});
    // One signal each for the first setColor, the first setPrimary, the button background and the
    // appearance; the two repeats add none.
    EXPECT_EQ(any.count(), 4);
    EXPECT_TRUE(style.showsDarkAppearance()); // a fixed appearance wins over the unset mode
}

TEST(ZizodElementTest, IdsDifferAndTintSignalsOnChange) {
    ula::viewmodels::ZizodElement a, b;
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(a.tintColor(), ula::viewmodels::systemColors::accent);
    QSignalSpy changes(&a, &ula::viewmodels::ZizodElement::tintColorChanged);
    a.setTintColor(ula::viewmodels::Color::rgb(1, 2, 3));
    a.setTintColor(ula::viewmodels::Color::rgb(1, 2, 3));
    EXPECT_EQ(changes.count(), 1);
}

} // namespace
