// The sidebar list on screen: reordering, adding, renaming and removing
// entries through the list's own gestures and menus, and what of it the next
// start shows; the menus of each kind of entry; files dropped onto rows.
#include "Trovix/ui/sidebar/SidebarListView.hpp"

#include "Trovix/models/sidebar/AiFolderIntake.hpp"
#include "Trovix/ui/sidebar/SidebarItemDelegate.hpp"
#include "Trovix/ui/sidebar/SidebarRowPresentation.hpp"
#include "Trovix/ui/sidebar/tests/SidebarFixture.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::ui;
using namespace trovix::models::sidebar;
using namespace trovix::ui::testing;
using T = SidebarItemTypes;

namespace {

/// The texts of a menu's entries and section titles; "|" for a divider.
std::vector<std::string> entries(QMenu& menu) {
    std::vector<std::string> texts;
    for (auto* action : menu.actions())
        if (action->isVisible())
            texts.push_back(action->isSeparator() && action->text().isEmpty() ? "|" : action->text().toStdString());
    return texts;
}

QAction* entry(QMenu& menu, const QString& text) {
    for (auto* action : menu.actions())
        if (action->text() == text) return action;
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
}

QMimeData* rowsData(int row) {
    auto* data = new QMimeData;
    data->setData(SidebarListModel::rowsMimeType, QByteArray::number(row));
    return data;
}

class SidebarListViewTest : public SidebarTest {
protected:
    SidebarListView& list() { return pane->listView(); }
    QLineEdit* inlineField() { return list().findChild<QLineEdit*>("SidebarInlineTextField"); }
    void select(int row) { gs->setSelectedSidebarItem(model().item(row)); }
    /// A drag enters the list: the drop and move events that follow go where it was taken.
    void enter(QPoint at, const QMimeData& data) {
        QDragEnterEvent event(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(list().viewport(), &event);
        EXPECT_TRUE(event.isAccepted());
    }
    void key(Qt::Key which) {
        QTest::keyClick(&list(), which);
        pump();
    }
};

} // namespace

TEST_F(SidebarListViewTest, ReorderRenameAndRemoveChangeTheListAndSurviveARestart) {
    registeredFolder("Archiv");
    registeredFolder("Belege", true);
    registeredFolder("Comics");
    start();
    showPane();
    ASSERT_EQ(model().rowCount(), 3);
    auto expected = rows();
    std::erase_if(expected, [](const auto& row) { return row.second == "Comics"; });
    expected.insert(expected.begin(), {T::searchableFolderPimItem, "Comics"});
    expected.emplace_back(T::groupHeader, "Projekte ");

    // Dragging "Comics" to the top.
    ASSERT_TRUE(model().dropMimeData(std::unique_ptr<QMimeData>(rowsData(rowTitled("Comics"))).get(),
                                     Qt::MoveAction, 0, 0, {}));
    pump();
    EXPECT_EQ(rowTitled("Comics"), 0);

    // "Add New Group" opens the new header's field; Return commits the text as typed.
    entry(*list().contextMenuFor({}), "Add New Group")->trigger();
    pump();
    ASSERT_NE(inlineField(), nullptr);
    EXPECT_TRUE(gs->isEditingSidebarGroup());
    QTest::keyClicks(inlineField(), "Projekte ");
    QTest::keyClick(inlineField(), Qt::Key_Return);
    pump();
    EXPECT_FALSE(gs->isEditingSidebarGroup());
    const int header = rowTitled("Projekte ");
    ASSERT_EQ(header, 3);
    EXPECT_EQ(gs->selectedSidebarItem(), model().item(header)); // the renamed header is selected

    // Return renames the selected header; Escape keeps the old title.
    key(Qt::Key_Return);
    ASSERT_NE(inlineField(), nullptr);
    EXPECT_EQ(inlineField()->selectedText(), "Projekte ");
    QTest::keyClicks(inlineField(), "Arbeit");
    QTest::keyClick(inlineField(), Qt::Key_Escape);
    pump();
    EXPECT_EQ(rowTitled("Projekte "), 3);
    EXPECT_FALSE(gs->isEditingSidebarGroup());

    // A separator from the header's menu; Return does not rename it.
    entry(*list().contextMenuFor(model().index(header)), "Add Seperator")->trigger();
    pump();
    select(4);
    key(Qt::Key_Return);
    EXPECT_EQ(inlineField(), nullptr);
    EXPECT_EQ(pane->listView().itemDelegate().sizeHint({}, model().index(4)).height(), 9);

    // Delete asks first: "Cancel" keeps the folder, "Remove" takes the separator.
    select(rowTitled("Archiv"));
    alerts.answers = {1};
    key(Qt::Key_Delete);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, "Remove Folder");
    EXPECT_EQ(alerts.shown[0].informativeText, "Archiv");
    EXPECT_EQ(model().rowCount(), 5);
    select(4);
    alerts.answers = {0};
    key(Qt::Key_Delete);
    EXPECT_EQ(alerts.shown.back().messageText, "Remove");
    EXPECT_EQ(alerts.shown.back().informativeText, "-");

