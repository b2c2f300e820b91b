/*
 * Moves real files and folders to the trash and checks what is then on disk: the item under files,
 * and an info file of the same name under info that records its old path. The exact names expected
 * here hold only while the trash starts out empty, so each test makes its own TempHome first.
 */
#include "Platform/Trash.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::fileBytes;
using testsupport::writeFileBytes;

TEST(TrashTest, MovesAFolderWithItsContentsAndRecordsWhereItCameFrom) {
    testsupport::TempHome home;
    const fs::path folder = home.scratch() / "Meine Daten";
    writeFileBytes(folder / "sub" / "note.txt", "kept");

    const fs::path trashed = platform::moveToTrash(folder);

    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(trashed, platform::paths::trashDir() / "files" / "Meine Daten");
    EXPECT_EQ(fileBytes(trashed / "sub" / "note.txt"), "kept");
    const std::string info = fileBytes(platform::paths::trashDir() / "info" / "Meine Daten.trashinfo");
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    // The space is stored as %20 but slashes stay, and the closing newline shows that nothing
    // follows the path.
    EXPECT_NE(info.find("Path=" + (home.scratch() / "Meine%20Daten").string() + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;
}

TEST(TrashTest, ASecondItemOfTheSameNameGetsANumberedName) {
    testsupport::TempHome home;
    writeFileBytes(home.scratch() / "a" / "trovix" / "one", "1");
    writeFileBytes(home.scratch() / "b" / "trovix" / "two", "2");
    // An item without an info file (left by a broken program) also holds its name.
    writeFileBytes(platform::paths::trashDir() / "files" / "trovix.2" / "stray", "");

    const fs::path first = platform::moveToTrash(home.scratch() / "a" / "trovix");
    const fs::path second = platform::moveToTrash(home.scratch() / "b" / "trovix");

    EXPECT_EQ(first.filename(), "trovix");
    // The first item holds "trovix" and the stray folder "trovix.2", so the next free number is 3.
    EXPECT_EQ(second.filename(), "trovix.3");
    EXPECT_EQ(fileBytes(second / "two"), "2");
    EXPECT_TRUE(fs::exists(platform::paths::trashDir() / "info" / "trovix.3.trashinfo"));
    // Passing over a held name must not leave an info file for it.
    EXPECT_FALSE(fs::exists(platform::paths::trashDir() / "info" / "trovix.2.trashinfo"));
}

TEST(TrashTest, AMissingItemFailsAndLeavesNoInfoFile) {
    testsupport::TempHome home;
    EXPECT_THROW(platform::moveToTrash(home.scratch() / "gone"), platform::FileError);
    const fs::path info = platform::paths::trashDir() / "info";
    // is_empty() throws on a missing folder, so exists() is asked first.
    EXPECT_TRUE(!fs::exists(info) || fs::is_empty(info));
}
