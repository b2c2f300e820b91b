/*
 * Saves folders as named bookmarks, resolves them and removes them, checking the results and the
 * messages on stdout. A bookmark is tied to the folder itself as well as to its path, so a
 * replaced folder no longer resolves.
 */
#include "UlaTools/SecurityBookmarks2.hpp"

#include "TestSupport/TempHome.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

TEST(SecurityBookmarks2Test, SavesResolvesAndRemovesByName) {
    testsupport::TempHome home;
    fs::path folder = home.scratch() / "Scans";
    fs::create_directories(folder);
    ula::SecurityBookmarks2 store;
    ASSERT_TRUE(store.saveBookmark(folder, "scans"));
    // The bookmark is stored under its plain name in the documents directory.
    EXPECT_TRUE(fs::exists(ula::documentsDirectory() / "scans"));

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(store.resolveBookmark("scans"), folder);
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("bookmarkData Url "));
    EXPECT_EQ(store.resolveBookmark("never-saved"), std::nullopt);
    EXPECT_FALSE(store.saveBookmark(home.scratch() / "missing", "missing"));

    store.removeBookmark("scans");
    EXPECT_EQ(store.resolveBookmark("scans"), std::nullopt);
    ::testing::internal::CaptureStdout();
    // The first removal took the stored bookmark away, so this one has nothing to delete and
    // reports that.
    store.removeBookmark("scans");
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("Delete failed e354656 "));
}

TEST(SecurityBookmarks2Test, StaleBookmarkIsNotReturned) {
    testsupport::TempHome home;
    fs::path folder = home.scratch() / "Scans";
    fs::create_directories(folder);
    ula::SecurityBookmarks2 store;
    ASSERT_TRUE(store.saveBookmark(folder, "scans"));
    // While the renamed folder exists, the new one cannot receive its inode number, so the path
    // matches but the folder does not.
    fs::rename(folder, home.scratch() / "Scans.old"); // keeps the old inode in use
    fs::create_directories(folder);
    EXPECT_EQ(store.resolveBookmark("scans"), std::nullopt);
    fs::remove_all(folder);
    EXPECT_EQ(store.resolveBookmark("scans"), std::nullopt);
}

} // namespace
