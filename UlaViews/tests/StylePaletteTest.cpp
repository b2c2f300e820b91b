/*
 * Checks the way from a UlaStyle to what is seen on screen: the palette built from it, the
 * application that follows it, and the pixels of widgets drawn with it. followStyle ties a style
 * to the application, and later changes to the style are gathered and applied on the next turn of
 * the event loop. A test therefore has to pump the main queue after changing a style and before
 * looking at the palette. Widgets are drawn into images rather than shown, and their outlines are
 * judged by contrast instead of exact colours.
 */
#include "UlaViews/StylePalette.hpp"

#include "UlaViews/ColorHelpers.hpp"

#include "TestSupport/QtApplication.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>

#include <gtest/gtest.h>

namespace {

using ula::viewmodels::Color;
using ula::viewmodels::StyleColor;

// Works on paletteFor alone, without followStyle, so the application's palette stays as it was.
TEST(StylePaletteTest, PaletteRolesComeFromTheStyle) {
    testsupport::qtApplication<QApplication>();
    ula::viewmodels::UlaStyle style;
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
    const QColor darkLabel = ula::views::toQColor(ula::viewmodels::systemColors::darkLabel);
    // Highlight is listed for both Active and Inactive, as a selection has to keep its colour when
    // the window loses the focus. Disabled text comes from secondaryDisabled.
    const Case cases[] = {
        {QPalette::Active, QPalette::Window, QColor(0x1E, 0x1E, 0x20)},
        {QPalette::Active, QPalette::Base, QColor(0x2E, 0x2E, 0x33)},
        {QPalette::Active, QPalette::WindowText, darkLabel}, // no primary: the dark look's text colour
        {QPalette::Active, QPalette::Highlight, QColor(0x5B, 0x93, 0xFF)},
        {QPalette::Inactive, QPalette::Highlight, QColor(0x5B, 0x93, 0xFF)},
        {QPalette::Active, QPalette::PlaceholderText, QColor(0xA8, 0xA8, 0xB0)},
        {QPalette::Disabled, QPalette::Text, QColor(0x5E, 0x5E, 0x66)},
    };
    const QPalette palette = ula::views::paletteFor(style);
    for (const auto& c : cases)
        EXPECT_EQ(palette.color(c.group, c.role).rgba(), c.expected.rgba()) << c.group << "/" << c.role;
    EXPECT_EQ(ula::views::colorSchemeOf(palette), ula::viewmodels::ColorScheme::dark);

    style.setPrimary(Color::rgb(0xF2, 0xF2, 0xF7));
    // The style is still flagged as dark, yet the light background makes the scheme light:
    // colorSchemeOf goes by the palette's colours, not by the flag.
    style.setColor(StyleColor::background, Color::rgb(0xF4, 0xF4, 0xF6));
    EXPECT_EQ(ula::views::paletteFor(style).color(QPalette::Text).rgb(), QColor(0xF2, 0xF2, 0xF7).rgb());
    EXPECT_EQ(ula::views::colorSchemeOf(ula::views::paletteFor(style)), ula::viewmodels::ColorScheme::light);
}

TEST(StylePaletteTest, TheApplicationFollowsItsStyleOncePerBurstOfChanges) {
    auto& app = testsupport::qtApplication<QApplication>();
    ula::viewmodels::UlaStyle style;
    ula::views::followStyle(app, style);
    // The application's style has to be a proxy that draws over Fusion; the cast gives null for
    // any other kind.
    auto* drawn = qobject_cast<QProxyStyle*>(app.style());
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->baseStyle()->name().toLower(), "fusion");
    // followStyle applies the style's present colours at once, before any event loop turns.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), ula::views::toQColor(style.background()));

    // Counts palette changes as the application object receives them. Returning false lets each
    // event go on to its target, so the filter only watches.
    struct PaletteChanges : QObject {
        int count = 0;
        bool eventFilter(QObject* target, QEvent* event) override {
            if (target == qApp && event->type() == QEvent::ApplicationPaletteChange) ++count;
            return false;
        }
    } changes;
    // Installed after followStyle, so that the palette set there isn't counted.
    app.installEventFilter(&changes);
    const int& paletteChanges = changes.count;
    style.setColor(StyleColor::background, Color::rgb(10, 20, 30));
    style.setColor(StyleColor::tint, Color::rgb(200, 20, 30));
    style.setIsDarkMode(true);
    // Three changes so far and no event: each change would otherwise rebuild the palette and
    // repolish every widget.
    EXPECT_EQ(paletteChanges, 0); // built on the next turn of the event loop
    testsupport::pumpMainQueue();
    EXPECT_EQ(paletteChanges, 1);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(10, 20, 30));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), QColor(200, 20, 30));
    app.removeEventFilter(&changes);
}

