/*
 * Checks the small pieces the sheets are built from: colour texts, shared string lookup, the
 * language hint and two kinds of button. The colour, string and hint tests run tables or a stub
 * translator through the helpers directly. The button tests share a fixture with a clock moved by
 * hand, so a delayed action or spring-back is checked at an exact moment after a simulated click.
 */
#include "Trovix/ui/sheets/BigButtonView.hpp"
#include "Trovix/ui/sheets/LegalLanguageHint.hpp"
#include "Trovix/ui/sheets/PimUnderlineButton.hpp"
#include "Trovix/ui/sheets/SharedStrings.hpp"
#include "Trovix/ui/sheets/StoredColor.hpp"

#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

using namespace trovix::ui;
using ula::viewmodels::Color;

TEST(StoredColorTest, ColoursAreKeptAsColourTexts) {
    const Color colours[] = {Color::rgb(0, 0, 0), Color::rgb(255, 255, 255, 0), Color::rgb(0x1E, 0x90, 0xFF, 0x80)};
    // Round trip: the second colour is fully transparent white, so its red, green and blue must
    // survive an alpha of 0.
    for (const Color& c : colours) EXPECT_EQ(colorFromRawValue(colorRawValue(c)), c) << colorRawValue(c);
    // Fixes the stored form: "#", upper-case digits, and alpha last, so an alpha of 0x80 ends the
    // text as "80".
    EXPECT_EQ(colorRawValue(Color::rgb(0x1E, 0x90, 0xFF, 0x80)), "#1E90FF80");

    // Reading is looser than writing: lower-case digits, surrounding white space and a missing
    // alpha pair are accepted. Five digits, as in "#1E90F", are not.
    const std::pair<const char*, std::optional<Color>> texts[] = {
        {"#1e90ff", Color::rgb(0x1E, 0x90, 0xFF)},
        {" #1E90FF80\n", Color::rgb(0x1E, 0x90, 0xFF, 0x80)},
        {"", std::nullopt},
        {"1E90FF", std::nullopt},           // no "#"
        {"#1E90F", std::nullopt},
        {"#12GZZZZZ", std::nullopt},        // not all digits
        {"YnBsaXN0MDDUAQIDBAUGBwpYJHZlcnNpb24=", std::nullopt}, // an archived object from elsewhere
    };
    for (const auto& [text, expected] : texts) {
        EXPECT_EQ(parseColorRawValue(text), expected) << text;
        // The two readers differ only on bad text: parseColorRawValue reports nullopt, while
        // colorFromRawValue falls back to black.
        EXPECT_EQ(colorFromRawValue(text), expected.value_or(Color::rgb(0, 0, 0))) << text;
    }
}

TEST(SharedStringsTest, TranslatedWhenATranslationIsInstalledElseEnglish) {
    testsupport::qtApplication<QApplication>();
    EXPECT_EQ(sharedString("Settings"), "Settings");
    // A null QString tells Qt that this translator has no entry, so the lookup goes on and ends at
    // the source text.
    struct French : QTranslator {
        QString translate(const char* context, const char* source, const char*, int) const override {
            return QByteArray(context) == "Localizable_shared" && QByteArray(source) == "Settings" ? "Réglages" : QString();
        }
    } french;
    QCoreApplication::installTranslator(&french);
    EXPECT_EQ(sharedString("Settings"), "Réglages");
    // The stub knows only "Settings", so this covers a missing entry while a translator is
    // installed.
    EXPECT_EQ(sharedString("Cancel"), "Cancel");
    // Qt keeps just a pointer to the translator, which is a local here, and later tests expect
    // English texts.
    QCoreApplication::removeTranslator(&french);
}

TEST(LegalLanguageHintTest, ShownOnlyForLanguagesOtherThanEnglishAndGerman) {
    testsupport::qtApplication<QApplication>();
    // Only the first language decides: "fr-FR" before "en" still shows the hint. Case and region
    // are ignored, as in "EN-us", and an empty list or "Base" counts as not needing it.
    const std::pair<QStringList, bool> cases[] = {
        {{}, false},           {{"en"}, false},       {{"EN-us"}, false}, {{"de"}, false},
        {{"de-CH"}, false},    {{"Base"}, false},     {{"fr"}, true},     {{"fr-FR", "en"}, true},
        {{"es", "de"}, true},  {{"it-IT"}, true},
    };
    testsupport::StyleInTempHome theme;
    for (const auto& [languages, shown] : cases) {
        EXPECT_EQ(usesSecondaryLocalization(languages), shown) << languages.join(",").toStdString();
        LegalLanguageHint hint(theme.style, languages);
        EXPECT_EQ(hint.isShown(), shown);
        const auto labels = hint.findChildren<QLabel*>();
        // A hint that is not shown has no label at all, rather than an invisible one.
        EXPECT_EQ(labels.isEmpty(), !shown);
        if (shown) {
            EXPECT_EQ(labels.back()->text(), "The legal texts are only available in German and English.");
        }
    }
}

