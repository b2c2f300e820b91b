// The AI-folder setup model without a window: its folder rules with the
// alerts and the question they raise (answered by a scripted alert host), the
// registry's own check, paths in both Unicode forms, the identifier list, and
// loading a saved setup.
#include "Trovix/models/aifolders/AiFolderSetupViewModel.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/aifolders/AiFolderSetupManager.hpp"
#include "Trovix/models/sidebar/SidebarManager.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace fs = std::filesystem;
namespace ai = trovix::aifolders;
using trovix::indexing::RootFolderAlert;
using trovix::models::aifolders::AiFolderSetupViewModel;

namespace {

/// The alert host: records every alert; questions get the scripted answers.
class ScriptedSetupAlerts : public trovix::indexing::RootFolderPrompts {
public:
    std::optional<fs::path> chooseFolder(const std::optional<fs::path>&,
                                         const std::optional<trovix::indexing::RootFolderText>&) override {
        return std::nullopt;
    }
    void showAlert(const RootFolderAlert& alert) override { shown.push_back(alert); }
    // Takes one scripted answer per question, from the front. With no script left it answers -1,
    // the index of no button, so an unexpected question isn't taken for "Continue" (0).
    int runAlert(const RootFolderAlert& alert) override {
        asked.push_back(alert);
        const int answer = answers.empty() ? -1 : answers.front();
        if (!answers.empty()) answers.pop_front();
        return answer;
    }
    /// The text keys of the alerts shown so far, then forgotten.
    std::vector<std::string> takeShown() {
        std::vector<std::string> keys;
        for (const auto& alert : shown) keys.push_back(alert.text.key);
        // Only `shown` is emptied; `asked` keeps growing, so a test can count its questions from
        // start to end.
        shown.clear();
        return keys;
    }

    std::vector<RootFolderAlert> shown;
    std::vector<RootFolderAlert> asked;
    std::deque<int> answers;
};

// The model takes a pointer to `alerts` and callbacks that reach `registry`, `sidebar` and
// `bookmarksStored` through the fixture. It is therefore declared last: built after all of them
// and destroyed first.
class AiFolderSetupViewModelTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::qtApplication(); }

    // Makes the folder under the scratch directory and returns its path. An existing folder is no
    // error, so tests call it again with the same name just to spell an expected path. A call for
    // a nested name also makes its parents, which leaves them not empty; `withFile` does the same
    // to the folder itself.
    fs::path folder(const std::string& relative, bool withFile = false) {
        const fs::path path = home.scratch() / relative;
        fs::create_directories(path);
        if (withFile) std::ofstream(path / "rechnung.pdf") << "%PDF";
        return path;
    }

    testsupport::TempHome home;
    ScriptedSetupAlerts alerts;
    trovix::indexing::RootfolderManager registry{alerts, {}};
    // Copied out at each call of the callback, so entries pushed after the model was built still
    // count.
    trovix::models::sidebar::SidebarItemList sidebar;
    int bookmarksStored = 0;
    AiFolderSetupViewModel model{
        {.sidebarItems = [this] { return sidebar; },
         .isSelectableFolder = [this](const fs::path& f) { return registry.isSelectableFolder(f); },
         .alerts = &alerts,
         .bookmarks =
             [this] {
                 // Counted when the model asks for a store, which makes the number of recorded
                 // folder choices visible without looking into the bookmarks.
                 ++bookmarksStored;
                 return std::make_unique<trovix::SecurityBookmarks>();
             }}};
};

std::vector<std::string> urlStrings(const std::vector<ai::AiFolderUrlItem>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.urlString);
    return paths;
}

} // namespace

