#include "UlaViews/ColorHelpers.hpp"

#include "TestSupport/QtApplication.hpp"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace {

TEST(ViewColorHelpersTest, HexTextInItsThreeForms) {
    struct Case {
        const char* hex;
        QColor expected;
    };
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
        const QColor color = ula::colorFromHex(c.hex);
        EXPECT_EQ(color.rgba(), c.expected.rgba()) << c.hex;
        EXPECT_EQ(color, color.toRgb()) << c.hex; // an RGB colour, not another model
    }
    EXPECT_EQ(ula::colorFromHex("F80").rgba(), ula::colorFromHex("FF8800").rgba());
}

TEST(ViewColorHelpersTest, TranslucentBlacks) {
    EXPECT_EQ(ula::black(255).rgba(), qRgba(0, 0, 0, 255));
    EXPECT_EQ(ula::black(51).alpha(), 51);
    EXPECT_EQ(ula::faintBlack().rgb(), qRgb(0, 0, 0));
    EXPECT_NEAR(ula::faintBlack().alphaF(), 0.2, 0.005);
}

TEST(ViewColorHelpersTest, BackgroundsFollowThePalette) {
    auto& app = testsupport::qtApplication<QApplication>();
    const QPalette saved = app.palette();
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Mid, QColor(60, 60, 60));
    QApplication::setPalette(dark);
    EXPECT_EQ(ula::windowBackground(), QColor(30, 30, 30));
    EXPECT_EQ(ula::controlBackground(), QColor(20, 20, 20));
    EXPECT_EQ(ula::underPageBackground().rgb(), qRgb(60, 60, 60));
    EXPECT_NEAR(ula::underPageBackground().alphaF(), 0.5, 0.005);
    QApplication::setPalette(saved);
    EXPECT_EQ(ula::windowBackground(), saved.color(QPalette::Window));
}

} // namespace
