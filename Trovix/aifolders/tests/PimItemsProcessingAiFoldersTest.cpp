// The per-folder AI holder carries the folder's setup and writes nothing.
#include "Trovix/aifolders/PimItemsProcessingAiFolders.hpp"

#include "TestSupport/TempHome.hpp"
#include "Trovix/aifolders/AiFolderSetupManager.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>

#include <set>

namespace fs = std::filesystem;
namespace ai = trovix::aifolders;

namespace {

// Collects paths only, so comparing two results shows files that were added or removed, not files
// whose content changed. Directories are left out and don't count as a difference.
std::set<fs::path> filesBelow(const fs::path& root) {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(entry.path());
    return files;
}

} // namespace

TEST(PimItemsProcessingAiFoldersTest, HoldsTheFoldersSetupAndWritesNoFile) {
    testsupport::TempHome home;
    const fs::path folder = home.scratch() / "Belege";
    fs::create_directories(folder);
    // Asked for before the snapshot, so whatever this call does on disk isn't put down to the
    // holder.
    const fs::path data = trovix::rootFolderDataDirectoryUrl(folder);
    const auto before = filesBelow(home.root());
    ai::AiFolderSetup setup;
    setup.companyName = "ACME";
    const auto token = std::make_shared<trovix::storage::CancellationToken>();

    const ai::PimItemsProcessingAiFolders holder(token, folder, setup);
    // Compares the pointers: the holder must share this very token, or a cancellation through it
    // wouldn't reach the holder.
    EXPECT_EQ(holder.cancellationToken, token);
    EXPECT_EQ(holder.aiFolderSetup.companyName, "ACME");
    EXPECT_EQ(holder.aiFileHandler.rootFolder, folder);
    EXPECT_EQ(holder.aiFileHandler.aiFolderSetup.companyName, "ACME");
    // Only the place of the file is fixed at this point; the last check shows that building the
    // holder doesn't create it.
    EXPECT_EQ(holder.alreadyHandledCombinedHashes.filepathUrl, data / "ai_processing.data");
    EXPECT_FALSE(holder.alreadyHandledCombinedHashes.items());
    EXPECT_FALSE(holder.running());
    EXPECT_EQ(holder.pimItemCount(), 0u);
    // Covers the whole temporary home, so a file written outside the folder itself would be found
    // too.
    EXPECT_EQ(filesBelow(home.root()), before);
}
