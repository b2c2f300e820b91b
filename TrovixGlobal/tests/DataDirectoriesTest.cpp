/*
 * Drives the mapping from a root folder to its storage folder below the data directory, and from
 * folders inside a root to image folders inside that storage. The tests ask for folders by path,
 * then compare the returned path with what is on disk, where the owner file shows which root a
 * storage folder belongs to. Calls that return a plain path claim or create the folder, while the
 * "existing" calls only look and may answer nothing. The data root itself can be redirected by a
 * bookmark and can be filled by a one-time move from the Documents folder.
 */
#include "TrovixGlobal/DataDirectories.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"
#include "UlaTools/FolderBookmark.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// home and no storage folders left by another.
class DataDirectoriesTest : public ::testing::Test {
protected:
    testsupport::TempHome home;

    // The result of the read is ignored, so a folder without an owner file gives an empty string;
    // the test with the unwritable folder relies on that.
    static std::string ownerOf(const fs::path& storageFolder) {
        std::string owner;
        platform::readWholeFile(storageFolder / trovix::storageOwnerFileName, owner);
        return owner;
    }
    static void put(const fs::path& file, const std::string& text) { platform::writeFileAtomically(file, text); }
    // A missing file reads as empty text, so comparing with a non-empty marker also proves that
    // the file is still there.
    static std::string get(const fs::path& file) {
        std::string text;
        platform::readWholeFile(file, text);
        return text;
    }
};

TEST_F(DataDirectoriesTest, StorageAndImageFoldersFollowTheLayout) {
    fs::path dataRoot = platform::paths::applicationSupportDir() / "trovixData";
    EXPECT_EQ(trovix::dataRootDirectoryUrl(), dataRoot);
    // Has to run before the first claim of a storage folder, because that creates the data root
    // along with it.
    EXPECT_FALSE(fs::exists(dataRoot)); // not created by asking
    EXPECT_EQ(trovix::dataDirectoryUrl(), dataRoot);

    fs::path root = "/home/anna/Documents/Invoices";
    EXPECT_EQ(trovix::storageName(root), "_home_anna_Documents_Invoices");
    // The root directory is nothing but a trailing slash, yet its name must not become empty, or
    // its storage folder would be the data root itself.
    EXPECT_EQ(trovix::storageName("/"), "_");

    fs::path storage = trovix::rootFolderDataDirectoryUrl(root);
    EXPECT_EQ(storage, dataRoot / "_home_anna_Documents_Invoices");
    EXPECT_TRUE(fs::is_directory(storage));
    EXPECT_EQ(ownerOf(storage), root.string());
    EXPECT_EQ(trovix::sqliteDataDirectoryUrl(root), storage);
    // A trailing slash is dropped before names and owners are compared, so both spellings reach
    // one folder instead of the second looking like another root.
    EXPECT_EQ(trovix::sqliteDataDirectoryUrl(root.string() + "/"), storage);
    EXPECT_EQ(trovix::existingStorageFolderUrl(root), storage);

    EXPECT_FALSE(trovix::existingPimDataDirectoryUrl(root / "2024", root).has_value());
    // Looks for the first component of the mirrored path, so even a partly created chain of
    // folders would be noticed.
    EXPECT_FALSE(fs::exists(storage / "home")) << "not created by asking whether it is there";
    fs::path images = trovix::pimDataDirectoryUrl(root / "2024", root);
    // Below the storage folder the full absolute path is repeated, not just the part relative to
    // the root.
    EXPECT_EQ(images, storage / "home/anna/Documents/Invoices/2024");
    EXPECT_TRUE(fs::is_directory(images));
    EXPECT_EQ(trovix::existingPimDataDirectoryUrl(root / "2024", root), images);
    // No cache is cleared after this removal, so the next lookup must check the disk and not only
    // what it remembers.
    fs::remove(images);
    EXPECT_FALSE(trovix::existingPimDataDirectoryUrl(root / "2024", root).has_value()) << "known, but removed since";
    // Comes before the storage lookup on purpose of order: had this call claimed a folder for
    // /srv/elsewhere, the next line would find it.
    EXPECT_FALSE(trovix::existingPimDataDirectoryUrl("/srv/elsewhere/2024", "/srv/elsewhere").has_value());
    EXPECT_FALSE(trovix::existingStorageFolderUrl("/srv/elsewhere").has_value()) << "no storage folder was claimed";
    // A folder path can't lead out of the storage folder.
    fs::path sneaky = trovix::pimDataDirectoryUrl("/home/anna/Documents/Invoices/../../../../..", root);
    // The path has four components followed by five "..", so it resolves to "/", which leaves
    // nothing to append and yields the storage folder itself.
    EXPECT_EQ(sneaky, storage);
}