TEST_F(AiFolderSetupViewModelTest, SubFoldersMayBeNeitherTheAiFolderNorInsideASubFolder) {
    const auto aiFolder = folder("Belege");
    // Set while "Belege" is still empty. Once folder("Belege/2024") has made a folder in it, rule
    // (2) would ask its question, and the unscripted answer -1 would refuse it.
    model.setFolder(model.item().id, aiFolder);
    ASSERT_EQ(model.item().urlString, aiFolder.string());
    const int refreshes = model.uglyViewRefresh();

    model.addSubItem(folder("Belege/2024"));
    model.addSubItem(folder("Archiv/Steuer"));
    // One for each sub-folder; setting the AI folder's own folder before them added none.
    EXPECT_EQ(bookmarksStored, 2);
    EXPECT_EQ(model.uglyViewRefresh(), refreshes + 2);
    EXPECT_TRUE(alerts.takeShown().empty());

    struct Case {
        std::string name;
        fs::path folder;
        bool accepted;
    };
    // The order matters, as accepted folders stay in the model for the cases after them. "Archiv"
    // can be taken because its sub-folder "Archiv/Steuer" is already there; the other way round,
    // "Archiv/Steuer" would lie inside a sub-folder. "Belege/2025" shows that a place inside the
    // AI folder is fine as long as no sub-folder holds it.
    const Case cases[] = {
        {"the AI folder itself", aiFolder, false},
        {"a sub-folder again", folder("Belege/2024"), false},
        {"inside a sub-folder", folder("Belege/2024/Januar"), false},
        {"a folder holding a sub-folder", folder("Archiv"), true},
        {"a folder beside", folder("Belege/2025"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each case, since the list grows with the accepted ones.
        const auto before = model.subItems().size();
        model.addSubItem(c.folder);
        EXPECT_EQ(model.subItems().size(), before + (c.accepted ? 1 : 0));
        EXPECT_EQ(alerts.takeShown(),
                  c.accepted ? std::vector<std::string>{} : std::vector<std::string>{"aiFolderInvalidFolderSelection"});
    }
    EXPECT_EQ(urlStrings(model.subItems()),
              (std::vector<std::string>{folder("Belege/2024").string(), folder("Archiv/Steuer").string(),
                                        folder("Archiv").string(), folder("Belege/2025").string()}));
    // Refused once more to look at the whole alert: the loop's takeShown kept just the text keys
    // and left the list empty, so this one is at index 0.
    model.addSubItem(aiFolder);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].style, trovix::indexing::RootFolderAlertStyle::informational);
    EXPECT_EQ(alerts.shown[0].title, (trovix::indexing::RootFolderText{"Info", std::nullopt}));
    EXPECT_EQ(alerts.shown[0].buttons, std::vector<std::string>{"Dismiss"});
}

TEST_F(AiFolderSetupViewModelTest, PathsCompareInComposedForm) {
    // The two spellings look alike but differ as UTF-8: six bytes here, five in the composed form,
    // where C3 BC is the single letter. A plain comparison of the strings would take them for two
    // folders.
    const std::string decomposed = "Bu\xCC\x88ro"; // u + combining diaeresis
    const std::string composed = "B\xC3\xBCro";
    const auto aiFolder = folder(decomposed);
    model.setFolder(model.item().id, aiFolder);
    EXPECT_EQ(model.item().urlString, (home.scratch() / composed).string()); // stored composed

    model.addSubItem(home.scratch() / composed); // the same folder in the other form
    EXPECT_TRUE(model.subItems().empty());
    model.addSubItem(folder(decomposed + "/R\xC3\xA4tsel"));
    ASSERT_EQ(model.subItems().size(), 1u);
    EXPECT_EQ(model.subItems()[0].urlString, (home.scratch() / composed / "R\xC3\xA4tsel").string());
    // The sub-folder was added with a composed "ä" and is asked for here with a decomposed one, so
    // the test for "inside" has to compose the path before it compares.
    EXPECT_FALSE(model.isValidSubFolder(home.scratch() / composed / "Ra\xCC\x88tsel" / "innen"));

    // A folder the sidebar shows, in the other form, is already taken.
    AiFolderSetupViewModel other{{.sidebarItems = [this] { return sidebar; },
                                  .isSelectableFolder = [](const fs::path&) { return true; },
                                  .alerts = &alerts,
                                  .bookmarks = {}}};
    sidebar.push_back(trovix::models::sidebar::SidebarManager(platform::SettingsStore::standard())
                          .makeFolderItem((home.scratch() / composed).string()));
    // Drops the alert left by the refused addSubItem above; otherwise the check below would find
    // two keys.
    alerts.takeShown();
    // The sidebar holds the composed spelling and `aiFolder` the decomposed one. This model's
    // isSelectableFolder accepts everything, so the refusal can't come from the registry.
    EXPECT_FALSE(other.validateMainFolder(aiFolder));
    EXPECT_EQ(alerts.takeShown(), std::vector<std::string>{"aiFolderAlreadySelected"});
}

