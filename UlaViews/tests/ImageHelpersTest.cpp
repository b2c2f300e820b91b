/*
 * Checks the grey conversion and the 32-bit average hash on small images painted in memory. No
 * application object is needed, since QImage and a QPainter on it work without one for plain
 * fills.
 */
#include "UlaViews/ImageHelpers.hpp"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage filled(int w, int h, QColor color) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

TEST(ViewImageHelpersTest, MonochromeKeepsSizeAndAlphaAndRemovesColour) {
    QImage image = filled(30, 20, QColor(255, 0, 0));
    // One pixel differs in colour and alpha, so a single image shows two channel weights and that
    // the alpha is kept.
    image.setPixelColor(0, 0, QColor(0, 255, 0, 100));
    const QImage grey = ula::views::monochrome(image);
    ASSERT_EQ(grey.size(), image.size());
    const QColor red = grey.pixelColor(5, 5);
    EXPECT_EQ(red.red(), red.green());
    EXPECT_EQ(red.green(), red.blue());
    EXPECT_EQ(red.red(), 54); // 0.2126 * 255
    const QColor green = grey.pixelColor(0, 0);
    EXPECT_EQ(green.red(), 182); // 0.7152 * 255
    EXPECT_EQ(green.alpha(), 100);
    EXPECT_TRUE(ula::views::monochrome(QImage()).isNull());
    EXPECT_EQ(image.pixelColor(5, 5), QColor(255, 0, 0)); // input untouched
}

TEST(ViewImageHelpersTest, AverageHashHoldsTheTopFourRows) {
    EXPECT_EQ(ula::views::averageHash(filled(50, 40, QColor(128, 128, 128))), 0xFFFFFFFFu); // all equal the average
    EXPECT_EQ(ula::views::averageHash(filled(8, 8, QColor(200, 40, 90))), 0xFFFFFFFFu);

    // Left half white, right half black: columns 0-3 of every row.
    QImage halves = filled(80, 80, Qt::black);
    // The painter is a temporary that ends with this statement, so the drawing is finished before
    // the hash reads the image.
    QPainter(&halves).fillRect(0, 0, 40, 80, Qt::white);
    // Each row of eight columns fills one byte, with column 0 in the lowest bit: white in columns
    // 0-3 gives 0x0F, four times over.
    EXPECT_EQ(ula::views::averageHash(halves), 0x0F0F0F0Fu);

    // Top half black, bottom half white: the top rows are below the average.
    QImage topDark = filled(16, 16, Qt::white);
    QPainter(&topDark).fillRect(0, 0, 16, 8, Qt::black);
    EXPECT_EQ(ula::views::averageHash(topDark), 0u);

    EXPECT_EQ(ula::views::averageHash(QImage()), std::nullopt);
}

} // namespace