TEST_F(DataDirectoriesTest, CollidingRootsGetSeparateStorageFoldersAndRemovalSparesTheOther) {
    fs::path nested = "/srv/a/b";
    fs::path flat = "/srv/a_b";
    // Precondition of the whole test: only roots with the same plain name compete for one folder.
    ASSERT_EQ(trovix::storageName(nested), trovix::storageName(flat));

    fs::path first = trovix::rootFolderDataDirectoryUrl(nested);
    fs::path second = trovix::sqliteDataDirectoryUrl(flat);
    ASSERT_NE(first, second);
    // The nested root asked first and owns the plain name. The flat root finds it taken and moves
    // on to the candidate with the path's hash.
    EXPECT_EQ(first.filename(), "_srv_a_b");
    EXPECT_EQ(ownerOf(first), nested.string());
    EXPECT_EQ(ownerOf(second), flat.string());
    put(first / "index", "nested index");
    put(second / "index", "flat index");

    // Asked again, each root finds its own folder.
    EXPECT_EQ(trovix::rootFolderDataDirectoryUrl(nested), first);
    EXPECT_EQ(trovix::rootFolderDataDirectoryUrl(flat), second);
    EXPECT_EQ(trovix::pimDataDirectoryUrl("/srv/a_b/x", flat), second / "srv/a_b/x");

    // Removing the flat root's data touches only its own folder.
    auto flatFolder = trovix::existingStorageFolderUrl(flat);
    ASSERT_EQ(flatFolder, second);
    fs::remove_all(*flatFolder);
    // The folder was deleted directly on disk, so what the process remembers about it must be
    // dropped before the next lookup.
    trovix::clearStorageFolderCaches();
    EXPECT_EQ(get(first / "index"), "nested index");
    EXPECT_EQ(trovix::existingStorageFolderUrl(flat), std::nullopt);

    // Removing the nested root: the flat one, registered again, keeps to its
    // own name and never picks up a folder that was the other's.
    fs::path again = trovix::rootFolderDataDirectoryUrl(flat);
    put(again / "index", "flat index 2");
    fs::remove_all(*trovix::existingStorageFolderUrl(nested));
    trovix::clearStorageFolderCaches();
    // The plain name is free again now, and going by candidate order alone the flat root would
    // switch to it and lose sight of its index. A candidate the path already owns wins over an
    // earlier free one.
    EXPECT_EQ(trovix::rootFolderDataDirectoryUrl(flat), again);
    EXPECT_EQ(get(again / "index"), "flat index 2");
}

TEST_F(DataDirectoriesTest, ConcurrentFirstCallsOfCollidingRootsNeverShare) {
    std::vector<fs::path> results(8);
    std::vector<std::thread> threads;
    // Even indexes use /srv/c_d and odd ones /srv/c/d; the first four threads call one entry point
    // and the last four the other. Either root may win the plain name, so the checks below only
    // compare results with each other.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            fs::path root = i % 2 ? "/srv/c/d" : "/srv/c_d";
            // The vector has its full size before the threads start and each thread writes its own
            // element, so no lock is needed here.
            results[i] = i < 4 ? trovix::rootFolderDataDirectoryUrl(root) : trovix::sqliteDataDirectoryUrl(root);
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], results[i % 2]);
        EXPECT_EQ(ownerOf(results[i]), i % 2 ? "/srv/c/d" : "/srv/c_d");
    }
    EXPECT_NE(results[0], results[1]);
}