TEST_F(AiFolderSetupViewModelTest, TheAiFoldersOwnFolderIsCheckedAndANonEmptyOneAskedFor) {
    const auto shown = folder("Rechnungen");
    sidebar.push_back(
        trovix::models::sidebar::SidebarManager(platform::SettingsStore::standard()).makeFolderItem(shown.string()));
    const auto id = model.item().id;

    model.setFolder(id, shown);
    EXPECT_EQ(alerts.takeShown(), std::vector<std::string>{"aiFolderAlreadySelected"});
    EXPECT_TRUE(model.item().urlString.empty());
    EXPECT_EQ(model.uglyViewRefresh(), 0);

    model.setFolder(id, home.home()); // the registry's own check refuses the home folder
    EXPECT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title.key, "Info");
    EXPECT_TRUE(model.item().urlString.empty());
    // Emptied so that the check for no alerts further down speaks for all the steps from here on.
    alerts.shown.clear();

    const auto full = folder("Belege", true);
    alerts.answers = {1}; // Cancel
    model.setFolder(id, full);
    // One question so far. The retry with "Continue" makes it two, and the count must still be two
    // after the empty folder, which proves that nothing was asked for it.
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].title.key, "Warning");
    EXPECT_EQ(alerts.asked[0].text.key, "aiFolderNotEmptyWarning");
    EXPECT_EQ(alerts.asked[0].buttons, (std::vector<std::string>{"Continue", "Cancel"}));
    EXPECT_FALSE(alerts.asked[0].destructiveButton);
    EXPECT_TRUE(model.item().urlString.empty());
    EXPECT_EQ(model.uglyViewRefresh(), 0);

    alerts.answers = {0}; // Continue
    model.setFolder(id, full);
    EXPECT_EQ(model.item().urlString, full.string());
    EXPECT_EQ(model.item().id, id);
    EXPECT_EQ(model.uglyViewRefresh(), 1);

    const auto empty = folder("Leer");
    model.setFolder(id, empty); // empty: taken without a question
    EXPECT_EQ(alerts.asked.size(), 2u);
    EXPECT_EQ(model.item().urlString, empty.string());
    EXPECT_TRUE(alerts.shown.empty());

    model.setFolder(ula::Uuid::random(), full); // no such entry: only the refresh
    EXPECT_EQ(model.item().urlString, empty.string());
    // Three in all: "Belege" after "Continue", "Leer", and the unknown id. The refused and
    // cancelled choices before them added nothing, and neither does the call without an id below.
    EXPECT_EQ(model.uglyViewRefresh(), 3);
    model.setFolder(std::nullopt, full);
    EXPECT_EQ(model.uglyViewRefresh(), 3);
}

TEST_F(AiFolderSetupViewModelTest, SubFolderEntriesKeepTheirPlaceWhenTheirFoldersChange) {
    for (const char* name : {"A", "B", "C"}) model.addSubItem(folder(name));
    // Copied, not referenced: the calls below change the list, and the id is what finds the entry
    // again.
    const auto b = model.subItems()[1].id;

    // Set before the entry's own folder changes, so the checks below also show that setFolder
    // leaves this path as it was.
    model.setUnknownFilesFolder(b, folder("Unklar"));
    model.setFolder(b, folder("B2")); // a sub-folder's folder is taken unchecked
    ASSERT_EQ(model.subItems().size(), 3u);
    EXPECT_EQ(model.subItems()[1].id, b);
    EXPECT_EQ(model.subItems()[1].urlString, folder("B2").string());
    EXPECT_EQ(model.subItems()[1].unknowFilesUrlString, folder("Unklar").string());
    EXPECT_EQ(model.currentUrlItem(b), model.subItems()[1]);

    // Rule (1) looks at all sub-folders, not just the entry being changed: the folder is inside
    // "A" while the entry is the second one.
    model.setUnknownFilesFolder(b, folder("A/inner")); // inside a sub-folder
    EXPECT_EQ(alerts.takeShown(), std::vector<std::string>{"aiFolderInvalidFolderSelection"});
    EXPECT_EQ(model.subItems()[1].unknowFilesUrlString, folder("Unklar").string());

    // The AI folder has no folder of its own in this test; its folder for unprocessable files can
    // be chosen all the same.
    model.setUnknownFilesFolder(model.item().id, folder("Sonstiges"));
    EXPECT_EQ(model.item().unknowFilesUrlString, folder("Sonstiges").string());
    EXPECT_EQ(model.currentUrlItem(model.item().id), model.item());
    EXPECT_FALSE(model.currentUrlItem(ula::Uuid::random()));

    // Without an id nothing may go. The check after both calls covers this one too: "A" and "C"
    // must remain, in their order.
    model.removeSubItem(std::nullopt);
    model.removeSubItem(b);
    EXPECT_EQ(urlStrings(model.subItems()), (std::vector<std::string>{folder("A").string(), folder("C").string()}));
}

