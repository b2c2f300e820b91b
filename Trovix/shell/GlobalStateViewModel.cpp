/*
 * Brings up the registered folders on a thread of its own and turns requests for sheets and for
 * quitting into signals. The folder list is built on the constructing thread and then moved to
 * asyncInit, which hands each folder to the registry and posts the completion to the main queue.
 * Posted work can outlive the object, so it carries a copy of the shared flag gone and tests it
 * before using this. The sheet and quit state has no lock and relies on being used from the main
 * thread alone.
 */
#include "Trovix/shell/GlobalStateViewModel.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/PimFilePresenter_v3.hpp"
#include "Trovix/indexing/ProcessingDrive.hpp"
#include "Trovix/indexing/RootFolderManager.hpp"
#include "Trovix/indexing/SearchIndexMaintenance.hpp"
#include "Trovix/shell/StartupLog.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Dispatch.hpp"

#include <string>

namespace trovix::shell {

namespace {

// A path that ends in a slash has an empty filename: "/data/Belege/" is logged in full,
// "/data/Belege" as "Belege".
std::string folderName(const std::filesystem::path& url) {
    const auto name = url.filename();
    return name.empty() ? url.string() : name.string();
}

} // namespace

GlobalStateViewModel::GlobalStateViewModel(Services s, QObject* parent) : QObject(parent), services(std::move(s)) {
    logStartup("GlobalStateViewModel.init");
    auto entries = loadRootFolderEntries();
    // The lambda owns the entries, so the reference that asyncInit receives stays valid as long as
    // the thread runs.
    startup = std::jthread([this, entries = std::move(entries)](std::stop_token stop) { asyncInit(stop, entries); });
}

GlobalStateViewModel::~GlobalStateViewModel() {
    // Set before the join: a completion that the thread posts while it is being stopped then finds
    // the flag and leaves the object alone. The join has to follow before any member goes, because
    // the thread uses services through this.
    gone->store(true);
    stopStartup();
}

std::vector<GlobalStateViewModel::RootFolderEntry> GlobalStateViewModel::loadRootFolderEntries() const {
    auto store = services.bookmarks ? services.bookmarks() : std::make_unique<SecurityBookmarks>();
    std::vector<RootFolderEntry> entries;
    for (const auto& url : store->allBookmarkedUrls()) {
        const auto storage = rootFolderDataDirectoryUrl(url);
        if (storage.empty()) continue;
        RootFolderEntry entry{url,
                              indexing::RootfolderManager::isAiFolder(storage)
                                  ? indexing::RootFolderTypes::aiFolder
                                  : indexing::RootFolderTypes::searchableFolder,
                              nullptr};
        if (services.watchFolders) entry.presenter = indexing::PimFilePresenter_v3::create(url);
        entries.push_back(std::move(entry));
    }
    return entries;
}

void GlobalStateViewModel::asyncInit(std::stop_token stop, const std::vector<RootFolderEntry>& entries) {
    auto& registry = *services.registry;
    logStartup("asyncInit Task entry (" + std::to_string(entries.size()) + " folders)");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (stop.stop_requested()) return;
        const auto& entry = entries[i];
        const std::string name = folderName(entry.url);
        logStartup("initialRun[" + std::to_string(i) + "] start: " + name);
        registry.addBalancedDataManager(entry.url, entry.kind, entry.presenter);
        logStartup("initialRun[" + std::to_string(i) + "] done: " + name);
    }
    logStartup("all initialRuns done");
    for (const auto& [key, listed] : registry.balancedDataManagerDict()) {
        if (stop.stop_requested()) return;
        // The manager is looked up again by its key just before use, and a folder for which the
        // registry returns none is skipped.
        if (auto manager = registry.managerForKey(key))
            indexing::ProcessingDrive(manager, registry).retryFailedCloudItems(false);
    }
    logStartup("retryAllFailedCloudItems done");
    ula::runOnMainQueue([this, gone = gone] {
        if (!gone->load()) markAsyncInitCompleted();
    });
    // A stop at this or an earlier check returns without releasing the maintenance queue.
    if (stop.stop_requested()) return;
    indexing::SearchIndexMaintenance::shared().release();
}

void GlobalStateViewModel::markAsyncInitCompleted() {
    logStartup("asyncInit done — asyncInitCompleted=true");
    // Completion is signalled once; a repeated call only writes the log line again.
    if (initCompleted) return;
    initCompleted = true;
    Q_EMIT asyncInitCompletedChanged(true);
}

void GlobalStateViewModel::setShowingModalSheet(bool showing) {
    const bool was = sheetShowing;
    // Stored before the signal, so that slots reading the property see the new value.
    sheetShowing = showing;
    if (was == showing) return;
    Q_EMIT showingModalSheetChanged(showing);
    // During a quit the dismissal is sent by quitApplication, so it is not requested here a second
    // time.
    if (was && !showing && !quitting) {
        currentSheet = ModalSheetViewStates::invalid;
        ula::runOnMainQueue([this, gone = gone] {
            if (!gone->load()) Q_EMIT sheetDismissRequested();
        });
    }
}

void GlobalStateViewModel::setSelectedSettingsViewTab(SettingsViewTabs tab) {
    if (settingsTab == tab) return;
    settingsTab = tab;
    Q_EMIT selectedSettingsViewTabChanged(tab);
}

void GlobalStateViewModel::showModalSheet(ModalSheetViewStates state, const std::optional<std::filesystem::path>& url) {
    if (state == ModalSheetViewStates::workFolderProcessing &&
        !platform::SettingsStore::standard().boolValue(SettingsKeys::showBusySheetKey, true))
        return;
    if (sheetShowing && currentSheet == state) return;
    // Only the wanted state is recorded here; sheetShowing changes through setShowingModalSheet.
    currentSheet = state;
    ula::runOnMainQueue([this, gone = gone, state, url] {
        if (!gone->load()) Q_EMIT presentModalSheetRequested(state, url);
    });
}

void GlobalStateViewModel::quitApplication() {
    if (quitting) return;
    quitting = true;
    ula::runOnMainQueue(0.01, false, [this, gone = gone] {
        if (gone->load() || !sheetShowing) return;
        // Cleared directly, because setShowingModalSheet would not ask for the dismissal while
        // quitting is set. The termination request is due 0.24 s later, which leaves the sheet
        // time to close.
        sheetShowing = false;
        Q_EMIT showingModalSheetChanged(false);
        Q_EMIT sheetDismissRequested();
    });
    ula::runOnMainQueue(0.25, false, [this, gone = gone] {
        if (!gone->load()) Q_EMIT terminationRequested();
    });
}

void GlobalStateViewModel::stopStartup() {
    // After a join the thread is no longer joinable, so the destructor may call this again after
    // an explicit stop.
    if (!startup.joinable()) return;
    startup.request_stop();
    startup.join();
}

} // namespace trovix::shell
