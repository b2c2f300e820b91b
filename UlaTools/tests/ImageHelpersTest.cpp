/*
 * Runs the image functions on small generated pictures with known colours and compares sizes,
 * alpha, depth and single pixels of the results. Invalid input has to come back as an empty or
 * false result; the grey conversion and the saving must also print a German message, so those
 * tests capture standard output around the call. Only the saving test touches the disk, inside a
 * temporary home.
 */
#include "UlaTools/ImageHelpers.hpp"

#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

Magick::Image filled(std::size_t w, std::size_t h, const std::string& color) {
    // Magick++ has to be initialised before the first image is made. Tests that need an image
    // start with this helper, so they have no setup of their own.
    Magick::InitializeMagick(nullptr);
    return Magick::Image(Magick::Geometry(w, h), Magick::Color(color));
}

// 0...255 grey level of a pixel of a grey image.
int greyAt(const Magick::Image& image, std::size_t x, std::size_t y) {
    const Magick::ColorRGB c = image.pixelColor(x, y);
    // Red alone is enough because the three channels of a grey image are equal. Adding 0.5 rounds
    // to the nearest level: 0.5 gives 127.5 + 0.5, cut to 128.
    return static_cast<int>(c.red() * 255 + 0.5);
}

TEST(ImageHelpersTest, ResizedIgnoresProportionsAndKeepsTheSource) {
    const Magick::Image source = filled(40, 20, "#336699");
    const auto out = ula::resized(source, 10, 30);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->columns(), 10u);
    EXPECT_EQ(out->rows(), 30u);
    // The result has an alpha channel although the source is opaque.
    EXPECT_TRUE(out->matte());
    EXPECT_EQ(out->depth(), source.depth());
    // With a source of one colour, resampling can't change the value, so an exact comparison
    // works.
    EXPECT_EQ(Magick::ColorRGB(out->pixelColor(5, 15)).blue(), Magick::ColorRGB(source.pixelColor(0, 0)).blue());
    EXPECT_EQ(source.columns(), 40u);
    EXPECT_FALSE(ula::resized(source, 0, 10));
    EXPECT_FALSE(ula::resized(Magick::Image(), 10, 10));
}

TEST(ImageHelpersTest, DesaturatedAndSharpenedRemovesColourAndRaisesContrast) {
    const auto flat = ula::desaturatedAndSharpened(filled(16, 16, "#FF0000"));
    ASSERT_TRUE(flat);
    const Magick::ColorRGB red = flat->pixelColor(8, 8);
    EXPECT_DOUBLE_EQ(red.red(), red.green());
    EXPECT_DOUBLE_EQ(red.green(), red.blue());
    // Luminance 0.2126 moved away from mid-grey by 1.2: 0.15512.
    EXPECT_NEAR(red.red(), (0.2126 - 0.5) * 1.2 + 0.5, 0.002);

    // A light grey gets lighter, a dark one darker; black and white stay.
    EXPECT_NEAR(Magick::ColorRGB(ula::desaturatedAndSharpened(filled(8, 8, "#CCCCCC"))->pixelColor(4, 4)).red(), 0.86,
                0.002);
    EXPECT_NEAR(Magick::ColorRGB(ula::desaturatedAndSharpened(filled(8, 8, "#333333"))->pixelColor(4, 4)).red(), 0.14,
                0.002);
    // White would come out at (1.0 - 0.5) * 1.2 + 0.5 = 1.1, so the value has to be capped at 1.0.
    EXPECT_NEAR(Magick::ColorRGB(ula::desaturatedAndSharpened(filled(8, 8, "white"))->pixelColor(4, 4)).red(), 1.0,
                0.001);

    // Sharpening: an edge overshoots on both sides.
    Magick::Image edge = filled(20, 20, "gray30");
    // The rectangle includes both corners: columns 0 to 9 stay dark, 10 to 19 become light.
    edge.draw(Magick::DrawableList{Magick::DrawableFillColor("gray70"), Magick::DrawableRectangle(10, 0, 19, 19)});
    const auto sharp = ula::desaturatedAndSharpened(edge);
    ASSERT_TRUE(sharp);
    // The contrast step alone, without sharpening: 0.3 becomes 0.26 and 0.7 becomes 0.74. What
    // lies beyond these values at the edge comes from the sharpening.
    auto expected = [&](std::size_t x) { return (Magick::ColorRGB(edge.pixelColor(x, 10)).red() - 0.5) * 1.2 + 0.5; };
    const double dark = expected(0), light = expected(19);
    EXPECT_LT(Magick::ColorRGB(sharp->pixelColor(9, 10)).red(), dark - 0.01);
    EXPECT_GT(Magick::ColorRGB(sharp->pixelColor(10, 10)).red(), light + 0.01);
    // Eight columns from the edge the sharpening must have no visible effect.
    EXPECT_NEAR(Magick::ColorRGB(sharp->pixelColor(2, 10)).red(), dark, 0.002);
}

TEST(ImageHelpersTest, GrayscaleIsEightBitGreyWithoutAlphaOverBlack) {
    Magick::Image source = filled(6, 4, "#00FF00");
    source.matte(true);
    source.pixelColor(0, 0, Magick::Color("transparent"));
    const auto grey = ula::grayscale(source);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->columns(), 6u);
    EXPECT_EQ(grey->rows(), 4u);
    EXPECT_EQ(grey->depth(), 8u);
    EXPECT_FALSE(grey->matte());
    EXPECT_EQ(grey->type(), MagickCore::GrayscaleType);
    EXPECT_EQ(greyAt(*grey, 0, 0), 0); // transparent over black
    // The bound leaves the exact weight of green open and only rules out a result near black.
    EXPECT_GT(greyAt(*grey, 3, 2), 100);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(ula::grayscale(Magick::Image()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fehler beim Erstellen des Graustufen-Kontexts.\n");
}

TEST(ImageHelpersTest, SavePngWritesAReadablePngAndReportsFailures) {
    testsupport::TempHome home;
    const auto target = home.scratch() / "out.png";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ula::savePng(filled(5, 3, "orange"), target));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Bild erfolgreich als PNG gespeichert unter: " + target.string() + "\n");
    Magick::Image back(target.string());
    EXPECT_EQ(back.magick(), "PNG");
    EXPECT_EQ(back.columns(), 5u);

    testing::internal::CaptureStdout();
    // The parent folder doesn't exist and savePng must not create it: this is the write error,
    // while the empty image below fails earlier, at the conversion.
    EXPECT_FALSE(ula::savePng(filled(5, 3, "orange"), home.scratch() / "missing" / "out.png"));
    // Finding the text at position 0 means "starts with"; the reason that follows is not fixed.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Fehler beim Speichern des PNG-Bildes: ", 0), 0u);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(ula::savePng(Magick::Image(), target));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fehler beim Konvertieren des CGImage in PNG-Daten.\n");
}

TEST(ImageHelpersTest, AspectFitSize) {
    EXPECT_EQ(ula::aspectFitSize({100, 100}, {200, 100}), (ula::Size{100, 50}));
    EXPECT_EQ(ula::aspectFitSize({100, 100}, {50, 25}), (ula::Size{100, 50}));
    // The smaller scale decides: min(300 / 20, 100 / 40) = 2.5 gives 50 by 100.
    EXPECT_EQ(ula::aspectFitSize({300, 100}, {20, 40}), (ula::Size{50, 100}));
}

} // namespace
