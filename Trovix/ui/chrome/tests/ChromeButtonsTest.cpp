/*
 * Checks the colours, sizes, click handling and timing of the chrome buttons. Each test builds its
 * buttons on the fixture's style or on Qt's palette, drives them with synthetic hover events,
 * click() or simulated mouse clicks, and reads the result back through their accessors. Some tests
 * change the style between cases or while a button exists, and compare with the style's values at
 * that moment. Where time matters, advance() steps a manual clock, so nothing waits in real time.
 */
#include "Trovix/ui/chrome/AnimatedImageButton.hpp"
#include "Trovix/ui/chrome/HoverableButton.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimImageButton.hpp"
#include "Trovix/ui/chrome/ToolbarIconButton.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "UlaViews/ImageButton.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace trovix::ui;
using ula::viewmodels::Color;

// Sends the event straight to the widget, so neither a shown window nor a real pointer is needed.
// sendEvent delivers before it returns, so the hover state can be checked on the next line.
void hover(QWidget& widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&widget, &leave);
    }
}

class ChromeButtonsTest : public ::testing::Test {
protected:
    void advance(double seconds) { time.advance(seconds); }
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome theme;
    // Refers into theme, so it has to be declared after it: members are initialised in the order
    // of their declaration.
    trovix::style::PimStyle& style = theme.style;
};

TEST_F(ChromeButtonsTest, HoverStyleResolvesItsColours) {
    const Color given = Color::rgb(1, 2, 3), otherGiven = Color::rgb(4, 5, 6);
    // Copied before the loop, because the last case clears the style's primary colour while the
    // table still needs the original value.
    const Color primary = *style.primary();
    struct Case {
        const char* name;
        HoverButtonLook look;
        bool withPrimary;
        Color active, inactive;
    };
    // A colour given in the look wins over the style: hovered, the first button shows rgb(1, 2,
    // 3), otherwise rgb(4, 5, 6). Without one, the active colour falls back to the primary and
    // then to the label colour, the inactive one to the secondary.
    const Case cases[] = {
        {"given colours", {given, otherGiven, true, false}, true, given, otherGiven},
        {"the style's primary and secondary", {}, true, primary, style.secondary()},
        {"no primary: the usual text colour", {}, false, ula::viewmodels::systemColors::label, style.secondary()},
    };
    for (const auto& c : cases) {
        style.setPrimary(c.withPrimary ? std::optional(primary) : std::nullopt);
        PimHoverButton button(style, c.look);
        EXPECT_EQ(button.foregroundColor(), c.inactive) << c.name;
        hover(button, true);
        EXPECT_TRUE(button.isHovered());
        EXPECT_EQ(button.foregroundColor(), c.active) << c.name;
        hover(button, false);
        EXPECT_EQ(button.foregroundColor(), c.inactive) << c.name;
    }
}

TEST_F(ChromeButtonsTest, HoverStylePadsOnlyWithItsBackground) {
    PimHoverButton padded(style, {std::nullopt, std::nullopt, true, false});
    PimHoverButton bare(style, {std::nullopt, std::nullopt, false, false});
    padded.setSymbol("folder", 16);
    bare.setSymbol("folder", 16);
    EXPECT_EQ(bare.sizeHint(), QSize(symbolSide(16), symbolSide(16)));
    // The bare button is exactly the symbol's square; the background adds 12 to the width and 8 to
    // the height.
    EXPECT_EQ(padded.sizeHint(), bare.sizeHint() + QSize(12, 8));
}

TEST_F(ChromeButtonsTest, ToolbarIconButtonsCarryTheirToolTipSizeAndActiveColour) {
    int clicks = 0;
    ToolbarIconButton plain(style, "sidebar.left", 16, std::nullopt, false, [&] { ++clicks; });
    ToolbarIconButton active(style, "sidebar.left", 21, std::string("Toggle Sidebar"), true, [] {});
    EXPECT_TRUE(plain.toolTip().isEmpty());
    EXPECT_EQ(active.toolTip(), "Toggle Sidebar");
    EXPECT_GT(active.sizeHint().height(), plain.sizeHint().height()); // the symbol follows the font size
    EXPECT_FALSE(plain.look().activeColor.has_value());
    // The constructor stores primaryOrLabel(), which equals primary() here because the fixture's
    // style has a primary colour.
    EXPECT_EQ(active.look().activeColor, style.primary());
    plain.click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(ChromeButtonsTest, PimButtonTitleColourFollowsEnabledStateAndStyle) {
    int clicks = 0;
    PimButton button(style, "Continue", 200, [&] { ++clicks; });
    EXPECT_EQ(button.width(), 200);
    EXPECT_EQ(button.textColor(), *style.primary());
    // Without a group, color() reads the widget's current one, which is Active for an enabled
    // widget that is not shown.
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), ula::views::toQColor(*style.primary()));
    button.setEnabled(false);
    EXPECT_EQ(button.palette().color(QPalette::Disabled, QPalette::ButtonText),
              ula::views::toQColor(style.secondary()));
    // Each state keeps its own colour, so the disabled one is the one drawn.
    EXPECT_EQ(button.palette().color(QPalette::Active, QPalette::ButtonText), ula::views::toQColor(*style.primary()));
    button.setEnabled(true);
    EXPECT_FALSE(button.isProminent());
    // The button already exists, so this and the change to the dark look below must reach it
    // through the style, without a rebuild.
    style.setButtonBackgroundEnabled(true);
    EXPECT_TRUE(button.isProminent());
    style.applyStyle(ula::viewmodels::StyleTypes::dark);
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), ula::views::toQColor(*style.primary()));
    button.click();
    EXPECT_EQ(clicks, 1);
}

