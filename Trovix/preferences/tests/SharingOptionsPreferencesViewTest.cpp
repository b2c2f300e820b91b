// The sharing pane: a folder switched on in the window against the stand-in
// sync server (busy while it runs, then its pairing row and devices), a code
// typed and confirmed with Return, a device removed through its button; the
// recent-scan switch, the trash folder and the download sheet's QR code.
#include "Trovix/preferences/SharingOptionsPreferencesView.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/StyleInTempHome.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/models/sidebar/SidebarManager.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaViews/BusyOverlay.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

using Folders = trovix::mobile::MobileClientConnectManagerSearchableFolders;

// An unreadable picture gives an empty string, so a failed decode shows up as a plain mismatch
// when the result is compared with the link.
std::string sharingReadQrCode(const QImage& image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only borrows the pixels of `gray`, so `gray` must live until ReadBarcode() returns.
    // QImage pads each row to a multiple of four bytes, so the row length is passed on its own: a
    // gray image 290 pixels wide takes 292 bytes per row, and reading it as packed would slant the
    // picture.
    ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                          static_cast<int>(gray.bytesPerLine()));
    const auto result = ZXing::ReadBarcode(view);
    return result.isValid() ? QString::fromStdWString(result.text()).toStdString() : std::string();
}

testsupport::StandInResponse sharingViewJson(const nlohmann::json& body, int status = 200) {
    return {status, {{"Content-Type", "application/json"}}, body.dump()};
}

/// A fresh home, the global state with one folder in its sidebar, and the
/// shared folders against the stand-in server.
class SharingPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        gs = std::make_unique<trovix::state::GlobalStateViewModel>(trovix::state::GlobalStateViewModel::Services{
            .registry = registry.get(), .bookmarks = {}, .watchFolders = false});
        // Each try pumps the main queue, so steps of the initialisation that are posted there can
        // run while the test thread waits. A timeout is a fatal failure in SetUp(), and the test
        // body is then not run.
        ASSERT_TRUE(testsupport::eventually([&] {
            testsupport::pumpMainQueue();
            return gs->asyncInitCompleted();
        }));
        std::filesystem::create_directories(root);
        folders = Folders::create({.defaults = &platform::SettingsStore::standard(),
                                   .clientFactory =
                                       [this] { return std::make_unique<trovix::mobile::FileSyncClient>(server.baseUrl()); },
                                   .debounceInterval = 5.0,
                                   .dataManager = [](const std::filesystem::path&) { return nullptr; },
                                   .connectionKey = {},
                                   .dataDirectory = {},
                                   .log = [](const std::string&) {},
                                   .sourceDeviceName = "Desk"});
        gs->setSidebarItems({trovix::models::sidebar::SidebarManager(platform::SettingsStore::standard())
                                 .makeFolderItem(root.string())});
    }
    // Drops the fixture's reference before any member is destroyed: the client factory given to
    // `folders` reads `server` through `this`.
    void TearDown() override { folders.reset(); }

    // The callbacks capture the fixture, so a pane built from them must not outlive the test. Its
    // folders are the same object as `folders`, which lets a test check there what a click in the
    // pane has done.
    trovix::models::preferences::SharingPaneServices services() {
        trovix::models::preferences::SharingPaneServices made;
        made.folders = folders;
        made.restartHTTPPolling = [] {};
        made.syncClient = [this] { return std::make_unique<trovix::mobile::FileSyncClient>(server.baseUrl()); };
        // Answers 0 before returning, so no dialog holds up the test and the click that raised the
        // question goes straight on with its action. The recorded text shows afterwards which
        // question was put.
        made.ask = [this](const ula::Alert& alert, std::function<void(int)> answered) {
            asked.push_back(alert.messageText);
            answered(0);
        };
        return made;
    }
    // ASSERT_TRUE returns from this helper alone: after a timeout the test counts as failed, but
    // its next line still runs.
    template <class Condition> void until(Condition done) {
        ASSERT_TRUE(testsupport::eventually([&] {
            testsupport::pumpMainQueue();
            return done();
        }));
    }
    // Compares the whole request line, method included, so a GET of the same path is not counted
    // with a DELETE.
    std::size_t count(const std::string& line) const {
        const auto all = server.requestLines();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), line));
    }

    // Declared first, so the manual clock is in place before the other members are built and goes
    // away after them.
    testsupport::QtManualTime<QApplication> time;
    testsupport::StyleInTempHome styled;
    testsupport::StandInSyncServer server;
    // `gs` gets only the raw pointer, so this owner stays declared above it: members are destroyed
    // in reverse order, and the global state goes first.
    std::shared_ptr<trovix::indexing::CoreManagerData> registry = trovix::indexing::CoreManagerData::create();
    std::unique_ptr<trovix::state::GlobalStateViewModel> gs;
    // Needs `styled` to be declared above it, since members are initialised in declaration order.
    // The last part of the path also ends the object name `sharingFolder_Invoices` that the test
    // looks up, so the two change together.
    const std::filesystem::path root = styled.home.scratch() / "Invoices";
    std::shared_ptr<Folders> folders;
    std::vector<std::string> asked;
};

