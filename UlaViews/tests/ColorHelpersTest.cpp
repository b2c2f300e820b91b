/*
 * Pins down the numbers behind the view colours: hex text parsed to RGB, blacks with an alpha,
 * backgrounds read from the application palette, and contrast arithmetic. One test swaps the
 * palette of the application object, which the whole process shares, and puts the old one back for
 * the tests after it. Another reads the colour set from the source tree, so an edit to that JSON
 * file can fail here without any change to code.
 */
#include "UlaViews/ColorHelpers.hpp"

#include "UlaViewModels/Color.hpp"
#include "UlaViews/StylePalette.hpp"

#include "TestSupport/QtApplication.hpp"
#include "TestSupport/SourceTree.hpp"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

TEST(ViewColorHelpersTest, HexTextInItsThreeForms) {
    struct Case {
        const char* hex;
        QColor expected;
    };
    // Three digits are doubled one by one: F80 becomes FF8800, and its 8 gives 0x88 = 136. Eight
    // digits carry the alpha first: 80FF0000 is alpha 0x80 = 128 with full red. The # and the
    // blanks around the text don't count as digits, and a text of five digits or none gives opaque
    // black.
    const Case cases[] = {
        {"#FF8000", QColor::fromRgb(255, 128, 0, 255)},
        {"ff8000", QColor::fromRgb(255, 128, 0, 255)},
        {"  #ff8000  ", QColor::fromRgb(255, 128, 0, 255)},
        {"80FF0000", QColor::fromRgb(255, 0, 0, 128)},
        {"F80", QColor::fromRgb(255, 136, 0, 255)},
        {"#F80", QColor::fromRgb(255, 136, 0, 255)},
        {"12345", QColor::fromRgb(0, 0, 0, 255)}, // five digits: opaque black
        {"", QColor::fromRgb(0, 0, 0, 255)},
        {"GGGGGG", QColor::fromRgb(0, 0, 0, 255)},    // six characters, no hex digits: 0
        {"12GGGG", QColor::fromRgb(0, 0, 0x12, 255)}, // the scan stops at the first non-digit
    };
    for (const auto& c : cases) {
        const QColor color = ula::views::colorFromHex(c.hex);
        EXPECT_EQ(color.rgba(), c.expected.rgba()) << c.hex;
        // QColor's == compares the colour model too, so an HSL or HSV result fails here even where
        // its packed value matched above.
        EXPECT_EQ(color, color.toRgb()) << c.hex; // an RGB colour, not another model
    }
    EXPECT_EQ(ula::views::colorFromHex("F80").rgba(), ula::views::colorFromHex("FF8800").rgba());
}

TEST(ViewColorHelpersTest, TranslucentBlacks) {
    EXPECT_EQ(ula::views::black(255).rgba(), qRgba(0, 0, 0, 255));
    EXPECT_EQ(ula::views::black(51).alpha(), 51);
    EXPECT_EQ(ula::views::faintBlack().rgb(), qRgb(0, 0, 0));
    // 51 / 255 is exactly 0.2; the tolerance allows one alpha step of 1/255, about 0.004.
    EXPECT_NEAR(ula::views::faintBlack().alphaF(), 0.2, 0.005);
}

TEST(ViewColorHelpersTest, BackgroundsFollowThePalette) {
    auto& app = testsupport::qtApplication<QApplication>();
    const QPalette saved = app.palette();
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Mid, QColor(60, 60, 60));
    QApplication::setPalette(dark);
    EXPECT_EQ(ula::views::windowBackground(), QColor(30, 30, 30));
    EXPECT_EQ(ula::views::controlBackground(), QColor(20, 20, 20));
    // rgb() leaves the alpha out, which is checked by itself: half is 127 / 255 = 0.498 or 128 /
    // 255 = 0.502, and both pass.
    EXPECT_EQ(ula::views::underPageBackground().rgb(), qRgb(60, 60, 60));
    EXPECT_NEAR(ula::views::underPageBackground().alphaF(), 0.5, 0.005);
    QApplication::setPalette(saved);
    EXPECT_EQ(ula::views::windowBackground(), saved.color(QPalette::Window));
}

