// The global state's start-up, the observation of each folder's data manager,
// the follow-up of a sidebar selection and of a new recent scan.
#include "Trovix/state/GlobalStateViewModel.hpp"

#include "Trovix/aifolders/RootFolderConfigManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/ProcessingDrive.hpp"
#include "Trovix/indexing/SearchIndexMaintenance.hpp"
#include "Trovix/state/StartupLog.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>
#include <string>

namespace fs = std::filesystem;

namespace trovix::state {

namespace {

// Item changes of one folder turn the processing flag on at most this often.
constexpr double folderActivityInterval = 3.0;

// A path such as "/" or one that ends in a slash has an empty filename; the whole path stands in,
// so the start-up log names each folder.
std::string folderName(const fs::path& url) {
    const auto name = url.filename();
    return name.empty() ? url.string() : name.string();
}

} // namespace

// Called by the constructor before the start-up thread exists. A bookmarked folder without a data
// directory is left out; for the others, the configuration in that directory decides between AI
// folder and plain searchable folder. No manager is added yet, only the watching begins if it is
// enabled.
std::vector<GlobalStateViewModel::RootFolderEntry> GlobalStateViewModel::loadRootFolderEntries() const {
    std::vector<RootFolderEntry> entries;
    for (const auto& url : bookmarkStore()->allBookmarkedUrls()) {
        const auto storage = rootFolderDataDirectoryUrl(url);
        if (storage.empty()) continue;
        RootFolderEntry entry{url,
                              aifolders::RootFolderConfigManager(storage).isAiFolder()
                                  ? indexing::RootFolderTypes::aiFolder
                                  : indexing::RootFolderTypes::searchableFolder,
                              nullptr};
        if (services.watchFolders) entry.presenter = services.registry->watchFolder(url);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Runs on the start-up thread. The folders are opened here, while what touches the sidebar and the
// signals is queued to the main thread. If a stop came, nothing is restored and completion is not
// announced.
void GlobalStateViewModel::asyncInit(std::stop_token stop, const std::vector<RootFolderEntry>& entries) {
    logStartup("asyncInit Task entry (" + std::to_string(entries.size()) + " folders)");
    if (!startRootFolders(stop, entries)) return;
    onMain([this, entries] {
        // Restored before completion is announced, so the observers of asyncInitCompletedChanged
        // find the list and the selection in place.
        restoreStartupState(entries);
        markAsyncInitCompleted();
        indexing::SearchIndexMaintenance::shared().release();
        // After the completion's observers ran: the alerts of this check wait for the user.
        onMain([this] { rootFolders.checkUnresolvedBookmarks(); });
    });
}

bool GlobalStateViewModel::startRootFolders(std::stop_token stop, const std::vector<RootFolderEntry>& entries) {
    auto& registry = *services.registry;
    // The folders were expected before this thread started (the
    // constructor); those it does not reach are given up when it ends.
    struct GivenUp {
        indexing::CoreManagerData& registry;
        // In a destructor, so that the early returns below are covered as well as the normal end.
        ~GivenUp() { registry.forgetExpectedFolders(); }
    } givenUp{registry};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A stop is noticed between two folders only; the one being opened is finished first.
        if (stop.stop_requested()) return false;
        const auto& entry = entries[i];
        const std::string name = folderName(entry.url);
        logStartup("initialRun[" + std::to_string(i) + "] start: " + name);
        registry.addBalancedDataManager(entry.url, entry.kind, entry.presenter);
        logStartup("initialRun[" + std::to_string(i) + "] done: " + name);
    }
    logStartup("all initialRuns done");
    for (const auto& [key, listed] : registry.balancedDataManagerDict()) {
        if (stop.stop_requested()) return false;
        // A key whose manager is no longer registered gives null and is passed over.
        if (auto manager = registry.managerForKey(key))
            indexing::ProcessingDrive(manager, registry).retryFailedCloudItems(false);
    }
    logStartup("retryAllFailedCloudItems done");
    // Asked once more for a stop that arrived during the last retry; the caller must not queue the
    // restoring then.
    return !stop.stop_requested();
}

void GlobalStateViewModel::restoreStartupState(const std::vector<RootFolderEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) paths.push_back(ula::nfcPath(entry.url).string());
    reloadSidebarItems(paths);

    // Looked up after the reload, since the stored path is searched for in the fresh list.
    const auto storedPath = selectedSidebarUrlPath();
    const auto restored =
        std::find_if(sidebarItems_.begin(), sidebarItems_.end(), [&](const models::sidebar::SidebarItem& item) {
            // With a stored path, only an entry whose record has that path matches. Without one,
            // the first entry that has no record matches, and isRestorableKind decides below
            // whether it may be selected.
            return item.pimItem ? storedPath == item.pimItem->urlString() : !storedPath;
        });
    if (restored != sidebarItems_.end() && models::sidebar::isRestorableKind(restored->sidebarItemType)) {
        // A copy, because selecting runs observers and loads content; if one of them changed the
        // list, the iterator would be invalid.
        const models::sidebar::SidebarItem item = *restored;
        setSelectedSidebarItem(item);
        // Also needed when the entry was selected already: setSelectedSidebarItem then returns
        // early and applySidebarSelection does not insert the folder.
        if (item.pimItem && models::sidebar::isFolderKind(item.sidebarItemType))
            insertSearchFolder(item.pimItem->urlString());
        setTranscriptVisibleType(
            transcriptVisibleTypeFromRawValue(settings.intValue(SettingsKeys::isTranscriptViewVisible2,
                                                                rawValue(TranscriptVisibleTypes::split)))
                .value_or(TranscriptVisibleTypes::split));
    }
    // Outside the branch above, so the restoring phase also ends when no entry could be selected.
    if (restoringStartupState) {
        restoringStartupState = false;
        Q_EMIT isRestoringStartupStateChanged();
    }
    refreshShowTemplates();
}

// The signal goes out at most once; a further call only adds its log line.
void GlobalStateViewModel::markAsyncInitCompleted() {
    logStartup("asyncInit done — asyncInitCompleted=true");
    if (initCompleted) return;
    initCompleted = true;
    Q_EMIT asyncInitCompletedChanged(true);
}

// --- Folder observation ------------------------------------------------------------

void GlobalStateViewModel::observeRootFolder(const std::shared_ptr<indexing::BalancedDataManager>& manager) {
    const fs::path url = manager->rootFolderUrl();
    // A folder already observed is left alone. A second subscription would report each change
    // twice.
    const auto [folder, added] = observed.try_emplace(url);
    if (!added) return;
    // Held weakly: the observation does not keep a manager alive that the registry has given up.
    folder->second.manager = manager;
    // The subject delivers on the thread that publishes.
    folder->second.subscription = manager->throttledModififiedFilesUpdater().refreshItemsSubject().subscribe(
        [this, url](const storage::PimItemSet&) { onMain([this, url] { folderItemsRefreshed(url); }); });
    Q_EMIT rootFolderObserved(manager);
}

// Lets the first change through at once and gathers later ones into one delivery per interval.
// With changes at 0, 1 and 2 s: the first starts the busy timer, the second schedules a delivery
// after 0 + 3 - 1 = 2 s, so at 3 s, and the third finds that one pending and is dropped.
void GlobalStateViewModel::folderItemsRefreshed(const fs::path& rootFolderUrl) {
    const auto folder = observed.find(rootFolderUrl);
    // The call was queued, so the folder may have left the observed ones since the change was
    // published.
    if (folder == observed.end() || folder->second.trailingDelivery.pending()) return;
    auto& state = folder->second;
    const auto now = platform::Scheduler::shared().clock().now();
    const auto interval = platform::seconds(folderActivityInterval);
    if (!state.lastDelivery || now - *state.lastDelivery >= interval) {
        state.lastDelivery = now;
        startBusyTimer();
        return;
    }
    state.trailingDelivery.start(platform::toSeconds(*state.lastDelivery + interval - now), [this, &state] {
        state.lastDelivery = platform::Scheduler::shared().clock().now();
        startBusyTimer();
    });
}

void GlobalStateViewModel::stopObservingRootFolder(const fs::path& rootFolderUrl) {
    const auto folder = observed.find(rootFolderUrl);
    if (folder == observed.end()) return;
    // If the manager is gone, there is nothing left to unsubscribe from. The entry must be erased
    // only after this, as it holds the subscription.
    if (auto manager = folder->second.manager.lock())
        manager->throttledModififiedFilesUpdater().refreshItemsSubject().unsubscribe(folder->second.subscription);
    observed.erase(folder);
    Q_EMIT rootFolderObservationEnded(rootFolderUrl);
}

std::set<fs::path> GlobalStateViewModel::observedRootFolders() const {
    std::set<fs::path> folders;
    for (const auto& [url, folder] : observed) folders.insert(url);
    return folders;
}

// --- Selection and recent scans ------------------------------------------------------

void GlobalStateViewModel::applySidebarSelection(const models::sidebar::OptionalSidebarItem& selection) {
    // The conditional makes a copy that the reference keeps alive to the end of the method, so
    // observers that change the selection below don't affect it. An entry without a record is
    // treated like no selection.
    const auto& record = selection ? selection->pimItem : std::nullopt;
    if (record && models::sidebar::isFolderKind(selection->sidebarItemType)) insertSearchFolder(record->urlString());
    // Noted before cancelSearch, so that what follows the end of the search finds the new record
    // and not the former one.
    if (userinterfaceState_ == models::search::UserinterfaceStates::search) folderLoadAfterSearch = record;
    cancelSearch();
    Q_EMIT selectListItemSubject(std::nullopt);
    Q_EMIT selectSearchListItemSubject(std::nullopt);
    Q_EMIT resetListViewModelDelegateSubject();
    // Clearing the selection leaves the stored path as it was, so the next start can return to the
    // last folder if it is still listed.
    if (record) storeSetting(SettingsKeys::selectedSidebarUrlPath, record->urlString());
    setFocusedField(models::search::FocusedField::sidebarView);
    loadFolderContent(record, false);
    Q_EMIT resetTranscriptSubject();
    // Without a record this just turns the AI indicator off and cancels its timer.
    updateAiProcessingBusy(record ? std::optional(record->rootFolderUrl()) : std::nullopt);
}

void GlobalStateViewModel::handleNewRecentScan() {
    const bool hasScans =
        std::any_of(sidebarItems_.begin(), sidebarItems_.end(), [](const models::sidebar::SidebarItem& item) {
            return item.sidebarItemType == models::sidebar::SidebarItemTypes::scannedFiles;
        });
    // The entry appears by itself only if it is missing and the user has not hidden it.
    if (!hasScans && showRecentScanItems()) setScannedFilesItemVisible(true);
    // Read after the call above, which may just have selected the scans entry; that one is loaded
    // then.
    loadFolderContent(selectedSidebarItem_ ? selectedSidebarItem_->pimItem : std::nullopt, false);
}

} // namespace trovix::state