TEST_F(AiFolderSetupViewModelTest, IdentifiersAreAddedEditedInPlaceAndRemoved) {
    int changes = 0;
    QObject::connect(&model, &AiFolderSetupViewModel::invoiceIdentifierItemsChanged, [&] { ++changes; });
    model.addInvoiceIdentifierItem();
    model.addInvoiceIdentifierItem();
    model.addInvoiceIdentifierItem();
    ASSERT_EQ(model.invoiceIdentifierItems().size(), 3u);
    const auto second = model.invoiceIdentifierItems()[1].id;
    EXPECT_EQ(model.invoiceIdentifierItem(second)->content, "");

    model.updateInvoiceIdentifierItem(second, "DE 123 456");
    EXPECT_EQ(model.invoiceIdentifierItems()[1].id, second);
    EXPECT_EQ(model.invoiceIdentifierItem(second)->content, "DE 123 456");
    // Taken after the additions and the edit, which may signal; from here the two calls with
    // unknown ids must leave the count alone.
    const int before = changes;
    model.updateInvoiceIdentifierItem(ula::Uuid::random(), "x"); // no such identifier
    model.removeInvoiceIdentifierItem(ula::Uuid::random());
    EXPECT_EQ(changes, before);
    EXPECT_FALSE(model.invoiceIdentifierItem(ula::Uuid::random()));

    model.removeInvoiceIdentifierItem(second);
    EXPECT_EQ(model.invoiceIdentifierItems().size(), 2u);
    EXPECT_FALSE(model.invoiceIdentifierItem(second));
}

TEST_F(AiFolderSetupViewModelTest, LoadRestoresASavedSetupAndEmptiesForANewOne) {
    const auto aiFolder = folder("Belege");
    ai::AiFolderSetup saved;
    // Saved with an id other than the model's, so that the checks after load can tell whose id was
    // kept. The paths below "Belege" are never created: load restores them as text.
    saved.item = {ula::Uuid::random(), aiFolder.string(), (aiFolder / "Unklar").string()};
    saved.subItems = {{ula::Uuid::random(), (aiFolder / "2024").string(), std::nullopt},
                      {ula::Uuid::random(), (aiFolder / "2023").string(), std::nullopt}};
    saved.companyName = "Muster GmbH";
    saved.companyAddress = "Hauptstraße 1\n12345 Musterstadt";
    saved.companyDetails = "USt-IdNr. DE123456789";
    saved.invoiceIdentifiers = {{ula::Uuid::random(), "DE123456789"}, {ula::Uuid::random(), "Muster GmbH"}};
    // Written to the data directory derived from the AI folder, the place load reads from when
    // given the same folder.
    ai::AiFolderSetupManager(trovix::rootFolderDataDirectoryUrl(aiFolder)).save(saved);
    const auto ownId = model.item().id;
    int itemChanges = 0;
    QObject::connect(&model, &AiFolderSetupViewModel::itemChanged, [&] { ++itemChanges; });

    model.load(aiFolder);
    EXPECT_EQ(model.item().id, ownId);
    EXPECT_EQ(model.item().urlString, aiFolder.string());
    EXPECT_EQ(model.item().unknowFilesUrlString, saved.item.unknowFilesUrlString);
    // "2024" was saved before "2023", so equality also shows that the saved order is kept and not
    // sorted by name.
    EXPECT_EQ(model.subItems(), saved.subItems);
    EXPECT_EQ(model.companyName(), "Muster GmbH");
    EXPECT_EQ(model.companyAddress().toStdString(), saved.companyAddress);
    EXPECT_EQ(model.companyDetails(), "USt-IdNr. DE123456789");
    ASSERT_EQ(model.invoiceIdentifierItems().size(), 2u);
    EXPECT_EQ(model.invoiceIdentifierItems()[1].id, saved.invoiceIdentifiers[1].id);
    EXPECT_EQ(model.invoiceIdentifierItems()[1].content, "Muster GmbH");
    // One signal for the whole entry, though both of its paths changed.
    EXPECT_EQ(itemChanges, 1);
    // Loading is no folder choice, so the refresh count stays where it was.
    EXPECT_EQ(model.uglyViewRefresh(), 0);

    model.load(folder("Neu")); // a folder without ai_config.json: empty, not the folder itself
    EXPECT_TRUE(model.item().urlString.empty());
    EXPECT_TRUE(model.subItems().empty());

    // Filled again first; after the empty setup above, load without a folder would have nothing to
    // clear.
    model.load(aiFolder);
    model.load(std::nullopt);
    EXPECT_EQ(model.item().id, ownId);
    EXPECT_TRUE(model.item().urlString.empty());
    EXPECT_FALSE(model.item().unknowFilesUrlString);
    EXPECT_TRUE(model.subItems().empty());
    EXPECT_TRUE(model.companyName().isEmpty());
    EXPECT_TRUE(model.companyAddress().isEmpty());
    EXPECT_TRUE(model.invoiceIdentifierItems().empty());
}