    ASSERT_EQ(rows(), expected);
    restart();
    showPane();
    EXPECT_EQ(rows(), expected);
}

TEST_F(SidebarListViewTest, EachKindOfEntryHasItsMenu) {
    const auto folder = registeredFolder("Archiv");
    registeredFolder("Belege", true);
    std::ofstream(theme.home.scratch() / "paper.pdf") << "%PDF";
    start();
    gs->appendSidebarItem(gs->sidebarManager().makeShortcutItem((theme.home.scratch() / "paper.pdf").string()));
    gs->setScannedFilesItemVisible(true);
    gs->applyAppleMailSourceEnabled(true);
    gs->appendSidebarItem(SidebarItem{ula::Uuid::random(), T::groupHeader, std::nullopt, "Arbeit", false});
    int preferencesShown = 0;
    showPane({.registry = registry.get(), .showPreferences = [&] { ++preferencesShown; }, .chooseItems = {}, .dropOnSidebar = {}});

    using Texts = std::vector<std::string>;
    const std::pair<std::string, Texts> expected[] = {
        {"Archiv", {"Jump to Root Folder", "|", "Connect folder to Mobile App", "|", "Show in File Manager", "|", "|",
                    "Remove Folder"}},
        {"Belege", {"Add Files for Automatic Processing", "AI Folder Setup", "|", "Jump to Root Folder", "|",
                    "Connect folder to Mobile App", "|", "Show in File Manager", "|", "|", "Remove Folder"}},
        {"paper.pdf", {"Show in File Manager", "|", "|", "Remove Sidebar Bookmark"}},
        {"Recent Scans", {"Remove Recent Scans"}},
        {"Apple Mail", {"Disable Apple Mail"}},
        {"Arbeit", {"Group", "Rename", "Remove", "Add New Group", "Add Seperator"}},
    };
    for (const auto& [title, texts] : expected) {
        const int row = rowTitled(title);
        ASSERT_GE(row, 0) << title;
        EXPECT_EQ(entries(*list().contextMenuFor(model().index(row))), texts) << title;
    }
    // The mail source is on: the list's own menu has no "Enable Apple Mail".
    EXPECT_EQ(entries(*list().contextMenuFor({})), (Texts{"Add Folder", "|", "Add New Group", "Add Seperator"}));

    // Jump to Root Folder: no selection for a moment, then the folder again.
    const int archive = rowTitled("Archiv");
    const auto archiveItem = model().item(archive);
    entry(*list().contextMenuFor(model().index(archive)), "Jump to Root Folder")->trigger();
    EXPECT_FALSE(gs->selectedSidebarItem().has_value());
    time.advance(jumpToRootReselectSeconds);
    EXPECT_EQ(gs->selectedSidebarItem(), archiveItem);

    entry(*list().contextMenuFor(model().index(archive)), "Connect folder to Mobile App")->trigger();
    EXPECT_EQ(gs->selectedSettingsViewTab(), models::sheets::SettingsViewTabs::sharing);
    EXPECT_EQ(preferencesShown, 1);

    // Failed cloud conversions: the retry entry appears once the count has come.
    const PimItem failed(stableUuid((folder / "Folien.pptx").string()), (folder / "Folien.pptx").string(), "Folien.pptx",
                         1, 0, -1, {}, {}, {}, PimItemTypes::file, SearchResultTypes::normal,
                         PimItemProcessingStates::cloudFailed, folder, std::nullopt, std::nullopt);
    registry->manager(folder)->pimItemsDict().mergePimItems({failed});
    const auto menu = list().contextMenuFor(model().index(archive));
    EXPECT_TRUE(pumpUntil([&] { return entries(*menu).size() == 10; }));
    EXPECT_EQ(entries(*menu)[7], "Retry Failed Cloud Items (1)");

    // Removing the mail source from its menu switches it off; the list menu offers it again.
    entry(*list().contextMenuFor(model().index(rowTitled("Apple Mail"))), "Disable Apple Mail")->trigger();
    pump();
    EXPECT_EQ(rowTitled("Apple Mail"), -1);
    EXPECT_EQ(entries(*list().contextMenuFor({})).back(), "Enable Apple Mail");
}

