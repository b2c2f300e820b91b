#pragma once
// Real folders indexed by the real engine for the document endpoint tests:
// fresh XDG folders, a folder registry of the test's own, a sidebar the test
// sets (RecordingDocumentHost) and manual time. index() registers a folder
// and returns once its first scan and the processing it started are done.

#include "TestDocumentHosts.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/FolderRescans.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "Trovix/storage/PimItemsUrlDictAsync.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <string>

namespace trovix::api::testing {

/// A request as the router hands it to a handler.
inline ApiRequest apiRequest(std::map<std::string, std::string> pathParameters = {},
                             std::map<std::string, std::string> query = {},
                             std::optional<std::string> body = std::nullopt) {
    ApiRequest request;
    request.pathParameters = std::move(pathParameters);
    request.queryParameters = std::move(query);
    request.body = std::move(body);
    return request;
}

inline nlohmann::json jsonOf(const ApiResponse& response) {
    return nlohmann::json::parse(response.body.value_or("null"));
}

/// The folder_id of a folder path.
inline std::string folderIdOf(const std::filesystem::path& path) {
    return std::to_string(ApiDocumentLookup::folderId(path.string()));
}

inline std::string errorMessage(const ApiResponse& response) { return jsonOf(response)["error"]["message"]; }

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

/// `item` in another processing state (and with another page count).
inline PimItem withState(const PimItem& item, PimItemProcessingStates state,
                         std::optional<std::int64_t> totalPageCount = std::nullopt) {
    return PimItem(item.id(), item.urlString(), item.fileName(), item.combinedHash(), item.contentHash(),
                   totalPageCount.value_or(item.totalPageCount()), item.fileModifiedDate(), item.fileCreatedDate(),
                   item.fileContentCreatedDate(), item.type(), item.searchResultType(), state, item.rootFolderUrl(),
                   item.mailbox(), item.indexedDate());
}

class IndexedFolders {
public:
    IndexedFolders() { registry->setFirstScan(indexing::directoryScannerFirstScan(*registry)); }
    ~IndexedFolders() {
        rescans.reset();
        for (const auto& [key, manager] : registry->balancedDataManagerDict()) registry->removeBalancedDataManager(key);
    }

    DocumentApiContext context() { return {registry.get(), &settings, &time.scheduler, host, rescans}; }

    /// Registers `folder` and waits for its first scan and its processing.
    std::shared_ptr<indexing::BalancedDataManager>
    index(const std::filesystem::path& folder,
          indexing::RootFolderTypes type = indexing::RootFolderTypes::searchableFolder) {
        auto manager = registry->addBalancedDataManager(folder, type, nullptr);
        settle();
        return manager;
    }
    /// Waits for the work started so far and lets the item maps take in what
    /// was added (their flush runs on the manual clock).
    void settle() {
        registry->waitForFirstScans();
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
        time.advance(storage::PimItemsUrlDictAsync::flushIntervalSeconds + 0.1);
    }
    /// Stores `item` in its folder's item maps, as processing would.
    void replaceItem(indexing::BalancedDataManager& manager, const PimItem& item) {
        manager.pimItemsDict().addPimItem(item);
        time.advance(storage::PimItemsUrlDictAsync::flushIntervalSeconds + 0.1);
    }
    /// The sidebar holds `folders` as searchable folders.
    void showInSidebar(const std::vector<std::filesystem::path>& folders) {
        std::vector<SearchFolderEntry> entries;
        for (const auto& folder : folders) entries.push_back({folder.string(), SearchFolderEntry::Kind::searchableFolder});
        host->setEntries(std::move(entries));
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    std::shared_ptr<RecordingDocumentHost> host = std::make_shared<RecordingDocumentHost>();
    std::shared_ptr<FolderRescans> rescans = std::make_shared<FolderRescans>(*registry);
};

} // namespace trovix::api::testing
