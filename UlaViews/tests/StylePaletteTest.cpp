#include "UlaViews/StylePalette.hpp"

#include "TestSupport/QtApplication.hpp"

#include <QApplication>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

using ula::Color;
using ula::StyleColor;

TEST(StylePaletteTest, PaletteRolesComeFromTheStyle) {
    testsupport::qtApplication<QApplication>();
    ula::UlaStyle style;
    style.setColor(StyleColor::background, Color::rgb(0x1E, 0x1E, 0x20));
    style.setColor(StyleColor::tertiaryBackground, Color::rgb(0x2E, 0x2E, 0x33));
    style.setColor(StyleColor::tint, Color::rgb(0x5B, 0x93, 0xFF));
    style.setColor(StyleColor::secondary, Color::rgb(0xA8, 0xA8, 0xB0));
    style.setColor(StyleColor::secondaryDisabled, Color::rgb(0x5E, 0x5E, 0x66));
    style.setIsDarkMode(true);

    struct Case {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        QColor expected;
    };
    const QColor darkLabel = ula::toQColor(ula::systemColors::darkLabel);
    const Case cases[] = {
        {QPalette::Active, QPalette::Window, QColor(0x1E, 0x1E, 0x20)},
        {QPalette::Active, QPalette::Base, QColor(0x2E, 0x2E, 0x33)},
        {QPalette::Active, QPalette::WindowText, darkLabel}, // no primary: the dark look's text colour
        {QPalette::Active, QPalette::Highlight, QColor(0x5B, 0x93, 0xFF)},
        {QPalette::Inactive, QPalette::Highlight, QColor(0x5B, 0x93, 0xFF)},
        {QPalette::Active, QPalette::PlaceholderText, QColor(0xA8, 0xA8, 0xB0)},
        {QPalette::Disabled, QPalette::Text, QColor(0x5E, 0x5E, 0x66)},
    };
    const QPalette palette = ula::paletteFor(style);
    for (const auto& c : cases)
        EXPECT_EQ(palette.color(c.group, c.role).rgba(), c.expected.rgba()) << c.group << "/" << c.role;
    EXPECT_EQ(ula::colorSchemeOf(palette), ula::ColorScheme::dark);

    style.setPrimary(Color::rgb(0xF2, 0xF2, 0xF7));
    style.setColor(StyleColor::background, Color::rgb(0xF4, 0xF4, 0xF6));
    EXPECT_EQ(ula::paletteFor(style).color(QPalette::Text).rgb(), QColor(0xF2, 0xF2, 0xF7).rgb());
    EXPECT_EQ(ula::colorSchemeOf(ula::paletteFor(style)), ula::ColorScheme::light);
}

TEST(StylePaletteTest, TheApplicationFollowsItsStyleOncePerBurstOfChanges) {
    auto& app = testsupport::qtApplication<QApplication>();
    ula::UlaStyle style;
    ula::followStyle(app, style);
    EXPECT_EQ(app.style()->name().toLower(), "fusion");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), ula::toQColor(style.background()));

    struct PaletteChanges : QObject {
        int count = 0;
        bool eventFilter(QObject* target, QEvent* event) override {
            if (target == qApp && event->type() == QEvent::ApplicationPaletteChange) ++count;
            return false;
        }
    } changes;
    app.installEventFilter(&changes);
    const int& paletteChanges = changes.count;
    style.setColor(StyleColor::background, Color::rgb(10, 20, 30));
    style.setColor(StyleColor::tint, Color::rgb(200, 20, 30));
    style.setIsDarkMode(true);
    EXPECT_EQ(paletteChanges, 0); // built on the next turn of the event loop
    testsupport::pumpMainQueue();
    EXPECT_EQ(paletteChanges, 1);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(10, 20, 30));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(200, 20, 30));
    app.removeEventFilter(&changes);
}

} // namespace