/// The look's colours as the built-in colour set has them.
void setLook(ula::viewmodels::UlaStyle& style, bool dark) {
    // The style stands for one look at a time, so each colour that differs between the looks is
    // set again on every call.
    style.setColor(StyleColor::background, dark ? Color::rgb(0x1E, 0x1E, 0x20) : Color::rgb(0xF4, 0xF4, 0xF6));
    style.setColor(StyleColor::tertiaryBackground, dark ? Color::rgb(0x2E, 0x2E, 0x33) : Color::rgb(0xFF, 0xFF, 0xFF));
    style.setColor(StyleColor::secondaryDisabled, dark ? Color::rgb(0x5E, 0x5E, 0x66) : Color::rgb(0xA6, 0xA6, 0xAD));
    style.setPrimary(dark ? Color::rgb(0xF2, 0xF2, 0xF7) : Color::rgb(0x1D, 0x1D, 0x1F));
    style.setIsDarkMode(dark);
    // The palette is rebuilt only on the next turn of the event loop; without this the caller
    // would still see the previous look.
    testsupport::pumpMainQueue();
}

/// The strongest contrast against `background` among the pixels of `widget`
/// in `area` (its own coordinates).
double strongestContrast(QWidget& widget, const QRect& area, const QColor& background) {
    // grab() renders the widget without showing it.
    const QImage image = widget.grab().toImage();
    // 1 is the lowest contrast there is, that of a colour against itself.
    double strongest = 1;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            strongest = std::max(strongest, ula::views::contrastRatio(image.pixelColor(x, y), background));
    return strongest;
}

TEST(StylePaletteTest, UncheckedBoxesAndEmptyFieldsShowTheirOutlineInBothLooks) {
    auto& app = testsupport::qtApplication<QApplication>();
    ula::viewmodels::UlaStyle style;
    ula::views::followStyle(app, style);
    // Drawn without being shown (a shown window would make the test program
    // active for the tests after it).
    QWidget window;
    auto* box = new QCheckBox("Share", &window);
    box->setGeometry(0, 0, 120, 24);
    auto* field = new QLineEdit(&window);
    field->setGeometry(0, 40, 120, 26);
    for (const bool dark : {true, false}) {
        setLook(style, dark);
        const QPalette palette = QApplication::palette();
        QStyleOptionButton option;
        // Takes over the box's rectangle, state and palette, from which the style works out where
        // the indicator goes.
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        // Only the outline differs from the field colour inside the box.
        EXPECT_GE(strongestContrast(*box, indicator, palette.color(QPalette::Base)), ula::views::outlineContrast)
            << dark;
        // The field has no text, so the whole of it can be searched: nothing but its outline
        // stands out from Base.
        EXPECT_GE(strongestContrast(*field, field->rect(), palette.color(QPalette::Base)), ula::views::outlineContrast)
            << dark;
        // The outline must also stand out from the window around the control, not only from the
        // field inside it.
        EXPECT_GE(ula::views::contrastRatio(ula::views::outlineFor(palette), palette.color(QPalette::Window)),
                  ula::views::outlineContrast);
    }
}

TEST(StylePaletteTest, WidgetsUnderAStyleSheetTakeANewLook) {
    auto& app = testsupport::qtApplication<QApplication>();
    ula::viewmodels::UlaStyle style;
    ula::views::followStyle(app, style);
    QScrollArea area;
    // A style sheet on a widget puts Qt's style sheet handling in charge of its children too, and
    // that can hold on to an old palette.
    area.setStyleSheet("QScrollArea { background: transparent; }");
    auto* page = new QWidget;
    page->resize(100, 100);
    area.setWidget(page);
    area.ensurePolished(); // as showing it does
    page->ensurePolished();
    // Going back to dark shows that the page follows each change, not just the first one.
    for (const bool dark : {true, false, true}) {
        setLook(style, dark);
        EXPECT_EQ(page->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window)) << dark;
        EXPECT_EQ(page->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::WindowText));
    }
}

} // namespace
