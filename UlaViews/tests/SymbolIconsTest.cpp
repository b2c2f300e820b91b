/*
 * Checks the symbols as drawn pixels: each name in the table draws in the colour asked for, and
 * each SVG file in the resources has its name in the table. Icons come in two kinds, one with a
 * fixed colour and one that looks up a palette role whenever it is drawn. The helpers turn pixmaps
 * and icons into plain ARGB images so that single pixels can be read. The palette test changes the
 * application's palette and restores it at the end.
 */
#include "UlaViews/SymbolIcons.hpp"

#include "TestSupport/QtApplication.hpp"

#include <QApplication>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// ARGB32 isn't premultiplied, so a pixel's colour can be read apart from its alpha.
QImage imageOf(std::string_view name, int size, QColor color) {
    return ula::views::symbolPixmap(name, size, color).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(SymbolIconsTest, EverySymbolDrawsInTheColourAskedFor) {
    testsupport::qtApplication<QApplication>();
    const QColor tint(0x2F, 0x6F, 0xEB);
    for (std::string_view name : ula::views::symbolNames()) {
        const QImage image = imageOf(name, 32, tint);
        ASSERT_EQ(image.size(), QSize(32, 32)) << name;
        int opaque = 0;
        bool otherColour = false;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Pixels at soft edges are skipped: with a low alpha, rounding changes their
                // colour slightly, which would look like a wrong tint.
                if (pixel.alpha() < 250) continue;
                ++opaque;
                otherColour |= pixel.rgb() != tint.rgb();
            }
        // 20 of the 32 x 32 = 1024 pixels is a low bar that thin outlines pass and an empty
        // drawing doesn't.
        EXPECT_GT(opaque, 20) << name << " draws (almost) nothing";
        EXPECT_FALSE(otherColour) << name;
    }
}

/// The colour of the icon's most opaque pixel.
QColor inkOf(const QIcon& icon, QIcon::Mode mode = QIcon::Normal) {
    const QImage image = icon.pixmap(24, 24, mode).toImage().convertToFormat(QImage::Format_ARGB32);
    // Starts at alpha 0, so an icon that draws nothing comes back transparent; among equally
    // opaque pixels the first one stays.
    QColor ink(Qt::transparent);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > ink.alpha()) ink = image.pixelColor(x, y);
    return ink;
}

TEST(SymbolIconsTest, AnIconOfAPaletteRoleDrawsInTheRoleAsItIsNow) {
    testsupport::qtApplication<QApplication>();
    const QPalette before = QApplication::palette();
    // Made once, before the palette changes: an icon that fixed its colour here would fail in the
    // loop.
    const QIcon folder = ula::views::symbolIcon("folder", QPalette::WindowText);
    for (const QColor& look : {QColor(0xF2, 0xF2, 0xF7), QColor(0x1D, 0x1D, 0x1F)}) {
        QPalette palette = before;
        palette.setColor(QPalette::WindowText, look);
        QApplication::setPalette(palette);
        EXPECT_EQ(inkOf(folder).rgb(), look.rgb());
        EXPECT_LT(inkOf(folder, QIcon::Disabled).alpha(), 128) << "fainter when disabled";
    }
    // The application outlives this test, so the palette must not stay changed.
    QApplication::setPalette(before);
}

TEST(SymbolIconsTest, EveryFileIsInTheTable) {
    testsupport::qtApplication<QApplication>();
    const QStringList files = QDir(":/icons").entryList({"*.svg"});
    EXPECT_FALSE(files.isEmpty());
    // chopped(4) takes off ".svg", so "folder.svg" is looked up as "folder".
    for (const QString& file : files)
        EXPECT_TRUE(ula::views::hasSymbol(file.chopped(4).toStdString())) << file.toStdString();
    EXPECT_FALSE(ula::views::hasSymbol("no.such.symbol"));
    EXPECT_TRUE(ula::views::symbolPixmap("no.such.symbol", 16, Qt::black).isNull());
    EXPECT_TRUE(ula::views::symbolIcon("no.such.symbol", Qt::black).isNull());
    EXPECT_TRUE(ula::views::symbolIcon("no.such.symbol", QPalette::WindowText).isNull());
}

TEST(SymbolIconsTest, CutOutsAndBadgesLandWhereTheDrawingPutsThem) {
    testsupport::qtApplication<QApplication>();
    // In 96 pixels one unit of the 24-unit drawing is 4 pixels.
    struct Case {
        const char* name;
        QPoint point; // in drawing units
        bool opaque;
    };
    const Case cases[] = {
        {"checkmark.circle.fill", {12, 4}, true},         // the filled circle
        {"checkmark.circle.fill", {16, 9}, false},        // the check cut out of it
        {"folder.badge.plus", {18, 17}, true},            // the badge's plus, drawn again on top
        {"folder.badge.plus", {21, 21}, false},           // the cleared ring around the badge
        {"folder.badge.plus", {7, 15}, false},            // inside the folder outline
        {"exclamationmark.triangle.fill", {12, 11}, false},
        {"exclamationmark.triangle.fill", {8, 17}, true},
    };
    for (const auto& c : cases) {
        const QImage image = imageOf(c.name, 96, Qt::black);
        // Scales to pixels and moves to the middle of the unit's 4 x 4 block, away from its soft
        // edges: {12, 4} is read at (50, 18).
        const int alpha = image.pixelColor(c.point * 4 + QPoint(2, 2)).alpha();
        // An opaque point needs an alpha above 200; a cut-out passes with anything up to that, so
        // it is a coarse test of position.
        EXPECT_EQ(alpha > 200, c.opaque) << c.name << " at " << c.point.x() << "," << c.point.y() << " alpha " << alpha;
    }
}

TEST(SymbolIconsTest, IconsDrawAtTheirSizeAndFainterWhenDisabled) {
    testsupport::qtApplication<QApplication>();
    const QIcon icon = ula::views::symbolIcon("folder", QColor(200, 0, 0));
    // The ratio is given as 1.0 so that the image has 40 pixels a side whatever screen the test
    // runs on.
    const QImage normal = icon.pixmap(QSize(40, 40), 1.0).toImage();
    const QImage disabled = icon.pixmap(QSize(40, 40), 1.0, QIcon::Disabled).toImage();
    EXPECT_EQ(normal.size(), QSize(40, 40));
    // 20 units at a ratio of 2 are 40 real pixels; size() of a pixmap counts the real ones.
    EXPECT_EQ(icon.pixmap(QSize(20, 20), 2.0).size(), QSize(40, 40)); // sharp on a doubled screen
    int strongest = 0, strongestDisabled = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            strongest = std::max(strongest, normal.pixelColor(x, y).alpha());
            strongestDisabled = std::max(strongestDisabled, disabled.pixelColor(x, y).alpha());
        }
    EXPECT_EQ(strongest, 255);
    // The strongest pixel is compared, since soft edges are faint in both states; 120 of 255 is
    // just under half.
    EXPECT_LT(strongestDisabled, 120);
}

} // namespace
