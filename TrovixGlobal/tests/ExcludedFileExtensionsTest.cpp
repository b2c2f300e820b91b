/*
 * Follows file extensions that indexing should skip from typing to use. A typed name is reduced to
 * letters, marks and numbers, the global list is saved in the data directory, and a folder copies
 * that list into its own storage the first time it is asked for. From then on the folder reads
 * only its copy, and the set for indexing is built from the copy while the switch in the settings
 * is on.
 */
#include "TrovixGlobal/ExcludedFileExtensions.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace trovix {
namespace {

TEST(ExcludedFileExtensionsTest, NamesKeepOnlyLettersMarksAndNumbers) {
    struct NameCase {
        const char* typed;
        const char* kept;
    };
    // The filter goes by Unicode class, not by ASCII: the combining accent and the Arabic digit
    // stay, while the underscore, the emoji and inner dots go. A name made only of punctuation
    // ends up empty and is not rejected.
    for (const auto& c : {NameCase{".PDF", "PDF"}, NameCase{"tar.gz", "targz"}, NameCase{"j p g", "jpg"},
                          NameCase{".", ""}, NameCase{"mp3-Ä", "mp3Ä"}, NameCase{"e\u0301x", "e\u0301x"},
                          NameCase{"x_1", "x1"}, NameCase{"٣ds", "٣ds"}, NameCase{"a😀b", "ab"}}) {
        EXPECT_EQ(keepingAlphanumerics(c.typed), c.kept) << c.typed;
    }
}

TEST(ExcludedFileExtensionsTest, TheGlobalListSurvivesASaveAndAnUnreadableFileReadsEmpty) {
    testsupport::TempHome home;
    EXPECT_TRUE(loadExcludedFileExtensions().empty()); // no file yet

    ExcludedFileExtension tmp;
    tmp.extensionName = ".tmp";
    ExcludedFileExtension bak;
    bak.extensionName = "bak";
    bak.info = "Sicherungen";
    bak.isToggled = false;
    // The same entry is passed twice because the list does not merge duplicates; three entries go
    // in and three must come back.
    saveExcludedFileExtensions({tmp, bak, tmp});

    const auto loaded = loadExcludedFileExtensions();
    ASSERT_EQ(loaded.size(), 3u);
    // Saved as ".tmp" and read as "tmp", so the name is cleaned somewhere between saving and
    // loading.
    EXPECT_EQ(loaded[0].extensionName, "tmp");
    EXPECT_TRUE(loaded[0].isToggled);
    EXPECT_EQ(loaded[1].extensionName, "bak");
    EXPECT_EQ(loaded[1].info, "Sicherungen");
    EXPECT_FALSE(loaded[1].isToggled);
    EXPECT_NE(loaded[0].id, loaded[2].id); // identities are made when read

    // One element without all three members spoils the whole file.
    std::ofstream(dataDirectoryUrl() / excludedFileExtensionsFileName)
        << R"([{"extensionName":"tmp","info":"","isToggled":true},{"extensionName":"bak","info":""}])";
    // The first element is complete and is dropped all the same: a load gives the whole list or
    // nothing.
    EXPECT_TRUE(loadExcludedFileExtensions().empty());
}

// The name is stored as typed, without cleaning, so the tests can pass forms such as ".PDF".
ExcludedFileExtension excludedEntry(const char* name, bool toggled = true) {
    ExcludedFileExtension entry;
    entry.extensionName = name;
    entry.isToggled = toggled;
    return entry;
}

TEST(ExcludedFileExtensionsTest, AFolderTakesASnapshotOfTheGlobalListOnce) {
    testsupport::TempHome home;
    const auto docs = home.scratch() / "Docs";
    const auto archive = home.scratch() / "Archiv";
    std::filesystem::create_directories(docs);
    std::filesystem::create_directories(archive);

    // No global list: the folder's copy is an empty array from then on.
    EXPECT_TRUE(excludedFileExtensions(archive).empty());
    const auto archiveCopy = rootFolderDataDirectoryUrl(archive) / excludedFileExtensionsFileName;
    // The copy is written even though it is empty. Its presence marks the folder as served, which
    // keeps the list saved next from reaching it.
    ASSERT_TRUE(std::filesystem::exists(archiveCopy));

    saveExcludedFileExtensions({excludedEntry(".PDF"), excludedEntry("tar.gz"), excludedEntry(""),
                                excludedEntry("jpg", false), excludedEntry("PDF")});
    const auto docsList = excludedFileExtensions(docs);
    // The snapshot keeps the empty name, the switched-off entry and the duplicate, so its size is
    // five; merging happens only when the set is built.
    ASSERT_EQ(docsList.size(), 5u);
    EXPECT_EQ(docsList[0].extensionName, "PDF");
    EXPECT_EQ(docsList[1].extensionName, "targz");
    EXPECT_TRUE(excludedFileExtensions(archive).empty()) << "an existing copy is never updated";

    // Later changes of the global list reach no folder that has its copy.
    saveExcludedFileExtensions({excludedEntry("txt")});
    EXPECT_EQ(excludedFileExtensions(docs).size(), 5u);
    EXPECT_EQ(loadExcludedFileExtensions().size(), 1u);

    // The set indexing uses: nothing while the switch is off; lower-cased
    // names of switched-on entries, duplicates as one, otherwise.
    EXPECT_FALSE(excludedFileExtensionSet(docs));
    platform::SettingsStore::standard().set("excludeFilesWithPathExtensionActive", true);
    // Five entries become three: ".PDF" and "PDF" meet as "pdf", "tar.gz" gives "targz", the empty
    // name stays and the switched-off jpg is left out.
    EXPECT_EQ(excludedFileExtensionSet(docs), (std::set<std::string>{"pdf", "targz", ""}));
    // An empty set means that the switch is on with nothing to exclude, which differs from the
    // empty optional given while it is off.
    EXPECT_EQ(excludedFileExtensionSet(archive), std::set<std::string>{});
}

TEST(ExcludedFileExtensionsTest, ExtraKeysAreIgnoredAndAnIncompleteElementSpoilsAFolderCopy) {
    testsupport::TempHome home;
    const auto docs = home.scratch() / "Docs";
    std::filesystem::create_directories(docs);
    // Asking for the storage folder creates it, which the stream below needs, since it makes no
    // directories. Writing the copy before the first read also prevents a snapshot of the global
    // list.
    const auto copy = rootFolderDataDirectoryUrl(docs) / excludedFileExtensionsFileName;

    std::ofstream(copy) << R"([{"id":"B5A1","extensionName":"pdf","info":"x","isToggled":true},)"
                           R"({"extensionName":"pdf","info":"","isToggled":true,"id":"B5A1"}])";
    const auto first = excludedFileExtensions(docs);
    // Both elements carry the same "id" in the file, yet they must get different identities,
    // because that member is ignored.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_NE(first[0].id, excludedFileExtensions(docs)[0].id) << "identities are new at every load";

    std::ofstream(copy, std::ios::trunc) << R"([{"extensionName":"pdf","isToggled":true}])";
    EXPECT_TRUE(excludedFileExtensions(docs).empty());
    // The number 1 is not accepted as a truth value here, unlike in the settings, where a stored 0
    // reads as false.
    std::ofstream(copy, std::ios::trunc) << R"([{"extensionName":"pdf","info":"","isToggled":1}])";
    EXPECT_TRUE(excludedFileExtensions(docs).empty());
    EXPECT_TRUE(std::filesystem::exists(copy)) << "an unreadable copy is not replaced by the global list";
}

} // namespace
} // namespace trovix