TEST_F(SharingPaneTest, aFolderSwitchedOnShowsItsPairingRowAndDevices) {
    // Both answers are set before the click, because activation posts the folder and a refresh
    // then asks for its devices. The id 7 in this reply is the 7 in the device paths below.
    server.answer("POST", "/sync/folders",
                  sharingViewJson({{"id", 7}, {"name", "Invoices"}, {"status", "active"}, {"folder_token", "tok-7"}}));
    server.answer("GET", "/sync/folders/7/devices",
                  sharingViewJson({{"devices",
                                    {{{"id", 1}, {"folder_id", 7}, {"device_name", "Anna's phone"},
                                      {"device_type", "ios"}, {"paired_at", "2026-03-05T14:30:00Z"}},
                                     {{"id", 2}, {"folder_id", 7}, {"device_name", "Office"},
                                      {"device_type", "macos"}}}}}));
    trovix::preferences::SharingOptionsPreferencesView pane(styled.style, *gs, services(), {}, styled.settings);
    pane.resize(880, 620);
    // A child widget counts as visible only while its ancestors are shown. Without this call the
    // hidden pairing field would prove nothing, and the check after the click would fail.
    pane.show();
    auto* row = pane.findChild<QWidget*>("sharingFolder_Invoices");
    ASSERT_NE(row, nullptr);
    auto* toggle = row->findChild<QCheckBox*>("sharingToggle");
    auto* code = row->findChild<QLineEdit*>("pairing_code_field");
    ASSERT_TRUE(toggle && code);
    // Before the model has finished with this folder, an unchecked box could simply mean that its
    // state is not known yet.
    until([&] { return pane.model().initComplete(gs->sidebarItems()[0].id); });
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(code->isVisible()) << "no pairing row while the folder is not shared";

    toggle->click();
    // Nothing pumps the main queue between the click and this check, so the overlay has to be
    // raised within the click itself.
    EXPECT_TRUE(pane.findChild<ula::views::BusyOverlay*>("sharingBusy")->isLoading());
    until([&] { return !pane.model().activationBusy(); });
    EXPECT_FALSE(pane.findChild<ula::views::BusyOverlay*>("sharingBusy")->isLoading());
    EXPECT_TRUE(folders->isSharingActive(root));
    EXPECT_TRUE(code->isVisible());
    // The sharing refresh that follows an activation loads the devices.
    time.advance(1);
    until([&] { return row->findChild<QWidget*>("device_2") != nullptr; });
    // The icon follows `device_type` in the server's reply: `ios` gives the `iphone` label and
    // `macos` the `desktopcomputer` one.
    EXPECT_NE(row->findChild<QWidget*>("device_1")->findChild<QLabel*>("iphone"), nullptr);
    EXPECT_NE(row->findChild<QWidget*>("device_2")->findChild<QLabel*>("desktopcomputer"), nullptr);

    // Gives the field the focus now, so that the later check can tell whether the confirmation
    // took it away.
    code->setFocus();
    QTest::keyClicks(code, "123 456 789");
    QTest::keyClick(code, Qt::Key_Return);
    until([&] { return !pane.model().pairingInProgress(gs->sidebarItems()[0].id); });
    auto* feedback = row->findChild<QLabel*>("pairing_feedback");
    EXPECT_EQ(feedback->text().toStdString(), "Connected!");
    EXPECT_TRUE(code->text().isEmpty());
    // focusWidget() does not need the window to be active, as hasFocus() would, so the check does
    // not depend on the desktop the test runs on.
    EXPECT_EQ(pane.window()->focusWidget(), code) << "the field keeps the keyboard after its confirmation";
    // Kept in a local because `pairing` is an iterator into it.
    const auto requests = server.requests();
    const auto pairing = std::find_if(requests.begin(), requests.end(),
                                      [](const auto& request) { return request.path == "/sync/pair/confirm"; });
    ASSERT_NE(pairing, requests.end());
    // The spaces typed between the groups are not sent: `123 456 789` goes out as `123456789`.
    EXPECT_EQ(nlohmann::json::parse(pairing->decodedBody)["code"], "123456789");

    server.answer("DELETE", "/sync/folders/7/devices/2", sharingViewJson({{"status", "removed"}}));
    row->findChild<QWidget*>("device_2")->findChild<QToolButton*>("removeDevice")->click();
    EXPECT_EQ(asked, std::vector<std::string>{"Remove device?"});
    // The request and the row are awaited separately: the first shows that the server was told,
    // the second that the pane caught up.
    until([&] { return count("DELETE /sync/folders/7/devices/2") == 1; });
    until([&] { return row->findChild<QWidget*>("device_2") == nullptr; });
}

