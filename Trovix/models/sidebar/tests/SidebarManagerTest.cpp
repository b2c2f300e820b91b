// The sidebar list through its stored form: headers, separators, folders, AI
// folders, shortcuts and both pseudo entries; what loading drops, keeps and
// appends; and the stored text itself.
#include "Trovix/models/sidebar/SidebarManager.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/aifolders/RootFolderConfigManager.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SearchParameters.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace trovix::models::sidebar;

namespace {

/// What a loaded entry shows: kind, title or path.
struct Shown {
    SidebarItemTypes type;
    std::string text;
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// `Shown`. Without it a failed comparison would print raw bytes.
void PrintTo(const Shown& shown, std::ostream* os) {
    *os << static_cast<int>(shown.type) << ":" << shown.text;
}

// A title takes precedence over a document. The "title " prefix keeps a header with an empty title
// apart from an entry that has neither, and a header named like a path apart from a folder.
std::vector<Shown> shown(const SidebarItemList& items) {
    std::vector<Shown> result;
    for (const auto& item : items)
        result.push_back({item.sidebarItemType, item.groupTitle ? "title " + *item.groupTitle
                                                : item.pimItem  ? item.pimItem->urlString()
                                                                : std::string("(nothing)")});
    return result;
}

// `home` is declared before `manager`, so the temporary home is in place when the manager is built
// on the settings, and it is removed only after the manager is gone.
class SidebarManagerTest : public ::testing::Test {
protected:
    // An empty `config` writes no configuration file at all, which is a different case from a file
    // with unusable content. The returned path is the one to register or store.
    fs::path folder(const std::string& name, const std::string& config = {}) {
        const fs::path path = home.scratch() / name;
        fs::create_directories(path);
        if (!config.empty())
            std::ofstream(
                trovix::aifolders::RootFolderConfigManager(trovix::rootFolderDataDirectoryUrl(path)).configFileUrl)
                << config;
        return path;
    }
    void storePlain(const std::string& plain) {
        settings().set(SidebarManager::globalSideBarItemsConfigKey, ula::base64Utf8(plain));
    }
    static platform::SettingsStore& settings() { return platform::SettingsStore::standard(); }