TEST_F(ChromeButtonsTest, NoButtonIsMadeWithoutAnAction) {
    // An empty std::function would otherwise fail at the call, long after the mistake; each
    // constructor below has to refuse it with std::invalid_argument.
    const std::function<void()> none;
    EXPECT_THROW(PimButton(style, "Continue", std::nullopt, none), std::invalid_argument);
    EXPECT_THROW(PimImageButton(style, "info.circle", true, std::nullopt, false, none), std::invalid_argument);
    EXPECT_THROW(ToolbarIconButton(style, "sidebar.left", 21, std::nullopt, false, none), std::invalid_argument);
    EXPECT_THROW(AnimatedImageButton(style, "folder.badge.plus", none), std::invalid_argument);
    EXPECT_THROW(ula::views::ImageButton("info.circle", style.tint(), std::nullopt, none), std::invalid_argument);

    // A button whose action comes later is disabled until it has one, whoever enables it.
    int clicks = 0;
    PimButton later(style, "Attachments (2)", std::nullopt);
    EXPECT_FALSE(later.isEnabled());
    // Enabling is refused as long as there is no action, so an owner that enables its controls as
    // a group cannot make this one clickable.
    later.setEnabled(true);
    EXPECT_FALSE(later.isEnabled());
    later.show();
    QTest::mouseClick(&later, Qt::LeftButton);
    // A refused setAction changes nothing: the button stays disabled and can still be given a real
    // action afterwards.
    EXPECT_THROW(later.setAction(none), std::invalid_argument);
    EXPECT_FALSE(later.isEnabled());
    later.setAction([&] { ++clicks; });
    EXPECT_TRUE(later.isEnabled());
    QTest::mouseClick(&later, Qt::LeftButton);
    // One call, from the click after setAction; the click on the disabled button was not kept for
    // later.
    EXPECT_EQ(clicks, 1);
}

TEST_F(ChromeButtonsTest, HoverableButtonSwapsTintsAndHighlights) {
    HoverableButton button;
    button.setText("Sort");
    button.setIdleTintColor(Qt::gray);
    button.setHoverTintColor(Qt::black);
    EXPECT_EQ(button.currentTint(), QColor(Qt::gray));
    hover(button, true);
    EXPECT_EQ(button.currentTint(), QColor(Qt::black));
    button.resize(120, 40); // a new size takes the highlight along: it is drawn from the current bounds
    hover(button, false);
    EXPECT_EQ(button.currentTint(), QColor(Qt::gray));
    HoverableButton defaults;
    // With no tint set, the idle colour comes from the widget's own palette.
    EXPECT_EQ(defaults.idleTintColor(), defaults.palette().color(QPalette::PlaceholderText));
}

TEST_F(ChromeButtonsTest, AnimatedImageButtonRunsAtOnceAndSpringsBack) {
    int calls = 0;
    AnimatedImageButton button(style, "folder.badge.plus", [&] { ++calls; });
    button.click();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(button.isButtonPressed());
    button.click(); // the second tap toggles back and runs again
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(button.isButtonPressed());
    // Steps past the spring-back time of the two clicks above. The state is already released and
    // must stay so, not toggle once more.
    advance(0.06);
    EXPECT_FALSE(button.isButtonPressed());
    button.click();
    advance(0.05);
    EXPECT_TRUE(button.isButtonPressed());
    // The button is still pressed 0.05 s after the click and released at 0.06 s, so the
    // spring-back falls between these two steps.
    advance(0.01);
    EXPECT_FALSE(button.isButtonPressed());
}

TEST_F(ChromeButtonsTest, ImageButtonFormsAndSymbolColours) {
    const Color given = Color::rgb(9, 8, 7);
    struct Case {
        bool borderless, filled;
        std::optional<Color> foreground;
        bool withPrimary;
        PimImageButton::Form form;
        std::optional<Color> symbol;
    };
    const Color primary = *style.primary();
    // Borderless is decided first: the first case also has the filled background enabled and still
    // gets the hover form. A given foreground wins over the primary colour, and with neither there
    // is no symbol colour.
    const Case cases[] = {
        {true, true, given, true, PimImageButton::Form::hover, given},
        {false, true, std::nullopt, true, PimImageButton::Form::filled, primary},
        {false, false, given, true, PimImageButton::Form::plain, given},
        {false, false, std::nullopt, false, PimImageButton::Form::plain, std::nullopt}, // the button's own text colour
    };
    for (const auto& c : cases) {
        style.setButtonBackgroundEnabled(c.filled);
        style.setPrimary(c.withPrimary ? std::optional(primary) : std::nullopt);
        PimImageButton button(style, "info.circle", c.borderless, c.foreground, false, [] {});
        EXPECT_EQ(button.form(), c.form);
        EXPECT_EQ(button.symbolColor(), c.symbol);
        // grab() renders the button without showing it, so the painting of each form runs as well.
        EXPECT_FALSE(button.grab().isNull());
    }
}

} // namespace
