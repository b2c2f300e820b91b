// The whole setup as a user runs it: a folder and two sub-folders (one the
// sidebar shows already), the company data, an identifier tested on a sample
// invoice, Let's Go; then the stored configuration, the registered folders
// and their configuration files, and the pages started again from the AI
// folder showing what was stored.
#include "Trovix/ui/aifolders/tests/AiFolderSetupFixture.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "Trovix/aifolders/AiFolderSetupManager.hpp"
#include "Trovix/indexing/RootFolderManager.hpp"
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage2.hpp"
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage4.hpp"
#include "Trovix/ui/aifolders/SetupTextEditor.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <QLabel>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;
using trovix::models::sheets::ModalSheetViewStates;
using trovix::ui::testing::AiFolderSetupTest;

namespace {

int entriesWithRoot(const trovix::models::sidebar::SidebarItemList& items, const fs::path& folder) {
    return static_cast<int>(
        std::count_if(items.begin(), items.end(), [&](const trovix::models::sidebar::SidebarItem& item) {
            return item.pimItem && item.pimItem->rootFolderUrl() == folder;
        }));
}

} // namespace

TEST_F(AiFolderSetupTest, AWholeSetupIsStoredRegisteredAndShownAgain) {
    const fs::path archive = folder("Archiv");
    std::ofstream(archive / "note.txt") << "Rechnung";
    ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(archive));
    auto& gs = start();
    ASSERT_EQ(entriesWithRoot(gs.sidebarItems(), archive), 1);
    const std::string archiveConfig = [&] {
        std::ifstream in(
            trovix::aifolders::RootFolderConfigManager(trovix::rootFolderDataDirectoryUrl(archive)).configFileUrl);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    int searchCancels = 0;
    QObject::connect(&gs, &trovix::state::GlobalStateViewModel::cancelSearchSubject, [&] { ++searchCancels; });
    model().setCompanyName("left over from before");

    gs.startAiFolderSetup(std::nullopt);
    EXPECT_EQ(searchCancels, 1);
    EXPECT_TRUE(model().companyName().isEmpty());

    show(ModalSheetViewStates::aiFolderSetup);
    click(find("beginButton"));
    advance(0.1);
    advance(0.5);
    EXPECT_EQ(host.take().back().second, "show aiFolderSetupPage2");

    // Folders: the AI folder, a new sub-folder and one the sidebar shows.
    show(ModalSheetViewStates::aiFolderSetupPage2);
    const fs::path belege = folder("Belege");
    const fs::path eingang = folder("Eingang");
    views.chosen = belege;
    click(find("mainFolderRow"), {4, 4});
    advance(0.1);
    for (const auto& sub : {eingang, archive}) {
        views.chosen = sub;
        click(find("addSubFolderButton"));
        advance(0.1);
    }
    ASSERT_EQ(model().subItems().size(), 2u);

    // Company data, typed.
    show(ModalSheetViewStates::aiFolderSetupPage3);
    const auto type = [&](const char* row, const char* text) {
        auto* editor = find(row)->findChild<trovix::ui::SetupTextEditor*>("textEditor");
        editor->setFocus();
        QTest::keyClicks(editor, text);
    };
    type("companyNameRow", "Muster Software GmbH");
    type("companyAddressRow", "Hauptstrasse 12, 80331 Muenchen");
    type("companyDetailsRow", "USt-IdNr. DE123456789");

    // An identifier, tested on a sample invoice.
    auto& identifiers =
        static_cast<trovix::ui::ModalSheetAiFolderSetupPage4&>(show(ModalSheetViewStates::aiFolderSetupPage4));
    click(find("addIdentifierButton"));
    advance(0.1);
    auto* list = find<trovix::ui::ModalSheetAiFolderSetupPage4ItemsView>("identifierList");
    ASSERT_EQ(list->rows().size(), 1u);
    list->rows()[0]->editor()->setFocus();
    QTest::keyClicks(list->rows()[0]->editor(), "DE123456789");
    sample = theme.home.scratch() / "rechnung.pdf";
    testsupport::writeTextPdf(*sample,
                              {"Muster Software GmbH\nHauptstrasse 12, 80331 Muenchen\nRechnung Nummer 2024-118\n"
                               "USt-IdNr. DE123456789\nLeistung: Beratung und Umsetzung\nBetrag: 1.190,00 EUR"},
                              {595, 842, 14});
    click(list->rows()[0]->findChild<QWidget*>("testButton"));
    EXPECT_TRUE(identifiers.isBusy());
    advance(0.5);
    ASSERT_TRUE(pumpUntil([&] { return !identifiers.isBusy(); }));
    pump(); // the alert is put up on the main queue
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, "Success");

    // Let's Go.
    show(ModalSheetViewStates::aiFolderSetupPageFinal);
    EXPECT_TRUE(find("folderPanel")
                    ->findChildren<QLabel*>()[1]
                    ->text()
                    .endsWith(": " + QString::fromStdString(belege.string())));
    click(find("letsGoButton"));
    advance(0.1);
    EXPECT_FALSE(
        fs::exists(trovix::aifolders::AiFolderSetupManager(trovix::rootFolderDataDirectoryUrl(belege)).configFileUrl));
    advance(0.1);
    // The sidebar lists the folders at once; a new folder's selection follows
    // when its engine has started, so the registrations are waited for
    // before anything else is selected.
    ASSERT_TRUE(pumpUntil([&] {
        return entriesWithRoot(gs.sidebarItems(), belege) == 1 && entriesWithRoot(gs.sidebarItems(), eingang) == 1 &&
               !gs.isAddingFolder();
    }));
    pump();

    const auto stored = trovix::aifolders::AiFolderSetupManager(trovix::rootFolderDataDirectoryUrl(belege)).load();
    EXPECT_EQ(stored.item.urlString, belege.string());
    ASSERT_EQ(stored.subItems.size(), 2u);
    EXPECT_EQ(stored.subItems[0].urlString, eingang.string());
    EXPECT_EQ(stored.subItems[1].urlString, archive.string());
    EXPECT_EQ(stored.companyName, "Muster Software GmbH");
    EXPECT_EQ(stored.companyAddress, "Hauptstrasse 12, 80331 Muenchen");
    EXPECT_EQ(stored.companyDetails, "USt-IdNr. DE123456789");
    ASSERT_EQ(stored.invoiceIdentifiers.size(), 1u);
    EXPECT_EQ(stored.invoiceIdentifiers[0].content, "DE123456789");
    EXPECT_TRUE(trovix::indexing::RootfolderManager::isAiFolder(trovix::rootFolderDataDirectoryUrl(belege)));
    EXPECT_FALSE(trovix::indexing::RootfolderManager::isAiFolder(trovix::rootFolderDataDirectoryUrl(eingang)));
    EXPECT_EQ(entriesWithRoot(gs.sidebarItems(), archive), 1);
    std::ifstream archiveIn(
        trovix::aifolders::RootFolderConfigManager(trovix::rootFolderDataDirectoryUrl(archive)).configFileUrl);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(archiveIn), {}), archiveConfig);

    // Started again from the AI folder's row: the pages show what was stored,
    // and Let's Go selects the folder's entry instead of registering it again.
    model().load(std::nullopt);
    gs.startAiFolderSetup(belege);
    show(ModalSheetViewStates::aiFolderSetupPage2);
    EXPECT_EQ(find("mainFolderRow")->findChild<QLabel*>("folderText")->text().toStdString(), belege.string());
    EXPECT_EQ(page->findChildren<trovix::ui::AiFolderSetupSubItemView*>("subFolderRow").size(), 2);
    show(ModalSheetViewStates::aiFolderSetupPage3);
    EXPECT_EQ(find("companyNameRow")->findChild<trovix::ui::SetupTextEditor*>("textEditor")->toPlainText(),
              "Muster Software GmbH");
    EXPECT_TRUE(shown(find("nextButton")));
    show(ModalSheetViewStates::aiFolderSetupPage4);
    list = find<trovix::ui::ModalSheetAiFolderSetupPage4ItemsView>("identifierList");
    ASSERT_EQ(list->rows().size(), 1u);
    EXPECT_EQ(list->rows()[0]->editor()->toPlainText(), "DE123456789");
    show(ModalSheetViewStates::aiFolderSetupPageFinal);
    click(find("letsGoButton"));
    advance(0.1);
    advance(0.1);
    EXPECT_EQ(entriesWithRoot(gs.sidebarItems(), belege), 1);
    ASSERT_TRUE(gs.selectedSidebarItem());
    EXPECT_EQ(gs.selectedSidebarItem()->pimItem->rootFolderUrl(), belege);
}
