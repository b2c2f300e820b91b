/*
 * Checks that a path is judged by the place the file system leads it to, with links and dot-dot
 * steps followed. The first test puts a table of paths to isWithin over one folder tree. The other
 * two record a root with rootAtItsPath and hand it to placeInOpenedRoots, which gives back an open
 * descriptor of the root and the names below it. The last repeats the placing while the root's
 * path is being swapped with a link, so the result must hold at whatever moment a swap falls.
 */
#include "Platform/PathContainment.hpp"

#include "TestSupport/FolderSwap.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(PathContainmentTest, judgesTheFileTheSystemWouldReachNotTheText) {
    testsupport::TempHome home;
    const fs::path base = home.scratch();
    const fs::path root = base / "root";
    const fs::path outside = base / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    // A sibling whose name begins with the root's: comparing the bare strings would take
    // base/rootx/file for a path inside base/root.
    fs::create_directories(base / "rootx");
    std::ofstream(root / "sub" / "file.txt") << "x";
    fs::create_directory_symlink(outside, root / "link-out");
    fs::create_directory_symlink(root / "sub", root / "link-in");
    // The target is not created. A file written through this link would still land in outside, so
    // the missing target must not make the link count as a plain new name in the root.
    fs::create_symlink(outside / "not-yet", root / "dangling");

    struct Case {
        fs::path path;
        bool within;
    };
    // Missing folders take part in dot-dot steps too: root/new-folder/../../outside/x goes back to
    // root, then to base, and ends in outside.
    const std::vector<Case> cases{
        {root, true},
        {root / "sub" / "file.txt", true},
        {root / "sub" / ".." / "sub" / "file.txt", true},
        {root / "new-folder" / "new-file.pdf", true},
        {root / "link-in" / "file.txt", true},
        {root / ".." / "outside", false},
        {root / ".." / "etc", false},
        {root / "link-out" / "secret.txt", false},
        {root / "dangling", false},
        {root / "new-folder" / ".." / ".." / "outside" / "x", false},
        {base / "rootx" / "file", false},
        {outside, false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::isWithin(c.path, root), c.within) << c.path;

    // The part that exists is resolved through the link, and the missing last name is appended to
    // the result.
    EXPECT_EQ(platform::resolvedPath(root / "link-in" / "new.txt"), fs::canonical(root / "sub") / "new.txt");
    EXPECT_TRUE(platform::isWithin(root / "sub", root / "")) << "a trailing separator on the folder";
}

TEST(PathContainmentTest, aPathIsPlacedInTheRootAsItWasOpenedNotWhereItsPathLeads) {
    testsupport::TempHome home;
    const fs::path base = home.scratch();
    const fs::path chosen = base / "chosen";
    const fs::path outside = base / "outside";
    fs::create_directories(chosen / "sub");
    fs::create_directories(outside / "sub");
    fs::create_directory_symlink(chosen / "sub", chosen / "inner");
    fs::create_directory_symlink(outside, base / "linked");
    // Recorded while chosen is a real folder. The same roots are used again at the end, when that
    // path has become a link.
    const std::vector<platform::AllowedRoot> roots{platform::rootAtItsPath(chosen)};

    struct Case {
        fs::path path;
        std::optional<std::vector<std::string>> names; ///< nothing: no root holds it
    };
    // An empty list stands for the root itself. Names are those of the resolved path, so
    // inner/new.txt is expected as sub, new.txt.
    const std::vector<Case> cases{
        {chosen, std::vector<std::string>{}},
        {chosen / "sub" / "new.txt", std::vector<std::string>{"sub", "new.txt"}},
        {chosen / "inner" / "new.txt", std::vector<std::string>{"sub", "new.txt"}},
        {chosen / ".." / "outside" / "sub", std::nullopt},
        {base / "linked" / "sub", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto place = platform::placeInOpenedRoots(c.path, roots);
        ASSERT_EQ(place.has_value(), c.names.has_value()) << c.path;
        if (!place) continue;
        EXPECT_EQ(place->names, *c.names) << c.path;
        // The root's path comes back as it was chosen, while the descriptor is compared with the
        // canonical path, which differs if the scratch folder lies behind a link.
        EXPECT_EQ(place->rootPath, chosen);
        EXPECT_EQ(platform::realPathOf(place->root.get()), fs::canonical(chosen));
    }

    // A link at the root's own path: its path leads out, and the root opened
    // as itself is no folder; nothing is placed in it.
    fs::rename(chosen, base / "chosen.moved");
    fs::create_directory_symlink(outside, chosen);
    EXPECT_FALSE(platform::placeInOpenedRoots(chosen / "sub" / "new.txt", roots));
}

TEST(PathContainmentTest, whileALinkIsSwappedWithTheRootOnlyTheRootIsReached) {
    testsupport::TempHome home;
    const fs::path chosen = home.scratch() / "chosen";
    const fs::path outside = home.scratch() / "outside";
    fs::create_directories(chosen);
    fs::create_directories(outside);
    struct stat folder {};
    // The inode is noted before the swapping starts; afterwards the path may name either folder
    // and can't tell them apart.
    ASSERT_EQ(::stat(chosen.c_str(), &folder), 0);
    fs::create_directory_symlink(outside, home.scratch() / "alias");
    const std::vector<platform::AllowedRoot> roots{platform::rootAtItsPath(chosen)};

    testsupport::FolderSwap swap(chosen, home.scratch() / "alias");
    // Without this wait the loop could be over before the first swap.
    testsupport::waitUntil([&] { return swap.swaps() > 0; });
    for (int i = 0; i < 3000; ++i) {
        const auto place = platform::placeInOpenedRoots(chosen / "new.txt", roots);
        // Finding no place is a correct answer while the path is a link. What must not happen is a
        // descriptor of another folder.
        if (!place) continue;
        struct stat reached {};
        ASSERT_EQ(::fstat(place->root.get(), &reached), 0);
        ASSERT_EQ(reached.st_ino, folder.st_ino) << "after " << swap.swaps() << " swaps";
    }
}