// Each test gets a new fixture. Buttons are locals of the test body, so they are destroyed before
// the theme they refer to and before the clock.
class SheetButtonsTest : public ::testing::Test {
protected:
    void advance(double seconds) { time.advance(seconds); }
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome theme;
};

TEST_F(SheetButtonsTest, BigButtonRunsItsActionWhileDippedAndSpringsBack) {
    int presses = 0;
    BigButtonView button(theme.style, "Continue", [&] { ++presses; });
    button.resize(400, button.sizeHint().height());
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(200, 40));
    EXPECT_TRUE(button.isZoomed());
    // The action is due 0.1 s after the click and the spring-back 0.15 s after it, so at 0.1 s the
    // press is counted while the button is still dipped.
    advance(0.1);
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(button.isZoomed());
    advance(0.05);
    EXPECT_FALSE(button.isZoomed());

    // A second click within 0.15 s undips at once and runs the action again 0.1 s after it.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(200, 40));
    // With the first click at 0 s, the second comes at 0.05 s. The first action still runs at 0.1
    // s (2 presses) and the second at 0.15 s (3 presses): the new click does not cancel the
    // pending action.
    advance(0.05);
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(200, 40));
    EXPECT_FALSE(button.isZoomed());
    advance(0.05);
    EXPECT_EQ(presses, 2);
    advance(0.05);
    EXPECT_EQ(presses, 3);
}

TEST_F(SheetButtonsTest, NoButtonIsMadeWithoutAnAction) {
    const std::function<void()> none;
    // An empty function is refused in the constructor, so the mistake shows when the button is
    // made and not at the first click.
    EXPECT_THROW(BigButtonView(theme.style, "Continue", none), std::invalid_argument);
    EXPECT_THROW(PimUnderlineButton(theme.style, "folder", "Folder", true, "", none), std::invalid_argument);
}

TEST_F(SheetButtonsTest, BigButtonWidthAndPadding) {
    // A given width fixes the panel at 200 by 50 with padding on all four sides; without one, the
    // panel takes the full width and keeps only the padding above and below.
    BigButtonView fixed(theme.style, "Select", [] {}, 200);
    EXPECT_EQ(fixed.sizeHint(), QSize(200 + 2 * BigButtonView::padding, 50 + 2 * BigButtonView::padding));
    fixed.resize(fixed.sizeHint());
    EXPECT_EQ(fixed.panelRect(), QRect(BigButtonView::padding, BigButtonView::padding, 200, 50));
    BigButtonView stretched(theme.style, "Select", [] {});
    stretched.resize(640, stretched.sizeHint().height());
    EXPECT_EQ(stretched.panelRect(), QRect(0, BigButtonView::padding, 640, 50)); // no side padding
}

TEST_F(SheetButtonsTest, LinkButtonKeepsOneLineAndItsSymbol) {
    int clicks = 0;
    const QString label = "A rather long folder name that will not fit in the bar at all";
    PimUnderlineButton link(theme.style, "folder", label, true, "Switch to this folder.", [&] { ++clicks; });
    EXPECT_EQ(link.toolTip(), "Switch to this folder.");
    EXPECT_TRUE(link.font().underline());
    // At its preferred size the label must fit uncut; at 120 pixels it is shortened with an
    // ellipsis while the symbol keeps its size.
    link.resize(link.sizeHint());
    EXPECT_EQ(link.shownLabel(), label);
    const int symbol = link.symbolSize();
    link.resize(120, link.sizeHint().height());
    EXPECT_TRUE(link.shownLabel().endsWith("…"));
    EXPECT_EQ(link.symbolSize(), symbol);
    QTest::mouseClick(&link, Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_EQ(clicks, 1); // at once, no delay
}

} // namespace