TEST_F(SharingPaneTest, recentScanSwitchStoresAndTellsTheSidebar) {
    // Declared before the pane, whose callback holds a reference to it, so it is destroyed after
    // the pane.
    std::vector<bool> told;
    trovix::preferences::SharingOptionsPreferencesView pane(styled.style, *gs, services(),
                                                            {[&](bool on) { told.push_back(on); }}, styled.settings);
    auto* box = pane.findChild<QCheckBox*>("showRecentScanItems");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked()) << "on by default";
    box->click();
    // The fallback is the opposite of the expected value, here and after the second click, so a
    // key that was never stored fails the check.
    EXPECT_FALSE(styled.settings.boolValue("showRecentScanItems", true));
    box->click();
    EXPECT_TRUE(styled.settings.boolValue("showRecentScanItems", false));
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    // Writes the setting without touching the box, as another part of the program would. Advancing
    // the clock by 0 then lets work that is already due run.
    styled.settings.set("showRecentScanItems", false);
    time.advance(0);
    EXPECT_FALSE(box->isChecked()) << "a change from elsewhere shows";
    EXPECT_EQ(told.size(), 2u) << "only the user's flips reach the sidebar";
}

TEST_F(SharingPaneTest, trashFolderIsMadeWhenMissing) {
    const auto trash = trovix::trashDirectoryUrl();
    EXPECT_EQ(trash, platform::paths::applicationSupportDir() / "trash");
    EXPECT_TRUE(std::filesystem::is_directory(trash));
}

TEST_F(SharingPaneTest, downloadSheetShowsAReadableQrCodeOfTheStorePage) {
    const QString link = QString::fromUtf8(trovix::preferences::SharingOptionsPreferencesView::mobileAppStorePageUrl);
    const QImage code = trovix::preferences::makeQrCodeImage(link);
    ASSERT_FALSE(code.isNull());
    EXPECT_EQ(code.width(), code.height());
    EXPECT_EQ(code.width() % 10, 0);
    EXPECT_EQ(sharingReadQrCode(code), link.toStdString());
    // A link with a character outside ASCII gives a null image instead of a code.
    EXPECT_TRUE(trovix::preferences::makeQrCodeImage(QStringLiteral("https://example.com/ä")).isNull());

    trovix::preferences::SharingOptionsPreferencesView pane(styled.style, *gs, services(), {}, styled.settings);
    pane.show();
    pane.showDownloadSheet();
    ASSERT_NE(pane.downloadSheet(), nullptr);
    EXPECT_TRUE(pane.downloadSheet()->isVisible());
    EXPECT_NE(pane.downloadSheet()->findChild<QLabel*>("downloadQrCode"), nullptr);
}

} // namespace
