/*
 * Exercises the settings store on real files: typed reads with the caller's default, batches,
 * listeners and trouble with the file. Several tests write through one SettingsStore and open a
 * second on the same path, so that the file is judged and not the first object's memory. Two kinds
 * of trouble are kept apart. Content that is no settings object is set aside and reported to
 * observers, and the store goes on empty. A file that can't be read or moved stays in place, and a
 * write that would change a value throws SettingsError.
 */
#include "Platform/SettingsStore.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/KilledWrite.hpp"
#include "TestSupport/NotAStoreFile.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Gives each test its own temporary home, so the standard store and the settings path start
// without a file from an earlier test.
class SettingsStoreTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
};

TEST_F(SettingsStoreTest, UnwrittenKeysReadAsTheReadersDefault) {
    auto& store = platform::SettingsStore::standard();
    EXPECT_TRUE(store.boolValue("showOcrRectsKey", true));
    EXPECT_EQ(store.intValue("apiServerPortKey", 44477), 44477);
    EXPECT_EQ(store.stringValue("sortOrderKey", "new2Old"), "new2Old");
    // Reading with a default must not store that default, or a default changed later would not
    // reach users who never chose a value.
    EXPECT_FALSE(fs::exists(platform::paths::settingsFile()));
}

TEST_F(SettingsStoreTest, ValuesKeepTheirTypeAcrossARestart) {
    {
        auto& store = platform::SettingsStore::standard();
        store.set("slowHardDrive", true);
        store.set("apiServerPortKey", 44478);
        store.set("listFontSizeKey", 14.5);
        store.set("searchFolderUrlStringsKey", nlohmann::json::array({"/a", "/b"}));
    }
    platform::SettingsStore reopened(platform::paths::settingsFile());
    // Asked of the raw JSON value, since boolValue could hide a boolean that was written as a
    // number or text.
    EXPECT_TRUE(reopened.value("slowHardDrive")->is_boolean());
    EXPECT_EQ(reopened.intValue("apiServerPortKey", 0), 44478);
    EXPECT_DOUBLE_EQ(reopened.doubleValue("listFontSizeKey", 0), 14.5);
    EXPECT_EQ(reopened.stringList("searchFolderUrlStringsKey"), (std::vector<std::string>{"/a", "/b"}));
    // The keys come back in alphabetical order, not in the order they were set.
    EXPECT_EQ(reopened.keys(), (std::vector<std::string>{"apiServerPortKey", "listFontSizeKey",
                                                         "searchFolderUrlStringsKey", "slowHardDrive"}));

    struct stat st {};
    ASSERT_EQ(::stat(platform::paths::settingsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsStoreTest, AnEditWhileStoppedIsReadAtTheNextStart) {
    fs::create_directories(platform::paths::configDir());
    // The number is written as text here, as a hand edit might leave it; doubleValue must still
    // read "30" as 30.
    std::ofstream(platform::paths::settingsFile()) << R"({"apiServerEnabledKey": true, "numberOfRecentScanItems": "30"})";
    platform::SettingsStore store(platform::paths::settingsFile());
    EXPECT_TRUE(store.boolValue("apiServerEnabledKey", false));
    EXPECT_DOUBLE_EQ(store.doubleValue("numberOfRecentScanItems", 25.0), 30.0);
}

TEST_F(SettingsStoreTest, EveryDamagedFileIsKeptAndReportedAndTheStoreStartsEmpty) {
    const auto file = platform::paths::settingsFile();
    fs::create_directories(file.parent_path());
    std::mutex mutex;
    std::vector<platform::SetAsideFile> reported; // guarded by mutex
    const auto observer = platform::observeSetAsideFiles([&](const platform::SetAsideFile& aside) {
        std::lock_guard lock(mutex);
        // Reports can concern other files as well, so this test counts those about its own.
        if (aside.file == file) reported.push_back(aside);
    });
    const std::vector<std::string> damaged = {"{not json", "[1, 2]"};
    for (const auto& bytes : damaged) {
        // In the second round this replaces the valid file that the first round's set wrote, so
        // the store meets damage again at the same path.
        std::ofstream(file, std::ios::trunc) << bytes;
        platform::SettingsStore store(file);
        EXPECT_FALSE(store.hasValue("anything"));
        // A write after the damage must succeed and must leave the kept copy alone.
        store.set("k", 1);
    }
    platform::stopObservingSetAsideFiles(observer);

    // The second damage does not replace the first kept copy.
    const auto kept = testsupport::damagedCopies(file);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(testsupport::fileBytes(kept[0]), damaged[0]);
    EXPECT_EQ(testsupport::fileBytes(kept[1]), damaged[1]);
    std::lock_guard lock(mutex);
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].keptAs, kept[0]);
    EXPECT_EQ(reported[1].keptAs, kept[1]);
    // A later observer hears of both too.
    std::vector<fs::path> replayed;
    // The observer is removed as soon as it is registered, so whatever it hears must be replayed
    // during the registration itself.
    platform::stopObservingSetAsideFiles(platform::observeSetAsideFiles([&](const platform::SetAsideFile& aside) {
        if (aside.file == file) replayed.push_back(aside.keptAs);
    }));
    EXPECT_EQ(replayed, kept);
}

