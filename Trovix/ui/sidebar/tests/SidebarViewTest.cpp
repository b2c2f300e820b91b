// The sidebar pane: the list in folder mode, the header and the search-scope
// list while a search runs, the scope's toggles and what the next start keeps
// of them, and the collapse flag.
#include "Trovix/ui/sidebar/SidebarView.hpp"

#include "Trovix/ui/sidebar/SidebarCollapseManager.hpp"
#include "Trovix/ui/sidebar/SidebarListView.hpp"
#include "Trovix/ui/sidebar/SidebarSearchItemsListView.hpp"
#include "Trovix/ui/sidebar/tests/SidebarFixture.hpp"
#include "TrovixGlobal/SearchParameters.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::ui;
using namespace trovix::models::sidebar;
using namespace trovix::ui::testing;

namespace {

class SidebarViewTest : public SidebarTest {
protected:
    SidebarSearchItemsListView& scopeList() { return pane->searchItemsListView(); }
    int scopeRow(const std::string& title) {
        auto& model = scopeList().scopeModel();
        for (int row = 0; row < model.rowCount(); ++row)
            if (model.index(row).data().toString().toStdString() == title) return row;
        return -1;
    }
    void click(const std::string& title) {
        const QRect rect = scopeList().visualRect(scopeList().scopeModel().index(scopeRow(title)));
        QTest::mouseClick(scopeList().viewport(), Qt::LeftButton, {}, rect.center());
        pump();
    }
    bool checked(const std::string& title) {
        return scopeList().scopeModel().index(scopeRow(title)).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    static std::set<std::string> storedScope() {
        const auto stored = platform::SettingsStore::standard().value(SettingsKeys::searchFolderUrlStringsKey);
        return stored ? stored->get<std::set<std::string>>() : std::set<std::string>{};
    }
};

} // namespace

TEST_F(SidebarViewTest, SearchScopeTogglesChangeTheStoredScopeAndRunTheSearchAgain) {
    const auto archive = registeredFolder("Archiv").string();
    const auto receipts = registeredFolder("Belege", true).string();
    start();
    gs->applyAppleMailSourceEnabled(true);
    gs->setSearchParameters(SearchParameters({archive}, SortOrders::new2Old));
    showPane();
    EXPECT_FALSE(pane->showsSearch());

    gs->setUserinterfaceState(models::search::UserinterfaceStates::search);
    pump();
    ASSERT_TRUE(pane->showsSearch());
    EXPECT_EQ(pane->searchHeader().text(), "Searching 'Archiv'");
    EXPECT_EQ(scopeList().scopeModel().rowCount(), 3);
    EXPECT_TRUE(checked("Archiv"));
    EXPECT_FALSE(checked("Apple Mail"));

    QSignalSpy searches(gs.get(), &state::GlobalStateViewModel::searchParametersSubject);
    click("Apple Mail"); // a click anywhere on the row
    click("Belege");
    EXPECT_TRUE(checked("Apple Mail"));
    EXPECT_EQ(storedScope(), (std::set<std::string>{archive, receipts, std::string(appleMailSourceIdentifier)}));
    EXPECT_EQ(pane->searchHeader().text(), "Searching 'Archiv, Belege, Apple Mail'");
    EXPECT_EQ(searches.count(), 2);

    click("Apple Mail"); // and back
    click("Archiv");
    click("Belege");
    EXPECT_TRUE(storedScope().empty()); // the last one off leaves the scope empty, and searches all the same
    EXPECT_EQ(searches.count(), 5);
    EXPECT_FALSE(checked("Belege"));

    click("Belege");
    // The selection comes back at the next start and joins the scope: the
    // mail source, selected when it was switched on, is left for Belege.
    for (const auto& item : gs->sidebarItems())
        if (item.pimItem && item.pimItem->urlString() == receipts) gs->setSelectedSidebarItem(item);
    restart();
    showPane();
    EXPECT_EQ(gs->currentSearchParameters().rootFolderUrlStrings, std::set<std::string>{receipts});

    // Ending the search from the header's button brings the list back.
    gs->setUserinterfaceState(models::search::UserinterfaceStates::search);
    pump();
    ASSERT_TRUE(pane->showsSearch());
    EXPECT_THAT(scopeList().contextMenu()->actions().front()->text().toStdString(), "Cancel Search");
    auto* cancel = pane->findChild<QWidget*>("SidebarCancelSearchButton");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton, {}, cancel->rect().center());
    time.advance(0.2);
    pump();
    EXPECT_FALSE(pane->showsSearch());
}

// A scope row's folder symbol is drawn in the text colour of the look in
// force, also after a switch of look while the search shows.
TEST_F(SidebarViewTest, TheScopeRowsSymbolTakesTheTextColourOfANewLook) {
    registeredFolder("Archiv");
    start();
    ula::views::followStyle(*qApp, theme.style);
    showPane();
    gs->setUserinterfaceState(models::search::UserinterfaceStates::search);
    pump();
    const auto inkOfTheSymbol = [&] {
        const auto icon = scopeList().scopeModel().index(scopeRow("Archiv")).data(Qt::DecorationRole).value<QIcon>();
        const QImage image = icon.pixmap(16, 16).toImage();
        QColor ink(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > ink.alpha()) ink = image.pixelColor(x, y);
        return ink.rgb();
    };
    for (const auto look : {ula::viewmodels::StyleTypes::dark, ula::viewmodels::StyleTypes::light}) {
        theme.style.applyStyle(look);
        pump();
        EXPECT_EQ(inkOfTheSymbol(), QApplication::palette().color(QPalette::WindowText).rgb());
    }
}

TEST_F(SidebarViewTest, RowsWithoutRecordKeepTheirPlaceButShowNothing) {
    registeredFolder("Archiv");
    start();
    const SidebarItem recordless{ula::Uuid::random(), SidebarItemTypes::searchableFolderPimItem, std::nullopt,
                                 std::nullopt, false};
    gs->appendSidebarItem(recordless);
    showPane();
    auto& list = pane->listView();
    ASSERT_EQ(list.listModel().rowCount(), 2);
    EXPECT_EQ(list.listModel().flags(list.listModel().index(1)), Qt::NoItemFlags);
    EXPECT_EQ(list.visualRect(list.listModel().index(1)).height(), 0);
}

TEST(SidebarCollapseManagerTest, PublishesOnlyChanges) {
    auto& manager = SidebarCollapseManager::shared();
    QSignalSpy changes(&manager, &SidebarCollapseManager::isCollapsedChanged);
    const bool start = manager.isCollapsed();
    manager.setCollapsed(start);
    manager.setCollapsed(!start);
    manager.setCollapsed(!start);
    manager.setCollapsed(start);
    EXPECT_EQ(changes.count(), 2);
}
