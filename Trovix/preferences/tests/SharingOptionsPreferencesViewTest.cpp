// The sharing pane's parts that need no shared folder: the recent-scan
// switch, the trash folder and the download sheet's QR code.
#include "Trovix/preferences/SharingOptionsPreferencesView.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

namespace {

std::string sharingReadQrCode(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(gray.bytesPerLine()));
    const auto result = ZXing::ReadBarcode(view);
    return result.isValid() ? QString::fromStdWString(result.text()).toStdString() : std::string();
}

TEST(SharingPaneTest, recentScanSwitchStoresAndTellsTheSidebar) {
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome styled;
    std::vector<bool> told;
    trovix::preferences::SharingOptionsPreferencesView pane(styled.style, {[&](bool on) { told.push_back(on); }},
                                                            styled.settings);
    auto* box = pane.findChild<QCheckBox*>("showRecentScanItems");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked()) << "on by default";
    box->click();
    EXPECT_FALSE(styled.settings.boolValue("showRecentScanItems", true));
    box->click();
    EXPECT_TRUE(styled.settings.boolValue("showRecentScanItems", false));
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    styled.settings.set("showRecentScanItems", false);
    time.advance(0);
    EXPECT_FALSE(box->isChecked()) << "a change from elsewhere shows";
    EXPECT_EQ(told.size(), 2u) << "only the user's flips reach the sidebar";
}

TEST(SharingPaneTest, trashFolderIsMadeWhenMissing) {
    testsupport::TempHome home;
    const auto trash = trovix::trashDirectoryUrl();
    EXPECT_EQ(trash, platform::paths::applicationSupportDir() / "trash");
    EXPECT_TRUE(std::filesystem::is_directory(trash));
}

TEST(SharingPaneTest, downloadSheetShowsAReadableQrCodeOfTheStorePage) {
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome styled;
    const QString link = QString::fromUtf8(trovix::preferences::SharingOptionsPreferencesView::mobileAppStorePageUrl);
    const QImage code = trovix::preferences::makeQrCodeImage(link);
    ASSERT_FALSE(code.isNull());
    EXPECT_EQ(code.width(), code.height());
    EXPECT_EQ(code.width() % 10, 0);
    EXPECT_EQ(sharingReadQrCode(code), link.toStdString());
    EXPECT_TRUE(trovix::preferences::makeQrCodeImage(QStringLiteral("https://example.com/ä")).isNull());

    trovix::preferences::SharingOptionsPreferencesView pane(styled.style, {}, styled.settings);
    pane.show();
    pane.showDownloadSheet();
    ASSERT_NE(pane.downloadSheet(), nullptr);
    EXPECT_TRUE(pane.downloadSheet()->isVisible());
    EXPECT_NE(pane.downloadSheet()->findChild<QLabel*>("downloadQrCode"), nullptr);
}

} // namespace