TEST_F(DataDirectoriesTest, StorageFolderWithoutOwnerIsAdoptedOnce) {
    fs::path dataRoot = trovix::dataDirectoryUrl();
    fs::create_directories(dataRoot / "_srv_a_b");
    put(dataRoot / "_srv_a_b" / "index", "old index");

    // A folder without an owner record belongs to nobody as far as a pure lookup is concerned.
    // Only the claim on the next line adopts it and writes the owner, after which the colliding
    // root must go elsewhere.
    EXPECT_EQ(trovix::existingStorageFolderUrl("/srv/a_b"), std::nullopt);
    EXPECT_EQ(trovix::rootFolderDataDirectoryUrl("/srv/a_b"), dataRoot / "_srv_a_b");
    EXPECT_EQ(ownerOf(dataRoot / "_srv_a_b"), "/srv/a_b");
    EXPECT_NE(trovix::rootFolderDataDirectoryUrl("/srv/a/b"), dataRoot / "_srv_a_b");
    EXPECT_EQ(get(dataRoot / "_srv_a_b" / "index"), "old index");
}

TEST_F(DataDirectoriesTest, AFolderWhoseOwnerCantBeRecordedIsNotUsed) {
    const fs::path dataRoot = trovix::dataDirectoryUrl();
    const fs::path unowned = dataRoot / "_srv_a_b";
    fs::create_directories(unowned);
    // With read and execute only, the folder can be entered but no owner file can be created in
    // it. This needs an unprivileged process, since root ignores permission bits.
    fs::permissions(unowned, fs::perms::owner_read | fs::perms::owner_exec);
    testsupport::runUnprivileged([&] {
        // Used without an owner record, /srv/a/b could adopt it next.
        EXPECT_NE(trovix::rootFolderDataDirectoryUrl("/srv/a_b"), unowned);
        EXPECT_NE(trovix::sqliteDataDirectoryUrl("/srv/a_b"), unowned);
        EXPECT_NE(trovix::pimDataDirectoryUrl("/srv/a_b/x", "/srv/a_b").parent_path(), unowned);
        EXPECT_EQ(ownerOf(unowned), "");
        // The failure is not remembered: once writable, the folder is claimed.
        fs::permissions(unowned, fs::perms::owner_all);
        // A candidate already owned would be preferred, so getting the plain name here also shows
        // that the failed attempts recorded no ownership under another name.
        EXPECT_EQ(trovix::sqliteDataDirectoryUrl("/srv/a_b"), unowned);
        EXPECT_EQ(ownerOf(unowned), "/srv/a_b");
    });
}

TEST_F(DataDirectoriesTest, LongNamesAreCutWithAHash) {
    std::string longA(200, 'a');
    std::string longB(200, 'b');
    // Each path is 410 bytes long and they differ only in the last three, far behind the cut, so
    // only the hash keeps the names apart.
    fs::path one = "/srv/" + longA + "/" + longB + "/one";
    fs::path two = "/srv/" + longA + "/" + longB + "/two";
    std::string nameOne = trovix::storageName(one);
    EXPECT_LE(nameOne.size(), 255u);
    EXPECT_TRUE(nameOne.starts_with("_srv_" + longA));
    EXPECT_NE(nameOne, trovix::storageName(two));

    fs::path folder = trovix::rootFolderDataDirectoryUrl(one);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(folder.filename(), nameOne);

    // A multi-byte character is never cut in half.
    std::string umlauts;
    for (int i = 0; i < 200; ++i) umlauts += "\xc3\xa4";
    std::string cut = trovix::storageName("/" + umlauts);
    EXPECT_LE(cut.size(), 255u);
    std::size_t dash = cut.rfind('-');
    ASSERT_NE(dash, std::string::npos);
    // Of 255 bytes the dash and 16 hex digits take 17, leaving 238: "_" plus 118 and a half
    // characters. The half must go, so the count between "_" and the dash is even.
    EXPECT_EQ((dash - 1) % 2, 0u); // "_" then whole two-byte characters
}