TEST_F(SettingsStoreTest, AFailedWriteKeepsThePreviousValue) {
    auto folder = home.scratch() / "config";
    fs::create_directories(folder);
    platform::SettingsStore store(folder / "defaults.json");
    // Written while the folder is still good, to have a previous value that the failed write could
    // lose.
    store.set("k", 1);
    // Replace the folder by a plain file: every later write must fail, even as root.
    fs::remove_all(folder);
    std::ofstream(folder) << "x";
    EXPECT_THROW(store.set("k", 2), platform::SettingsError);
    // The failed set must not leave 2 in memory: the store would then answer with a value that is
    // in no file.
    EXPECT_EQ(store.intValue("k", 0), 1);
}

TEST_F(SettingsStoreTest, OpeningTheStoreRemovesWhatAKilledWriteLeftAndReadsTheLastWrittenFile) {
    const auto file = platform::paths::settingsFile();
    platform::SettingsStore(file).set("k", 1);
    // A leftover holding the newer value 2. It was never renamed over the real file, so the store
    // must delete it and still read 1.
    const auto left = testsupport::leftoverOfAKilledWrite(file, R"({"k": 2})");
    platform::SettingsStore reopened(file);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_EQ(reopened.intValue("k", 0), 1);
}

TEST_F(SettingsStoreTest, ListenersHearChangesOfTheirKeyOnly) {
    platform::SettingsStore store(home.scratch() / "defaults.json");
    std::vector<std::string> heard;
    auto id = store.addListener("a", [&](const std::string& key) { heard.push_back(key); });
    store.set("a", 1);
    store.set("b", 1);
    store.set("a", 1);  // unchanged: no notification
    // Removing a key is a change as well: the two entries expected in heard are the first set and
    // this removal. The set of 3 comes after the listener is gone.
    store.remove("a");
    store.removeListener(id);
    store.set("a", 3);
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "a"}));
}

// A batch of changes is one write of the file (one new file renamed over
// it): its keys change together, each changed key's listeners hear of it
// once, and a batch that changes nothing writes nothing.
TEST_F(SettingsStoreTest, ABatchOfChangesIsOneWriteOfTheFile) {
    const auto file = home.scratch() / "defaults.json";
    platform::SettingsStore store(file);
    // Both keys are set before the listeners are added, so heard records the batch alone.
    store.set("gone", true);
    store.set("same", 1);
    std::vector<std::string> heard;
    for (const char* key : {"a", "b", "gone", "same"})
        store.addListener(key, [&](const std::string& changed) { heard.push_back(changed); });
    // Tells whether the file was written: a write renames a new file over the old one, and as both
    // exist until then, their inode numbers differ. A plain rewrite in place would keep the
    // number.
    const auto inode = [&] {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const auto before = inode();
    // A null value removes its key. Three of the four entries change something; same already holds
    // 1, so its listener stays silent.
    store.setValues({{"a", 1}, {"b", "zwei"}, {"gone", nullptr}, {"same", 1}});
    EXPECT_NE(inode(), before) << "written";
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "gone"}));
    const platform::SettingsStore reopened(file);
    EXPECT_EQ(reopened.intValue("a", 0), 1);
    EXPECT_EQ(reopened.stringValue("b", ""), "zwei");
    EXPECT_FALSE(reopened.hasValue("gone"));

    const auto written = inode();
    // a already holds 1 and gone is already absent, so this batch has nothing to write.
    store.setValues({{"a", 1}, {"gone", nullptr}});
    EXPECT_EQ(inode(), written) << "nothing changed, nothing written";
    EXPECT_EQ(heard.size(), 3u);
}

TEST_F(SettingsStoreTest, TheStandardStoreFollowsTheConfigLocation) {
    platform::SettingsStore::standard().set("k", "first home");
    // The second home moves the config location while the first still exists. standard() must then
    // answer for the new place and not from values it loaded for the old one.
    testsupport::TempHome other;
    EXPECT_FALSE(platform::SettingsStore::standard().hasValue("k"));
}

