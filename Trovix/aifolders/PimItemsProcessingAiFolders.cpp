/*
 * Builds the per-folder object that ties a setup to its file handler and hash store, and answers
 * questions about its state. Construction passes the folder and setup on to both helpers. The
 * getters take the lock and return copies, so callers hold no reference into guarded data.
 */
#include "Trovix/aifolders/PimItemsProcessingAiFolders.hpp"

#include "TrovixGlobal/DataDirectories.hpp"

namespace trovix::aifolders {

AiFileHandler::AiFileHandler(std::filesystem::path rootFolder, AiFolderSetup aiFolderSetup)
    : rootFolder(std::move(rootFolder)), aiFolderSetup(std::move(aiFolderSetup)) {}

AlreadyHandledCombinedHashes::AlreadyHandledCombinedHashes(const std::filesystem::path& rootFolderUrl)
    : filepathUrl(rootFolderDataDirectoryUrl(rootFolderUrl) / "ai_processing.data") {}

std::optional<std::set<std::uint32_t>> AlreadyHandledCombinedHashes::items() const {
    const std::lock_guard lock(mutex);
    return storedItems;
}

// The helpers are built from this->rootFolderUrl and this->aiFolderSetup because the parameters of
// the same names have been moved from by then. This relies on the class declaring those two
// members before the helpers, since members are initialised in declaration order.
PimItemsProcessingAiFolders::PimItemsProcessingAiFolders(std::shared_ptr<storage::CancellationToken> cancellationToken,
                                                         std::filesystem::path rootFolderUrl,
                                                         AiFolderSetup aiFolderSetup)
    : cancellationToken(std::move(cancellationToken)), rootFolderUrl(std::move(rootFolderUrl)),
      aiFolderSetup(std::move(aiFolderSetup)), aiFileHandler(this->rootFolderUrl, this->aiFolderSetup),
      alreadyHandledCombinedHashes(this->rootFolderUrl) {}

bool PimItemsProcessingAiFolders::running() const {
    const std::lock_guard lock(mutex);
    return isRunning;
}

std::size_t PimItemsProcessingAiFolders::pimItemCount() const {
    const std::lock_guard lock(mutex);
    return pimItems.size();
}

} // namespace trovix::aifolders
