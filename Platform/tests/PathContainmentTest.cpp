#include "Platform/PathContainment.hpp"

#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

TEST(PathContainmentTest, judgesTheFileTheSystemWouldReachNotTheText) {
    testsupport::TempHome home;
    const fs::path base = home.scratch();
    const fs::path root = base / "root";
    const fs::path outside = base / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    fs::create_directories(base / "rootx");
    std::ofstream(root / "sub" / "file.txt") << "x";
    fs::create_directory_symlink(outside, root / "link-out");
    fs::create_directory_symlink(root / "sub", root / "link-in");
    fs::create_symlink(outside / "not-yet", root / "dangling");

    struct Case {
        fs::path path;
        bool within;
    };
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

    EXPECT_EQ(platform::resolvedPath(root / "link-in" / "new.txt"), fs::canonical(root / "sub") / "new.txt");
    EXPECT_TRUE(platform::isWithin(root / "sub", root / "")) << "a trailing separator on the folder";
}