    testsupport::TempHome home;
    SidebarManager manager{settings()};
};

} // namespace

TEST_F(SidebarManagerTest, TheListRoundTripsThroughItsStoredFormWithFreshIds) {
    const auto archive = folder("Archiv").string();
    const auto invoices = folder("Rechnungen", R"({"aifolder": true})").string();
    // Only the letter is created. The missing file stands for a shortcut whose target has gone; it
    // must survive loading.
    const fs::path letter = home.scratch() / "Brief.pdf";
    std::ofstream(letter) << "%PDF-1.4";
    const fs::path gone = home.scratch() / "Weg.pdf";

    // The checks below address entries by position: 1 is a plain folder, 3 and 8 are the pseudo
    // entries, 5 is the shortcut to the existing file. Keep the order when adding entries.
    SidebarItemList items{
        {ula::Uuid::random(), SidebarItemTypes::groupHeader, std::nullopt, "Projekte", true},
        manager.makeFolderItem(archive),
        {ula::Uuid::random(), SidebarItemTypes::groupHeader, std::nullopt, "-", false},
        manager.makeScannedFilesItem(),
        manager.makeFolderItem(invoices),
        manager.makeShortcutItem(letter.string()),
        manager.makeShortcutItem(gone.string()),
        {ula::Uuid::random(), SidebarItemTypes::groupHeader, std::nullopt, "", false},
        manager.makeAppleMailSourceItem(),
    };
    manager.saveSidebarItems(items);

    const std::string separator(ula::fieldSeparator());
    const std::string shortcutKey(SidebarManager::globalShortcutItemConfigKey);
    const std::string headerKey(SidebarManager::globalGroupHeaderConfigKey);
    // A separator follows each entry, the last one too. Folders are stored as bare paths, headers
    // and shortcuts behind their own key, and the pseudo entries as shortcuts with a marker in
    // place of a path. A header with an empty title is therefore the header key alone. Whether a
    // folder is an AI folder is not stored.
    EXPECT_EQ(ula::base64DecodedUtf8(*settings().stringValue(SidebarManager::globalSideBarItemsConfigKey)),
              headerKey + "Projekte" + separator + archive + separator + headerKey + "-" + separator + shortcutKey +
                  "###scannedFilesIdentifier###" + separator + invoices + separator + shortcutKey + letter.string() +
                  separator + shortcutKey + gone.string() + separator + headerKey + separator + shortcutKey +
                  "###appleMailSourceIdentifier###" + separator);

    // Both folders are passed as registered, so nothing is dropped or appended and the order is
    // purely the stored one.
    const auto loaded = manager.loadSidebarItems({archive, invoices});
    EXPECT_EQ(shown(loaded), (std::vector<Shown>{
                                 {SidebarItemTypes::groupHeader, "title Projekte"},
                                 {SidebarItemTypes::searchableFolderPimItem, archive},
                                 {SidebarItemTypes::groupHeader, "title -"},
                                 {SidebarItemTypes::scannedFiles, "###scannedFilesIdentifier###"},
                                 {SidebarItemTypes::aiFolderPimItem, invoices},
                                 {SidebarItemTypes::shortcut, letter.string()},
                                 {SidebarItemTypes::shortcut, gone.string()},
                                 {SidebarItemTypes::groupHeader, "title "},
                                 {SidebarItemTypes::appleMailSource, std::string(trovix::appleMailSourceIdentifier)},
                             }));
    // Stops the test here when the sizes differ, since the loop and the checks after it index into
    // both lists.
    ASSERT_EQ(loaded.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The stored text holds no ids, so each loaded entry gets a new one and cannot equal the
        // entry it was saved from.
        EXPECT_NE(loaded[i], items[i]) << i;
        EXPECT_FALSE(loaded[i].editMode);
    }
    EXPECT_EQ(loaded[1].pimItem->fileName(), "Archiv");
    EXPECT_EQ(loaded[1].pimItem->rootFolderUrl(), fs::path(archive));
    // Unlike the id of the list entry, the folder's own id is derived from its path and so stays
    // the same from one load to the next.
    EXPECT_EQ(loaded[1].pimItem->id(), trovix::stableUuid(archive));
    EXPECT_EQ(loaded[3].pimItem->fileName(), SidebarManager::scannedFilesTitle());
    EXPECT_EQ(loaded[8].pimItem->fileName(), SidebarManager::appleMailSourceTitle());
    EXPECT_EQ(loaded[5].pimItem->type(), trovix::PimItemTypes::file);
    EXPECT_EQ(loaded[5].pimItem->combinedHash(), trovix::combinedHash(letter, std::nullopt));
}

TEST_F(SidebarManagerTest, LoadingKeepsOnlyRegisteredFoldersAndAppendsTheOnesNotStored) {
    const auto a = folder("A").string();
    const auto b = folder("B").string();
    // The same name in two spellings: one character for the accented letter here, a plain letter
    // with a combining accent below. Only the composed one is created and registered.
    const auto accented = folder("Caf\u00E9").string();
    const auto decomposed = (home.scratch() / "Cafe\u0301").string();
    const auto unregistered = folder("Alt").string();
    // A folder with a file-like name, so a shortcut to it can be told from a file only by looking
    // at the disk.
    const auto nowAFolder = folder("Brief.pdf").string();
    const std::string separator(ula::fieldSeparator());
    const std::string shortcutKey(SidebarManager::globalShortcutItemConfigKey);
    const std::vector<std::string> registered{a, b, accented};
    // The registered folders in the order they are passed. This is what loading falls back to when
    // the stored value gives no entries.
    const std::vector<Shown> defaults{{SidebarItemTypes::searchableFolderPimItem, a},
                                      {SidebarItemTypes::searchableFolderPimItem, b},
                                      {SidebarItemTypes::searchableFolderPimItem, accented}};

    struct Case {
        const char* name;
        std::optional<std::string> stored; // the settings text itself; nothing: no value
        std::vector<Shown> expected;
    };
    // In the unregistered case, "Alt" and B are stored while A, B and the accented folder are
    // registered: "Alt" goes, B keeps its place, and A and the accented folder follow in
    // registered order. The decomposed case expects the registered spelling, and only once, so the
    // match also has to stop the folder from being appended again. In the shortcut case the stored
    // folders are already in the default order, so only the shortcut is missing from the result.
    const std::vector<Case> cases = {
        {"no stored value", std::nullopt, defaults},
        {"not base64", std::string("%%% not base64 %%%"), defaults},
        {"not UTF-8", ula::base64Utf8("") + "/w==", defaults},
        {"the empty list", std::string(), defaults},
        {"an unregistered folder drops out, the others are appended",
         ula::base64Utf8(unregistered + separator + b + separator),
         {{SidebarItemTypes::searchableFolderPimItem, b},
          {SidebarItemTypes::searchableFolderPimItem, a},
          {SidebarItemTypes::searchableFolderPimItem, accented}}},
        {"a decomposed spelling names the registered folder",
         ula::base64Utf8(decomposed + separator + a + separator + b + separator),
         {{SidebarItemTypes::searchableFolderPimItem, accented},
          {SidebarItemTypes::searchableFolderPimItem, a},
          {SidebarItemTypes::searchableFolderPimItem, b}}},
        {"a shortcut that is now a folder drops out",
         ula::base64Utf8(shortcutKey + nowAFolder + separator + a + separator + b + separator + accented + separator),
         defaults},
        {"unknown pseudo entries are shortcuts to missing files",
         ula::base64Utf8(shortcutKey + "###other###" + separator + a + separator + b + separator + accented + separator),
         {{SidebarItemTypes::shortcut, "###other###"},
          {SidebarItemTypes::searchableFolderPimItem, a},
          {SidebarItemTypes::searchableFolderPimItem, b},
          {SidebarItemTypes::searchableFolderPimItem, accented}}},
    };
    for (const auto& c : cases) {
        // The setting outlives each round, so the case without a value has to remove it and not
        // merely skip storing.
        if (c.stored)
            settings().set(SidebarManager::globalSideBarItemsConfigKey, *c.stored);
        else
            settings().remove(SidebarManager::globalSideBarItemsConfigKey);
        EXPECT_EQ(shown(manager.loadSidebarItems(registered)), c.expected) << c.name;
    }

    // Saving no entries leaves an empty text under the key and does not remove it. As the case
    // above shows, that loads as the registered folders.
    manager.saveSidebarItems({});
    EXPECT_EQ(settings().stringValue(SidebarManager::globalSideBarItemsConfigKey), "");
}

TEST_F(SidebarManagerTest, AFolderIsAnAiFolderOnlyWhenItsConfigurationSaysTrueAsATruthValue) {
    // Only the JSON value true counts. The string "true" does not, and content that is not JSON
    // makes a plain folder without an error reaching the caller.
    const std::vector<std::pair<std::string, SidebarItemTypes>> cases = {
        {R"({"aifolder": true})", SidebarItemTypes::aiFolderPimItem},
        {R"({"aifolder": "true"})", SidebarItemTypes::searchableFolderPimItem},
        {R"({"aifolder": false})", SidebarItemTypes::searchableFolderPimItem},
        {R"({"other": true})", SidebarItemTypes::searchableFolderPimItem},
        {"not json", SidebarItemTypes::searchableFolderPimItem},
    };
    // Each case gets its own folder, F0, F1 and so on, so no configuration from an earlier case is
    // left in the one being checked.
    int n = 0;
    for (const auto& [config, type] : cases)
        EXPECT_EQ(SidebarManager::folderItemType(folder("F" + std::to_string(n++), config).string()), type) << config;
    // Here no configuration file is written at all.
    EXPECT_EQ(SidebarManager::folderItemType(folder("Plain").string()), SidebarItemTypes::searchableFolderPimItem);
}