TEST_F(SettingsStoreTest, WhatIsNoSettingsFileIsSetAsideAndTheStoreStartsOnDefaults) {
    for (const auto& notAFile : testsupport::notAStoreFiles()) {
        SCOPED_TRACE(notAFile.what);
        // Nested inside the fixture's home: each case gets its own settings path, so one case's
        // kept copy is not counted in the next.
        testsupport::TempHome caseHome;
        const auto file = platform::paths::settingsFile();
        notAFile.make(file);
        std::vector<fs::path> reported;
        const auto observer = platform::observeSetAsideFiles([&](const platform::SetAsideFile& aside) {
            if (aside.file == file) reported.push_back(aside.keptAs);
        });
        {
            platform::SettingsStore store(file);
            EXPECT_FALSE(store.hasValue("k"));
            // Once the file is set aside, the store counts as readable and empty, which is why the
            // set below may write.
            EXPECT_FALSE(store.unreadableReason());
            store.set("c", 3);
        }
        platform::stopObservingSetAsideFiles(observer);
        const auto kept = testsupport::damagedCopies(file);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(notAFile.isKeptAs(kept[0]));
        EXPECT_EQ(reported, kept);
        platform::SettingsStore reopened(file);
        // The new file holds just what was set after the damage; nothing of the old content is
        // carried over.
        EXPECT_EQ(reopened.keys(), std::vector<std::string>{"c"});
    }
}

TEST_F(SettingsStoreTest, AWriteThatChangesNothingNeverFailsThoughTheFileCantBeRead) {
    // A plain file where the settings folder should be: nothing below it can
    // be read, set aside or written, even as root.
    const auto folder = home.scratch() / "config";
    std::ofstream(folder) << "x";
    platform::SettingsStore store(folder / "defaults.json");
    // The store opens without throwing and keeps the reason; the test relies on this state, so it
    // stops here if there is none.
    ASSERT_TRUE(store.unreadableReason());
    EXPECT_FALSE(store.hasValue("k"));
    EXPECT_NO_THROW(store.remove("k"));
    // Setting null means removing, and the key is absent, so like the remove above it needs no
    // write and can't fail.
    EXPECT_NO_THROW(store.set("k", nullptr));
    EXPECT_THROW(store.set("k", 1), platform::SettingsError);
    // The value whose write failed must not show up in memory either.
    EXPECT_FALSE(store.hasValue("k"));
    EXPECT_EQ(testsupport::fileBytes(folder), "x");
}

TEST_F(SettingsStoreTest, AFileThatCantBeReadIsNeverWrittenOver) {
    const auto folder = home.scratch() / "config";
    const auto file = folder / "defaults.json";
    // One case can't read the file; the other can read it but can't move it away. damaged chooses
    // what must be left at the end: a kept copy, or the old values beside the new one.
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
        fs::perms fileMode, folderMode;
    };
    // In the second case the folder lacks write permission, which a rename inside it needs, so the
    // damaged file can be read but not set aside.
    const Case cases[] = {
        {"an unreadable file", R"({"a": 1, "b": 2})", false, fs::perms::none, fs::perms::owner_all},
        {"a damaged file that can't be set aside", "{not json", true, fs::perms(0600),
         fs::perms::owner_read | fs::perms::owner_exec},
    };
    for (const auto& c : cases) {
        fs::create_directories(folder);
        std::ofstream(file, std::ios::trunc) << c.bytes;
        fs::permissions(file, c.fileMode);
        fs::permissions(folder, c.folderMode);
        // Root would pass over these modes, and the writes expected to fail would succeed.
        testsupport::runUnprivileged([&] {
            platform::SettingsStore store(file);
            // The default 7 is expected even where the file holds a = 1, because the store could
            // not read it.
            EXPECT_EQ(store.intValue("a", 7), 7) << c.what;
            EXPECT_THROW(store.set("c", 3), platform::SettingsError) << c.what;
            // Once the file can be read again, the next write keeps what it holds.
            fs::permissions(folder, fs::perms::owner_all);
            fs::permissions(file, fs::perms(0600));
            // The same store object tries again: it must take in the file as it is now before
            // writing, or a and b would be lost.
            store.set("c", 3);
            EXPECT_EQ(store.intValue("c", 0), 3) << c.what;
        });
        fs::permissions(folder, fs::perms::owner_all);
        fs::permissions(file, fs::perms(0600));
        platform::SettingsStore reopened(file);
        EXPECT_EQ(reopened.intValue("c", 0), 3) << c.what;
        if (c.damaged) {
            const auto kept = testsupport::damagedCopies(file);
            ASSERT_EQ(kept.size(), 1u) << c.what;
            EXPECT_EQ(testsupport::fileBytes(kept.front()), c.bytes) << c.what;
        } else {
            // The unreadable file was intact, so its values must stand beside c in the file
            // written after it became readable.
            EXPECT_EQ(reopened.intValue("a", 0), 1) << c.what;
            EXPECT_EQ(reopened.intValue("b", 0), 2) << c.what;
        }
        // Clears the file and any kept copy, so the next case starts from an empty folder and
        // finds a single copy.
        fs::remove_all(folder);
    }
}
