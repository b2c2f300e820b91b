/*
 * Checks the main screen's geometry and the saving of JPEG files against a real file system. The
 * saving test works in a temporary home, so that files without a given target land in a documents
 * folder of its own. It reads results back from disk and captures standard output, where a failed
 * save reports itself.
 */
#include "UlaViews/DesktopHelpers.hpp"

#include "TestSupport/QtApplication.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <QApplication>
#include <QImageReader>
#include <QScreen>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(ViewDesktopHelpersTest, MainScreenGeometry) {
    testsupport::qtApplication<QApplication>();
    const QRectF frame = ula::views::mainScreenFrame();
    ASSERT_FALSE(frame.isEmpty()); // the offscreen platform has one screen
    const QRectF pixels = ula::views::mainScreenPixelSize();
    EXPECT_EQ(pixels.topLeft(), QPointF(0, 0));
    const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    EXPECT_DOUBLE_EQ(pixels.width(), frame.width() * scale);
    EXPECT_DOUBLE_EQ(pixels.height(), frame.height() * scale);
}

TEST(ViewDesktopHelpersTest, SaveJpegToATargetOrANewFileInTheDocumentsFolder) {
    // Needed before the first save without a target: the count of two files below holds only in a
    // documents folder that starts empty.
    testsupport::TempHome home;
    testsupport::qtApplication<QApplication>();
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 200));

    const fs::path target = home.scratch() / "picture.jpg";
    std::ofstream(target) << "old contents";
    ula::views::saveJpeg(image, target);
    QImageReader reader(QString::fromStdString(target.string()));
    EXPECT_EQ(reader.format(), "jpeg");
    EXPECT_EQ(reader.size(), QSize(40, 30));

    ula::views::saveJpeg(image);
    // Two saves in quick succession must not overwrite each other, although they may fall in the
    // same second.
    ula::views::saveJpeg(image);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(ula::documentsDirectory()))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    for (const auto& name : names) {
        // image_<seconds>.<fraction>.jpg
        ASSERT_TRUE(name.starts_with("image_") && name.ends_with(".jpg")) << name;
        // Drops the 6 characters of "image_" and the 4 of ".jpg": "image_12.5.jpg" has 14
        // characters, and the 4 from position 6 are "12.5".
        const std::string seconds = name.substr(6, name.size() - 10);
        const auto point = seconds.find('.');
        ASSERT_NE(point, std::string::npos) << name;
        EXPECT_EQ(seconds.find_first_not_of("0123456789."), std::string::npos) << name;
        EXPECT_NEAR(std::stod(seconds), static_cast<double>(std::time(nullptr)), 60) << name;
    }

    testing::internal::CaptureStdout();
    ula::views::saveJpeg(QImage(), target); // a null image: nothing, silently
    ula::views::saveJpeg(image, home.scratch() / "missing" / "x.jpg");
    const std::string printed = testing::internal::GetCapturedStdout();
    // rfind from position 0 matches only at the very start, so output from the null image before
    // it would fail this too.
    EXPECT_EQ(printed.rfind("Error saving image: ", 0), 0u) << printed;
}

} // namespace
