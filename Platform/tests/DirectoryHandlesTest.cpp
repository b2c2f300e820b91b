/*
 * Builds a small tree with links that stay inside it and links that lead out, opens paths in it,
 * and compares the bytes read or the errno. openBeneath starts from an open directory and refuses
 * links on the way, while openInside takes a full path and judges the place it reaches. The
 * remaining tests cover opening a folder that may be a link, and reaching an open file through its
 * descriptor after its name has changed.
 */
#include "Platform/DirectoryHandles.hpp"

#include "Platform/PathContainment.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class DirectoryHandlesTest : public ::testing::Test {
protected:
    // The file inside holds "inside" and the one outside "outside", so the bytes alone show which
    // was reached. The links come in pairs, one leading out and one staying in, both for folders
    // and for files.
    DirectoryHandlesTest() {
        fs::create_directories(root / "sub" / "deeper");
        fs::create_directories(outside);
        std::ofstream(root / "sub" / "file.txt") << "inside";
        std::ofstream(outside / "secret.txt") << "outside";
        fs::create_directory_symlink(outside, root / "away");
        fs::create_directory_symlink(root / "sub", root / "alias");
        fs::create_symlink(outside / "secret.txt", root / "sub" / "swapped.txt");
        fs::create_symlink(root / "sub" / "file.txt", root / "sub" / "inner.txt");
    }

    /// The bytes of an open file, or the errno of the open that failed.
    static std::string outcome(const platform::UniqueFd& file, int error) {
        if (!file) return "errno " + std::to_string(error);
        std::string bytes;
        if (!platform::readWhole(file.get(), bytes)) return "unreadable";
        return bytes;
    }

    // The two paths are initialised from home, so it must be declared before them.
    testsupport::TempHome home;
    fs::path root = home.scratch() / "root";
    fs::path outside = home.scratch() / "outside";
};

TEST_F(DirectoryHandlesTest, openBeneathWalksNamesAndNeverALink) {
    const auto top = platform::openDirectory(root);
    ASSERT_TRUE(top);
    struct Case {
        fs::path relative;
        std::string outcome;
    };
    // The errno shows which rule stopped the path: ELOOP for a link as the last name, ENOTDIR for
    // a link used as a folder, and EXDEV for dot names, an absolute path or an empty one. A
    // doubled slash is accepted.
    const std::vector<Case> cases{
        {"sub/file.txt", "inside"},
        {"sub//file.txt", "inside"},
        {"sub/swapped.txt", "errno " + std::to_string(ELOOP)},
        {"sub/inner.txt", "errno " + std::to_string(ELOOP)}, // even a link that stays inside
        {"away/secret.txt", "errno " + std::to_string(ENOTDIR)},
        {"alias/file.txt", "errno " + std::to_string(ENOTDIR)},
        {"sub/../sub/file.txt", "errno " + std::to_string(EXDEV)},
        {"./sub/file.txt", "errno " + std::to_string(EXDEV)},
        {root / "sub" / "file.txt", "errno " + std::to_string(EXDEV)},
        {"", "errno " + std::to_string(EXDEV)},
        {"sub/missing.txt", "errno " + std::to_string(ENOENT)},
    };
    for (const auto& c : cases) {
        const auto file = platform::openBeneath(top.get(), c.relative, O_RDONLY);
        // errno is read straight after the open, before another call can change it.
        EXPECT_EQ(outcome(file, errno), c.outcome) << c.relative;
    }
    const auto folder = platform::openBeneath(top.get(), "sub/deeper/", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(folder);
    EXPECT_EQ(platform::realPathOf(folder.get()), fs::canonical(root / "sub" / "deeper"));
}

TEST_F(DirectoryHandlesTest, openInsideJudgesWhereTheOpenedFileLies) {
    struct Case {
        fs::path path;
        std::string outcome;
    };
    // The path with two ".." steps climbs from sub past root and ends in outside. The last one
    // holds a NUL byte, where a C string would end and name the existing sub/file.txt; it is
    // refused as invalid instead.
    const std::vector<Case> cases{
        {root / "sub" / "file.txt", "inside"},
        {root / "alias" / "file.txt", "inside"}, // a folder link that stays inside
        {root / "away" / "secret.txt", "errno " + std::to_string(EXDEV)},
        {root / "sub" / "swapped.txt", "errno " + std::to_string(ELOOP)},
        {root / "sub" / ".." / ".." / "outside" / "secret.txt", "errno " + std::to_string(EXDEV)},
        {fs::path(root.string() + "/sub/file.txt" + std::string(1, '\0') + "x"), "errno " + std::to_string(EINVAL)},
    };
    for (const auto& c : cases) {
        const auto file = platform::openInside(c.path, root, O_RDONLY);
        EXPECT_EQ(outcome(file, errno), c.outcome) << c.path;
    }
}

TEST_F(DirectoryHandlesTest, aFolderSwappedForALinkIsNotOpenedAsItself) {
    EXPECT_TRUE(platform::openDirectoryItself(root / "sub"));
    EXPECT_FALSE(platform::openDirectoryItself(root / "alias"));
    EXPECT_TRUE(platform::openDirectory(root / "alias")) << "the trusting open follows it";
}

TEST_F(DirectoryHandlesTest, theDescriptorPathReachesTheOpenedFileAfterItsNameChanged) {
    const auto file = platform::openBeneath(platform::openDirectory(root).get(), "sub/file.txt", O_RDONLY);
    ASSERT_TRUE(file);
    fs::rename(root / "sub" / "file.txt", root / "sub" / "moved.txt");
    // The old name now leads to the outside file, so opening by name again would read "outside".
    fs::create_symlink(outside / "secret.txt", root / "sub" / "file.txt");
    std::string bytes;
    std::ifstream(platform::descriptorPath(file.get())) >> bytes;
    EXPECT_EQ(bytes, "inside");

    std::string limited;
    // The file has six bytes, so a limit of 3 must fail, and not return the first three as a
    // success.
    EXPECT_FALSE(platform::readWhole(file.get(), limited, 3));
    EXPECT_EQ(errno, EFBIG);
}

} // namespace
