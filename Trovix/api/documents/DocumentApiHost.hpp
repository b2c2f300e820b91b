#pragma once
// What the document endpoints need of the application around them, and the
// parts of the engine they reach.
//
// DocumentApiHost is the application's side: the searched sidebar entries
// (folders, AI folders and the mail source, in sidebar order; not known yet
// while the start-up restores the recorded folders), the busy flag
// of processing, starting and undoing the registration of a folder, the
// reload of the window's list and the search of the mail index. The state
// layer implements it; this base class stands for an application without
// sidebar or mail index: no folders, never busy, no folder is registered.
//
// Every method may be called from any handler thread at the same time and
// must return quickly: work that takes long (registering a folder, removing
// its index) is started and not awaited.

#include "Platform/Clock.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/indexing/BalancedDataManager.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Scheduler;
class SettingsStore;
} // namespace platform

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::api {

class FolderRescans;

/// One searched sidebar entry.
struct SearchFolderEntry {
    enum class Kind { searchableFolder, aiFolder, mailSource };
    /// The folder's absolute path as the sidebar stores it; for the mail
    /// source its title, which names no file.
    std::string urlString;
    Kind kind = Kind::searchableFolder;

    bool isFolder() const { return kind != Kind::mailSource; }
    friend bool operator==(const SearchFolderEntry&, const SearchFolderEntry&) = default;
};

/// One hit of the mail index's search.
struct ApiMailHit {
    std::string externalId;
    std::optional<std::string> subject;
    std::optional<std::string> sender;
    std::optional<std::string> mailbox;
    std::optional<platform::WallTime> dateSent;
    std::optional<platform::WallTime> dateReceived;
    std::optional<std::string> snippet;
};

class DocumentApiHost {
public:
    virtual ~DocumentApiHost() = default;

    /// The searched sidebar entries in sidebar order, copied under the
    /// application's lock.
    virtual std::vector<SearchFolderEntry> searchFolders() const { return {}; }
    /// True from the start until the recorded folders are registered and
    /// listed in searchFolders(): until then an empty list does not mean
    /// that there is nothing to search.
    virtual bool restoringFolders() const { return false; }
    /// The busy indicator of processing.
    virtual bool processingBusy() const { return false; }
    /// Starts registering `folder` (a granted plain directory the API has
    /// checked) as a folder of `type`, or selects it when it is registered
    /// already. False when the application can't start the registration.
    virtual bool addRootFolder(const std::filesystem::path& folder, indexing::RootFolderTypes type);
    /// Takes the entry out of the sidebar at once; for a folder, its index and
    /// bookmark are removed in the background (its files stay). For the mail
    /// source only the sidebar entry goes.
    virtual void removeFolder(const SearchFolderEntry& entry);
    /// Asks the window to reload the folder listing it shows; never waits.
    virtual void requestListReload() {}
    /// Mail hits for the query text, newest received first, at most `limit`;
    /// empty when there is no mail index.
    virtual std::vector<ApiMailHit> searchMail(const std::string& query, std::int64_t limit) const;
};

/// What every document handler works with. The pointers must outlive the handlers.
struct DocumentApiContext {
    indexing::CoreManagerData* registry = nullptr;
    platform::SettingsStore* settings = nullptr;
    /// For the waits of an upload.
    platform::Scheduler* scheduler = nullptr;
    std::shared_ptr<DocumentApiHost> host;
    /// The folder rescans the processing endpoints start.
    std::shared_ptr<FolderRescans> rescans;

    /// The searched folder paths (the mail source's title included), in order.
    std::vector<std::string> searchFolderPaths() const;
    /// True while the start-up restores the recorded folders or a folder is
    /// still opening (CoreManagerData::anyFolderOpening): a document or
    /// folder not found then may be one that can't answer yet.
    bool foldersOpening() const;
};

/// The answer for what can't be told yet because the folders are still
/// opening: 503 with Retry-After, never "not found" or "nothing".
ApiResponse foldersStillOpening();

/// A document that no registered folder holds: 404, or while the folders
/// are opening (DocumentApiContext::foldersOpening) foldersStillOpening().
ApiResponse documentNotFound(const DocumentApiContext& context);

} // namespace trovix::api