TEST(ViewColorHelpersTest, TextAndStatusColoursReadOnEveryBackgroundOfTheirLook) {
    // The built-in colour set, with a light and a dark member of each colour.
    std::ifstream in(testsupport::sourceTree() / "resources/pimStyleDefault.json");
    // If the file can't be read, the stream yields nothing and parse throws, which fails the test.
    const auto set = nlohmann::json::parse(in);
    for (const std::string look : {"Light", "Dark"}) {
        // A key is the colour's name plus the look, such as "backgroundDark"; at() throws when it
        // is missing.
        const auto colour = [&](const std::string& name) {
            return ula::views::toQColor(ula::viewmodels::Color::fromHex(set.at(name + look).get<std::string>()));
        };
        QPalette palette;
        palette.setColor(QPalette::Window, colour("background"));
        const std::pair<const char*, QColor> texts[] = {
            {"primary", colour("primary")},
            {"secondary", colour("secondary")},
            {"tint", colour("tint")},
            {"green", ula::views::statusColor(ula::views::StatusColor::green, palette)},
            {"orange", ula::views::statusColor(ula::views::StatusColor::orange, palette)},
            {"red", ula::views::statusColor(ula::views::StatusColor::red, palette)},
        };
        // Six text colours on three backgrounds make 18 pairs for each look.
        for (const char* background : {"background", "secondaryBackground", "tertiaryBackground"})
            for (const auto& [name, text] : texts)
                EXPECT_GE(ula::views::contrastRatio(text, colour(background)), ula::views::textContrast)
                    << name << " on " << background << look;
    }
    // The status colours keep the desktop's usual hues.
    const std::pair<ula::views::StatusColor, QColor> hues[] = {
        {ula::views::StatusColor::green, QColor(0x34, 0xC7, 0x59)},
        {ula::views::StatusColor::orange, QColor(0xFF, 0x95, 0x00)},
        {ula::views::StatusColor::red, QColor(0xFF, 0x3B, 0x30)}};
    // The hue runs from 0 to 1 around the circle, so 0.005 allows 1.8 degrees. The lightness may
    // move to suit a white or a black window, the hue may not.
    for (const auto& [which, usual] : hues)
        for (const QColor window : {QColor(Qt::white), QColor(Qt::black)}) {
            QPalette palette;
            palette.setColor(QPalette::Window, window);
            EXPECT_NEAR(ula::views::statusColor(which, palette).hslHueF(), usual.hslHueF(), 0.005)
                << usual.name().toStdString();
        }
}

TEST(ViewColorHelpersTest, ContrastAndTheNearestMixThatReachesIt) {
    // White has luminance 1 and black 0, with 0.05 added to each: 1.05 / 0.05 = 21, in whichever
    // order they are given.
    EXPECT_NEAR(ula::views::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ula::views::contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(ula::views::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48,
                0.01); // the guidelines' own example
    EXPECT_EQ(ula::views::mixed(Qt::black, Qt::white, 0.5).rgb(), qRgb(128, 128, 128));

    const QColor base(0x2E, 0x2E, 0x33), window(0x1E, 0x1E, 0x20), text(0xF2, 0xF2, 0xF7);
    // The ratio has to be met against both colours in the list. The way leads to a light text
    // colour, so the lighter one, base, is the harder to reach and decides where the search ends.
    const QColor border = ula::views::nearestReaching(base, text, {base, window}, 3.0);
    EXPECT_GE(ula::views::contrastRatio(border, base), 3.0);
    EXPECT_GE(ula::views::contrastRatio(border, window), 3.0);
    EXPECT_LT(ula::views::contrastRatio(ula::views::mixed(border, base, 0.1), base), 3.0) << "no stronger than needed";
    // Nothing on the way reaches it: the far end.
    EXPECT_EQ(ula::views::nearestReaching(base, window, {base}, 4.5).rgb(), window.rgb());
}

} // namespace
