/*
 * Exercises the store that remembers which folders were chosen. A bookmark is a small JSON file
 * with the path, device and inode of a folder, named after the path. The tests save one, then
 * mostly build a second store, which has to rely on the files alone. A bookmark resolves only
 * while the same folder is still at its path; otherwise it is reported as unresolved, with flags
 * for a missing volume or a replaced folder. Building a store also converts bookmarks of the older
 * forms.
 */
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/FolderBookmark.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using trovix::SecurityBookmarks;

namespace {

class SecurityBookmarksTest : public ::testing::Test {
protected:
    testsupport::TempHome home;

    // Creates the folder as well, since saving a bookmark fails for one that does not exist.
    fs::path folder(const std::string& relative) {
        fs::path p = home.scratch() / relative;
        fs::create_directories(p);
        return p;
    }
    fs::path bookmarksV2() const { return trovix::dataRootDirectoryUrl() / "bookmarks_v2"; }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the file
    // could not be read, parsing the empty text throws and ends the test.
    static nlohmann::json readJson(const fs::path& file) {
        std::string text;
        EXPECT_TRUE(platform::readWholeFile(file, text)) << file;
        return nlohmann::json::parse(text);
    }
    // Writes a record by hand, without saveBookmark(), so that it can name a folder that does not
    // exist. Device and inode are then mere fillers.
    static void writeBookmark(const fs::path& file, const std::string& path, std::uint64_t device = 1,
                              std::uint64_t inode = 1) {
        fs::create_directories(file.parent_path());
        platform::writeFileAtomically(file,
                                      nlohmann::json{{"path", path}, {"device", device}, {"inode", inode}}.dump());
    }
    static std::uint64_t inodeOf(const fs::path& p) {
        // Zeroed first, so that a path stat cannot read gives 0 and not a stray number. stat
        // follows links, so for a link this is the inode of its target.
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_ino;
    }
};

TEST_F(SecurityBookmarksTest, SavedBookmarkIsJsonRecordUnderStorageNameAndResolves) {
    fs::path docs = folder("Docs");
    {
        // The block ends this store before the file is examined, so what the later store finds can
        // only come from disk.
        SecurityBookmarks store;
        ASSERT_TRUE(store.saveBookmark(docs));
    }
    fs::path file = bookmarksV2() / (trovix::storageName(docs) + ".data");
    ASSERT_TRUE(fs::exists(file));
    auto json = readJson(file);
    EXPECT_EQ(json["path"], docs.string());
    // The inode is what later tells the chosen folder from another one at the same path.
    EXPECT_EQ(json["inode"].get<std::uint64_t>(), inodeOf(docs));
    EXPECT_TRUE(json["device"].is_number_unsigned());

    SecurityBookmarks fresh;
    EXPECT_THAT(fresh.allBookmarkedUrls(), UnorderedElementsAre(docs));
    EXPECT_EQ(fresh.bookmarkedUrl(docs), docs);
    EXPECT_TRUE(fresh.unresolvedBookmarks(std::vector<std::string>{}).empty());
}

TEST_F(SecurityBookmarksTest, AFolderWrittenDecomposedIsRecordedAsOnDiskAndFoundByEitherSpelling) {
    // The same name in two byte sequences: a u followed by a combining diaeresis, and the single
    // letter.
    const std::string decomposed = "Mu\xcc\x88ller", composed = "M\xc3\xbcller";
    const fs::path onDisk = folder(decomposed);
    ASSERT_TRUE(SecurityBookmarks().saveBookmark(onDisk));
    const fs::path file = bookmarksV2() / (trovix::storageName(onDisk) + ".data");
    // The record keeps the spelling on disk, because a path in the other spelling may open nothing
    // on a file system that compares bytes.
    EXPECT_EQ(readJson(file)["path"], onDisk.string());

    SecurityBookmarks fresh;
    EXPECT_THAT(fresh.allBookmarkedUrls(), UnorderedElementsAre(onDisk));
    // The lookup accepts either spelling but answers with the path as it is on disk.
    EXPECT_EQ(fresh.bookmarkedUrl(home.scratch() / composed), onDisk);
    EXPECT_EQ(SecurityBookmarks::recordedIdentity(home.scratch() / composed)->inode, inodeOf(onDisk));
    EXPECT_TRUE(SecurityBookmarks::openChosenFolder(onDisk));
}

TEST_F(SecurityBookmarksTest, RootFolderAndPlainNames) {
    SecurityBookmarks store;
    // Slashes become underscores and a trailing slash is ignored, so "/" gives "_" and both
    // spellings of Documents give one file. These folders need not exist to have a file name.
    EXPECT_EQ(store.bookmarkFileUrl("/").filename(), "_.data");
    EXPECT_EQ(store.bookmarkFileUrl("/home/me/Documents").filename(), "_home_me_Documents.data");
    EXPECT_EQ(store.bookmarkFileUrl("/home/me/Documents/").filename(), "_home_me_Documents.data");
}

TEST_F(SecurityBookmarksTest, AReplacedFolderNoLongerResolvesUntilItIsChosenAgain) {
    // What takes the chosen folder's place once it was moved to "Docs.old".
    struct Case {
        const char* name;
        // Receives the path that has become free, the new place of the chosen folder and an
        // unrelated folder.
        std::function<void(const fs::path& chosen, const fs::path& moved, const fs::path& elsewhere)> takePlace;
    };
    const std::vector<Case> cases{
        {"another folder",
         [](const fs::path& chosen, const fs::path&, const fs::path&) { fs::create_directories(chosen); }},
        {"a link elsewhere", [](const fs::path& chosen, const fs::path&, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, chosen);
         }},
        {"a link to the moved folder", [](const fs::path& chosen, const fs::path& moved, const fs::path&) {
             // The hardest case: followed, this link leads to the very inode that was recorded. It
             // must be refused all the same, so comparing inodes through the link is not enough.
             fs::create_directory_symlink(moved, chosen);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its folders under a TempHome of its own, so that nothing left by one
        // case is in the way of the next.
        testsupport::TempHome fresh;
        const fs::path docs = fresh.scratch() / "Docs";
        const fs::path elsewhere = fresh.scratch() / "elsewhere";
        fs::create_directories(docs);
        fs::create_directories(elsewhere);
        ASSERT_TRUE(SecurityBookmarks().saveBookmark(docs));
        const fs::path file = bookmarksV2() / (trovix::storageName(docs) + ".data");
        const auto recorded = SecurityBookmarks::recordedIdentity(docs);
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->inode, inodeOf(docs));

        // Shows that the folder opens before it is moved, so the refusal below is due to the
        // replacement.
        EXPECT_TRUE(SecurityBookmarks::openChosenFolder(docs));

        fs::rename(docs, fresh.scratch() / "Docs.old");
        c.takePlace(docs, fresh.scratch() / "Docs.old", elsewhere);
        // Work below it opens nothing of what took its place.
        EXPECT_FALSE(SecurityBookmarks::openChosenFolder(docs));
        // Read before any other call, since later library calls may change errno.
        EXPECT_EQ(errno, EXDEV);

        ::testing::internal::CaptureStdout();
        // The capture covers construction, listing and the query for unresolved bookmarks, so the
        // test leaves open which of them writes the message.
        SecurityBookmarks store;
        EXPECT_TRUE(store.allBookmarkedUrls().empty());
        const auto unresolved = store.unresolvedBookmarks(std::vector<std::string>{});
        // The capture is ended before the next ASSERT, which would leave the test on failure with
        // output still redirected.
        EXPECT_THAT(::testing::internal::GetCapturedStdout(),
                    HasSubstr("Lesezeichen nicht aufloesbar: " + file.filename().string() + " the folder at " +
                              docs.string() + " is no longer the one that was chosen"));
        ASSERT_EQ(unresolved.size(), 1u);
        EXPECT_EQ(unresolved[0].path, docs.string());
        EXPECT_EQ(unresolved[0].bookmarkDataUrl, file);
        // Something is still at the path, so this flag is what sets the case apart from a folder
        // that has vanished.
        EXPECT_TRUE(unresolved[0].replaced);
        // The record still names the folder that was chosen, not what is there now.
        EXPECT_EQ(SecurityBookmarks::recordedIdentity(docs), recorded);
        EXPECT_EQ(readJson(file)["inode"].get<std::uint64_t>(), recorded->inode);
    }

    // Choosing the folder again records it anew.
    const fs::path docs = folder("Docs");
    SecurityBookmarks().saveBookmark(docs);
    fs::rename(docs, home.scratch() / "Docs.old");
    fs::create_directories(docs);
    // Confirms that the new folder is not accepted by itself, so the success below comes from
    // saving again.
    ASSERT_TRUE(SecurityBookmarks().allBookmarkedUrls().empty());
    ASSERT_TRUE(SecurityBookmarks().saveBookmark(docs));
    EXPECT_THAT(SecurityBookmarks().allBookmarkedUrls(), UnorderedElementsAre(docs));
    EXPECT_EQ(SecurityBookmarks::recordedIdentity(docs)->inode, inodeOf(docs));
    // Records are found by path. The moved folder has the inode that was first chosen, but no
    // bookmark names its new path.
    EXPECT_EQ(SecurityBookmarks::recordedIdentity(home.scratch() / "Docs.old"), std::nullopt);
    EXPECT_TRUE(SecurityBookmarks::openChosenFolder(docs));
}

TEST_F(SecurityBookmarksTest, TheChosenFolderUnderANewDeviceNumberStillResolves) {
    // A remount (network, FUSE, overlay and btrfs file systems; a drive that
    // comes back under another device name) gives the same folder, with the
    // same inode, another device number.
    const fs::path docs = folder("Docs");
    ASSERT_TRUE(SecurityBookmarks().saveBookmark(docs));
    const fs::path file = bookmarksV2() / (trovix::storageName(docs) + ".data");
    auto json = readJson(file);
    // Any other number will do; path and inode stay as they were saved, and these must be enough
    // to recognise the folder.
    json["device"] = json["device"].get<std::uint64_t>() + 1;
    platform::writeFileAtomically(file, json.dump());

    SecurityBookmarks store;
    EXPECT_THAT(store.allBookmarkedUrls(), UnorderedElementsAre(docs));
    EXPECT_TRUE(store.unresolvedBookmarks(std::vector<std::string>{}).empty());
    // The recorded identity goes first and the current one second. They differ in the device
    // number only.
    EXPECT_TRUE(ula::isRecordedFolder(*SecurityBookmarks::recordedIdentity(docs), *ula::folderIdentity(docs)));
}

TEST_F(SecurityBookmarksTest, BookmarkOfVanishedFolderIsUnresolvable) {
    fs::path gone = folder("Gone");
    fs::path kept = folder("Kept");
    SecurityBookmarks().saveBookmark(gone);
    SecurityBookmarks().saveBookmark(kept);
    // Removes the folder itself, which is empty; its bookmark file stays behind and is what the
    // test is about.
    fs::remove(gone);
    // Bookmarks recorded for removable volumes, and one file that is no bookmark.
    writeBookmark(bookmarksV2() / "vol.data", "/media/trovix-test-no-such-volume/Scans");
    // Its volume is passed below as mounted, so only the folder is missing, unlike the /media
    // record whose volume is missing too.
    writeBookmark(bookmarksV2() / "mnt.data", "/mnt/trovix-test-volume/Archive");
    platform::writeFileAtomically(bookmarksV2() / "junk.data", "not json");

    SecurityBookmarks store;
    EXPECT_THAT(store.allBookmarkedUrls(), UnorderedElementsAre(kept));
    EXPECT_EQ(store.bookmarkedUrl(gone), std::nullopt);

    ::testing::internal::CaptureStdout();
    // The argument lists the mount points to assume, so the result does not depend on what is
    // mounted on the machine.
    auto unresolved = store.unresolvedBookmarks(std::vector<std::string>{"/mnt/trovix-test-volume"});
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Lesezeichen ohne lesbaren Pfad: junk.data"));

    // The unreadable junk.data is reported on standard output only and is not counted. The
    // expected order needs a scratch directory that sorts after /mnt, as one below /tmp does.
    ASSERT_EQ(unresolved.size(), 3u); // sorted by path, whatever the listing order
    EXPECT_EQ(unresolved[0].path, "/media/trovix-test-no-such-volume/Scans");
    EXPECT_TRUE(unresolved[0].volumeMissing);
    EXPECT_EQ(unresolved[1].path, "/mnt/trovix-test-volume/Archive");
    EXPECT_FALSE(unresolved[1].volumeMissing);
    EXPECT_EQ(unresolved[2].path, gone.string());
    EXPECT_FALSE(unresolved[2].volumeMissing);
    EXPECT_EQ(unresolved[2].bookmarkDataUrl, bookmarksV2() / (trovix::storageName(gone) + ".data"));
    // A folder that is simply gone has not been replaced by another.
    EXPECT_FALSE(unresolved[2].replaced);
}

TEST_F(SecurityBookmarksTest, MissingVolumeRule) {
    struct Case {
        const char* path;
        std::vector<std::string> mounted;
        bool missing;
    };
    // Only paths below a place for removable volumes can be on a missing one, so /home, /media
    // itself and /mediathek are not. A mount point must match whole path components:
    // "/media/anna/Back" does not cover "/media/anna/Backup".
    const Case cases[] = {
        {"/media/anna/Backup/Scans", {}, true},
        {"/media/anna/Backup/Scans", {"/media/anna/Backup"}, false},
        {"/media/anna/Backup/Scans", {"/media/anna/Back"}, true},
        {"/run/media/anna/Stick/x", {"/run/media/anna/Stick"}, false},
        {"/run/media/anna/Stick/x", {"/media/anna/Stick"}, true},
        {"/mnt/data", {}, true},
        {"/home/anna/Scans", {}, false},
        {"/media", {}, false},
        {"/mediathek/x", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(SecurityBookmarks::isOnMissingVolume(c.path, c.mounted), c.missing) << c.path;
}

TEST_F(SecurityBookmarksTest, LegacyStoreAndOlderNamesAreConverted) {
    fs::path a = folder("A");
    fs::path b = folder("B");
    fs::path legacy = trovix::dataRootDirectoryUrl() / "bookmarks";
    std::string error;
    fs::create_directories(legacy);
    // The old file name is arbitrary, because the new one is derived from the folder named inside
    // the record.
    platform::writeFileAtomically(legacy / "whatever", *ula::makeFolderBookmark(a, error));
    writeBookmark(legacy / "broken", (home.scratch() / "NoSuchFolder").string());
    // No store has been built yet, so the test creates the directory before it places a file
    // there.
    fs::create_directories(bookmarksV2());
    platform::writeFileAtomically(bookmarksV2() / "bookmark__old_B", *ula::makeFolderBookmark(b, error));

    // Construction does the conversion; no further call is needed. Records that resolve are
    // written under their new names and the old files are removed.
    SecurityBookmarks store;
    EXPECT_TRUE(fs::exists(bookmarksV2() / (trovix::storageName(a) + ".data")));
    EXPECT_TRUE(fs::exists(bookmarksV2() / (trovix::storageName(b) + ".data")));
    EXPECT_FALSE(fs::exists(legacy / "whatever"));
    EXPECT_FALSE(fs::exists(bookmarksV2() / "bookmark__old_B"));
    EXPECT_TRUE(fs::exists(legacy / "broken")); // tried again at the next construction
    EXPECT_THAT(store.allBookmarkedUrls(), UnorderedElementsAre(a, b));
    for (const auto& file : store.bookmarkFiles())
        EXPECT_EQ(file.filename().string().find("bookmark__"), std::string::npos);

    // A second construction must be harmless: converted bookmarks stay as they are, and the one
    // without a folder is kept in case the folder comes back.
    SecurityBookmarks again;
    EXPECT_TRUE(fs::exists(legacy / "broken"));
    EXPECT_THAT(again.allBookmarkedUrls(), UnorderedElementsAre(a, b));
}

TEST_F(SecurityBookmarksTest, FolderWhoseNameLooksOlderKeepsItsBookmark) {
    // The storage name is built from the whole path, so it contains the older prefix after the
    // names of the parent folders. Finding that prefix somewhere in a name is therefore no proof
    // of an older file.
    fs::path odd = folder("bookmark__odd");
    ASSERT_TRUE(SecurityBookmarks().saveBookmark(odd));
    SecurityBookmarks store; // the conversion must neither delete nor hide it
    EXPECT_THAT(store.allBookmarkedUrls(), UnorderedElementsAre(odd));
    EXPECT_TRUE(fs::exists(store.bookmarkFileUrl(odd)));
}

TEST_F(SecurityBookmarksTest, CollidingStorageNamesKeepBothBookmarks) {
    fs::path nested = folder("x/a/b");
    fs::path flat = folder("x/a_b");
    // Makes sure the premise holds: a slash and an underscore both end up as an underscore, so
    // x/a/b and x/a_b want the same file.
    ASSERT_EQ(trovix::storageName(nested), trovix::storageName(flat));

    SecurityBookmarks store;
    ASSERT_TRUE(store.saveBookmark(nested));
    ASSERT_TRUE(store.saveBookmark(flat));
    EXPECT_NE(store.bookmarkFileUrl(nested), store.bookmarkFileUrl(flat));
    // The folder saved first keeps the plain name and the second has to take another, so neither
    // overwrites the other.
    EXPECT_EQ(store.bookmarkFileUrl(nested).filename(), trovix::storageName(nested) + ".data");

    SecurityBookmarks fresh;
    EXPECT_THAT(fresh.allBookmarkedUrls(), UnorderedElementsAre(nested, flat));

    fresh.removeBookmark(flat);
    SecurityBookmarks after;
    // Removing one of two colliding folders must delete its own file only, not the one that bears
    // the plain name.
    EXPECT_THAT(after.allBookmarkedUrls(), UnorderedElementsAre(nested));
    // Saving again in the other order keeps the first file with its owner.
    ASSERT_TRUE(after.saveBookmark(flat));
    EXPECT_EQ(readJson(after.bookmarkFileUrl(nested))["path"], nested.string());
}

TEST_F(SecurityBookmarksTest, RemovingMissingBookmarkStillDropsCacheEntry) {
    fs::path docs = folder("Docs");
    SecurityBookmarks store;
    store.saveBookmark(docs);
    ASSERT_EQ(store.bookmarkedUrl(docs), docs);
    // Noted before the file is deleted, because the message and the cache entry are both checked
    // against it.
    fs::path file = store.bookmarkFileUrl(docs);
    // Deletes the file behind the store's back, while the resolved folder is still in the store's
    // cache.
    fs::remove(file);

    ::testing::internal::CaptureStdout();
    store.removeBookmark(docs);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Delete failed e354656 " + file.string()));
    // The cache is keyed by bookmark file. An entry left here would let the store go on answering
    // for a folder whose bookmark was removed.
    EXPECT_FALSE(store.resolvedUrlsCache.contains(file));
    EXPECT_EQ(store.bookmarkedUrl(docs), std::nullopt);
}

TEST_F(SecurityBookmarksTest, SavingFailsForMissingFolderAndOversizedFilesAreNoBookmarks) {
    SecurityBookmarks store;
    EXPECT_FALSE(store.saveBookmark(home.scratch() / "missing"));
    // Ten bytes above the limit, so the file is too large to be a bookmark.
    platform::writeFileAtomically(bookmarksV2() / "big.data", std::string(ula::maxFolderBookmarkBytes + 10, ' '));
    EXPECT_EQ(store.resolveBookmark(bookmarksV2() / "big.data"), std::nullopt);
    EXPECT_TRUE(store.allBookmarkedUrls().empty());
}

} // namespace
