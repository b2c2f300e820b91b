/*
 * Runs the purge of marked data folders on a real directory tree in a temporary home, first with a
 * stop already requested and then without one, and checks what is left on disk.
 */
#include "Trovix/state/DataFolderPurge.hpp"

#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

TEST(DataFolderPurgeTest, RemovesOnlyTheMarkedFoldersWholeAndStopsWhenAsked) {
    testsupport::TempHome home;
    const fs::path data = home.scratch() / "trovixData";
    // The marker is a prefix of the folder's own name, so the unmarked sibling below differs from
    // it in name alone.
    const fs::path marked = data / (std::string(trovix::state::deletionMarkerPrefix) + "_home_anna_Alt");
    fs::create_directories(marked / "shard_1");
    std::ofstream(marked / "shard_1" / "db.sqlite") << "x";
    const fs::path outside = home.scratch() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "keep";
    fs::create_directory_symlink(outside, marked / "link"); // removed as a link, never followed
    fs::create_directories(data / "_home_anna_Docs");

    std::stop_source stopped;
    stopped.request_stop();
    trovix::state::purgeDeletedDataFolders(data, stopped.get_token());
    EXPECT_TRUE(fs::exists(marked));

    trovix::state::purgeDeletedDataFolders(data);
    EXPECT_FALSE(fs::exists(marked));
    EXPECT_TRUE(fs::exists(data / "_home_anna_Docs"));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    // A data folder that does not exist must be accepted quietly; an exception here would fail the
    // test.
    trovix::state::purgeDeletedDataFolders(home.scratch() / "missing");
}