TEST_F(DataDirectoriesTest, ChosenDataFolderIsUsedWhenItsBookmarkResolves) {
    fs::path chosen = home.scratch() / "external";
    fs::create_directories(chosen);
    std::string error;
    // The bookmark's place can't depend on the chosen folder, because the chosen folder is found
    // through it.
    fs::path bookmark = trovix::generalBookmarksDirectoryUrl();
    EXPECT_EQ(bookmark,
              trovix::dataRootDirectoryUrl() / "bookmarks_general" / "external_selected_data_folder_url.data");
    platform::writeFileAtomically(bookmark, *ula::makeFolderBookmark(chosen, error));

    EXPECT_EQ(trovix::dataDirectoryUrl(), chosen);
    EXPECT_EQ(trovix::rootFolderDataDirectoryUrl("/srv/docs"), chosen / "_srv_docs");
    EXPECT_TRUE(fs::exists(bookmark)); // stays below the default root
}

TEST_F(DataDirectoriesTest, UnresolvableChosenDataFolderFallsBackToDataRoot) {
    fs::path chosen = home.scratch() / "external";
    fs::create_directories(chosen);
    std::string error;
    platform::writeFileAtomically(trovix::generalBookmarksDirectoryUrl(), *ula::makeFolderBookmark(chosen, error));
    // Must follow the making of the bookmark, which needs an existing folder; from here on the
    // bookmark points to nothing.
    fs::remove(chosen);
    EXPECT_EQ(trovix::dataDirectoryUrl(), trovix::dataRootDirectoryUrl());
}

TEST_F(DataDirectoriesTest, OldDataRootInDocumentsIsMovedOnce) {
    fs::path old = platform::paths::documentsDir() / "trovixData";
    fs::create_directories(old / "_srv_docs");
    put(old / "_srv_docs" / "index", "index");

    ::testing::internal::CaptureStdout();
    // Merely asking for the data root sets off the move, so the output capture has to be running
    // already.
    fs::path root = trovix::dataRootDirectoryUrl();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                HasSubstr("Migrated data directory from sandbox Documents to Application Support"));
    EXPECT_EQ(get(root / "_srv_docs" / "index"), "index");
    EXPECT_FALSE(fs::exists(old));

    // Later in the same process nothing moves any more.
    fs::create_directories(old);
    // With the old folder back and the new one gone, the disk looks as it did before the move;
    // only the memory of having run holds a second one back.
    fs::remove_all(root);
    trovix::migrateDataDirectoryIfNeeded();
    EXPECT_TRUE(fs::exists(old));
    EXPECT_FALSE(fs::exists(root));
}

} // namespace

// The two spellings differ in bytes but are canonically equivalent. Without composing them first,
// one root would get two storage folders, depending on which spelling was passed in.
TEST_F(DataDirectoriesTest, NfdAndNfcSpellingsOfARootShareOneStorageFolder) {
    const fs::path nfc = "/home/anna/R\xC3\xA9sum\xC3\xA9s";   // é composed
    const fs::path nfd = "/home/anna/Re\xCC\x81sume\xCC\x81s";  // e + combining acute
    EXPECT_EQ(trovix::storageName(nfc), trovix::storageName(nfd));
    EXPECT_EQ(trovix::rootFolderDataDirectoryUrl(nfc), trovix::rootFolderDataDirectoryUrl(nfd));
}