TEST_F(SidebarListViewTest, FilesDroppedOntoAnAiFolderAreCopiedAndNeverMoved) {
    registeredFolder("Archiv");
    const auto aiFolder = registeredFolder("Belege", true);
    const fs::path downloads = theme.home.scratch() / "Downloads";
    fs::create_directories(downloads);
    std::ofstream(downloads / "note.txt") << "from downloads";
    std::ofstream(downloads / "rechnung.pdf") << "%PDF rechnung";
    start();
    std::vector<fs::path> droppedOnPane;
    showPane({.registry = nullptr,
              .showPreferences = {},
              .chooseItems =
                  [&](const std::string& message) {
                      EXPECT_EQ(message, SidebarTexts::selectFilesForProcessing);
                      return std::vector<fs::path>{downloads / "rechnung.pdf"};
                  },
              .dropOnSidebar = [&](const std::vector<fs::path>& dropped) { droppedOnPane = dropped; }});

    const auto drop = [&](const std::string& title, const fs::path& file) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        const QPoint at = title.empty() ? QPoint(40, list().viewport()->height() - 4) // below the rows
                                        : list().visualRect(model().index(rowTitled(title))).center();
        enter(at, data);
        // Shift proposes a move, which a file manager would finish by deleting the source.
        QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::ShiftModifier);
        EXPECT_EQ(event.proposedAction(), Qt::MoveAction);
        QCoreApplication::sendEvent(list().viewport(), &event);
        pump();
        return event.dropAction();
    };

    EXPECT_EQ(drop("Belege", downloads / "note.txt"), Qt::CopyAction);
    time.advance(AiFolderIntake::debounceSeconds);
    pane->intake().waitForCopies();
    EXPECT_EQ(testsupport::fileBytes(aiFolder / "note 1.txt"), "from downloads"); // its own note.txt stays
    EXPECT_EQ(testsupport::fileBytes(aiFolder / "note.txt"), "Rechnung");
    EXPECT_TRUE(fs::exists(downloads / "note.txt"));
    EXPECT_TRUE(alerts.shown.empty());

    // Onto a plain folder: a hint, no copy.
    drop("Archiv", downloads / "rechnung.pdf");
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].messageText, SidebarTexts::hintTitle);
    EXPECT_EQ(alerts.shown[0].informativeText, SidebarTexts::aiFolderOnlyAcceptsDrops);
    // The folder that holds the AI folder: refused.
    drop("Belege", theme.home.scratch());
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].informativeText, SidebarTexts::refusedOwnFolder);
    time.advance(AiFolderIntake::debounceSeconds);
    pane->intake().waitForCopies();
    EXPECT_FALSE(fs::exists(aiFolder / "rechnung.pdf"));
    // Below the rows: the pane's own drop.
    EXPECT_EQ(drop("", downloads), Qt::CopyAction);
    EXPECT_EQ(droppedOnPane, std::vector<fs::path>{downloads});

    // The chooser's copy.
    entry(*list().contextMenuFor(model().index(rowTitled("Belege"))), "Add Files for Automatic Processing")
        ->trigger();
    pane->intake().waitForCopies();
    EXPECT_EQ(testsupport::fileBytes(aiFolder / "rechnung.pdf"), "%PDF rechnung");
    EXPECT_TRUE(fs::exists(downloads / "rechnung.pdf"));

    // A drag of files over the AI folder row marks it.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((downloads / "note.txt").string()))});
    const QPoint at = list().visualRect(model().index(rowTitled("Belege"))).center();
    enter(at, data);
    QDragMoveEvent hover(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(list().viewport(), &hover);
    EXPECT_TRUE(hover.isAccepted());
    EXPECT_EQ(list().itemDelegate().dropTargetRow(), rowTitled("Belege"));
}

TEST(SidebarRowPresentationTest, MailBadgeAndProgressTexts) {
    const std::pair<std::int64_t, std::string> badges[] = {
        {0, ""}, {-3, ""}, {1, "1"}, {999, "999"}, {1000, "1.0k"}, {1234, "1.2k"}, {15678, "15.7k"}};
    for (const auto& [count, text] : badges) EXPECT_EQ(mailCountBadgeText(count), text) << count;

    struct Progress {
        std::int64_t envelope, missing;
        std::string text;
    };
    const Progress progress[] = {
        {0, 0, "Indexing mail and attachments\u2026"},
        {100, 30, "Indexing 70 of 100 mails\u2026"},
        {100, 250, "Indexing 0 of 100 mails\u2026"},
        {100, -5, "Indexing 100 of 100 mails\u2026"},
    };
    for (const auto& p : progress) EXPECT_EQ(mailIndexingProgressText(p.envelope, p.missing), p.text) << p.missing;
}
