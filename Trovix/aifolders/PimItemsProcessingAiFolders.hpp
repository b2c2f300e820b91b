#pragma once
// The AI-folder holder of one searchable folder: every folder's data manager
// creates one with the folder's setup (ai_config.json, empty when missing) and
// keeps it for its own life. It bundles the setup with a file handler and a
// store for the combined hashes of handled documents. No processing operation
// is defined on them: they hold their configuration and do no work, so nothing
// here writes a file (ai_processing.data is named, never created).
//
// Threading: an actor; `mutex` guards the mutable state. Any thread.

#include "Trovix/aifolders/AiFolderSetup.hpp"
#include "Trovix/storage/CancellationToken.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

namespace trovix::aifolders {

/// The file side of a folder's AI handling: the folder and its setup.
class AiFileHandler {
public:
    AiFileHandler(std::filesystem::path rootFolder, AiFolderSetup aiFolderSetup);

    const std::filesystem::path rootFolder;
    const AiFolderSetup aiFolderSetup;
    const std::string fileExtension; // empty
};

/// Combined hashes (32-bit document identities) of documents already handled.
class AlreadyHandledCombinedHashes {
public:
    /// Derives `filepathUrl` from the folder's data directory (created when missing).
    explicit AlreadyHandledCombinedHashes(const std::filesystem::path& rootFolderUrl);

    const std::filesystem::path filepathUrl; // <data directory>/ai_processing.data
    /// Nothing until loaded.
    std::optional<std::set<std::uint32_t>> items() const;

private:
    mutable std::mutex mutex;
    std::optional<std::set<std::uint32_t>> storedItems; // guarded by mutex
};

class PimItemsProcessingAiFolders {
public:
    PimItemsProcessingAiFolders(std::shared_ptr<storage::CancellationToken> cancellationToken,
                                std::filesystem::path rootFolderUrl, AiFolderSetup aiFolderSetup);

    const std::shared_ptr<storage::CancellationToken> cancellationToken;
    const std::filesystem::path rootFolderUrl;
    const AiFolderSetup aiFolderSetup;
    AiFileHandler aiFileHandler;
    AlreadyHandledCombinedHashes alreadyHandledCombinedHashes;

    bool running() const;
    std::size_t pimItemCount() const;

private:
    SecurityBookmarks securityBookmarks;
    mutable std::mutex mutex;
    std::unordered_set<PimItem> pimItems; // guarded by mutex
    bool isRunning = false;               // guarded by mutex
};

} // namespace trovix::aifolders
