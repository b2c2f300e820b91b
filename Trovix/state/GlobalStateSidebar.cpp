// The global state's sidebar: the list and its searchable entries, the
// selection, the pseudo entries, editing and removing entries, and adding
// root folders.
#include "Trovix/state/GlobalStateViewModel.hpp"

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/state/BackgroundTasks.hpp"
#include "TrovixGlobal/SearchFolderSnapshot.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace trovix::state {

namespace {

using models::sidebar::SidebarItem;
using models::sidebar::SidebarItemList;
using models::sidebar::SidebarItemTypes;

// The kinds a search can cover. The same test fills the searchable entries and hides the
// templates, so a new kind added here changes both.
bool isSearchableKind(SidebarItemTypes type) {
    return type == SidebarItemTypes::searchableFolderPimItem || type == SidebarItemTypes::aiFolderPimItem ||
           type == SidebarItemTypes::appleMailSource;
}

// Compares the paths as exact text, so the caller has to pass the form the entries carry (see
// ula::nfcPath in addRootFolder). An entry without a record never matches.
bool hasPath(const SidebarItem& item, const std::string& path) {
    return item.pimItem && item.pimItem->urlString() == path;
}

} // namespace

// --- The list and what follows from it ----------------------------------------------------

void GlobalStateViewModel::setSidebarItems(const SidebarItemList& items) {
    // The edits below all end here, which keeps the searchable entries and the templates flag in
    // step with the list. Those two are worked out even when the list is equal; their own methods
    // stay silent if nothing changed.
    if (sidebarItems_ != items) {
        sidebarItems_ = items;
        Q_EMIT sidebarItemsChanged();
    }
    SidebarItemList searchable;
    for (const auto& item : sidebarItems_)
        if (isSearchableKind(item.sidebarItemType)) searchable.push_back(item);
    setSidebarItemsSearch(searchable);
    refreshShowTemplates();
}

void GlobalStateViewModel::setSidebarItemsSearch(const SidebarItemList& items) {
    if (sidebarItemsSearch_ != items) {
        sidebarItemsSearch_ = items;
        Q_EMIT sidebarItemsSearchChanged();
    }
    // The snapshot is rebuilt on each call from the entries that have a record: the path, and
    // whether it is an AI folder. An entry without a record stays out of it.
    std::vector<SearchFolderSnapshot::Folder> folders;
    for (const auto& item : sidebarItemsSearch_)
        if (item.pimItem)
            folders.push_back({item.pimItem->urlString(), item.sidebarItemType == SidebarItemTypes::aiFolderPimItem});
    SearchFolderSnapshot::shared().store(std::move(folders));
}

// Edits a copy and lets setSidebarItems compare it with the old list. Editing the member in place
// would make both sides equal, and sidebarItemsChanged would not be emitted. Nothing is saved
// here: the callers follow with saveSidebarItems.
void GlobalStateViewModel::editSidebarItems(const std::function<void(SidebarItemList&)>& edit) {
    auto items = sidebarItems_;
    edit(items);
    setSidebarItems(items);
}

void GlobalStateViewModel::saveSidebarItems() {
    sidebar.saveSidebarItems(sidebarItems_);
}

bool GlobalStateViewModel::computeShowTemplates() const {
    if (settings.boolValue(SettingsKeys::dontShowIntroductionAgain, false)) return false;
    // An empty list, or one with nothing but group headers, still shows the templates; one
    // searchable entry or the recent scans entry hides them.
    return std::none_of(sidebarItems_.begin(), sidebarItems_.end(), [](const SidebarItem& item) {
        return isSearchableKind(item.sidebarItemType) || item.sidebarItemType == SidebarItemTypes::scannedFiles;
    });
}

// The result also depends on a setting, so a call can flip the flag although the list did not
// change.
void GlobalStateViewModel::refreshShowTemplates() {
    const bool show = computeShowTemplates();
    if (showTemplates_ == show) return;
    showTemplates_ = show;
    Q_EMIT showTemplatesChanged();
}

// Selecting the current entry again does nothing, not even a reload. The member is set before the
// signal and before applySidebarSelection, so whoever reads it from there sees the new entry.
void GlobalStateViewModel::setSelectedSidebarItem(const models::sidebar::OptionalSidebarItem& item) {
    if (selectedSidebarItem_ == item) return;
    selectedSidebarItem_ = item;
    Q_EMIT selectedSidebarItemChanged();
    applySidebarSelection(item);
}

// Takes the first match in list order. A path without an entry clears the selection instead of
// leaving the former one.
void GlobalStateViewModel::selectFirstSidebarItemWithPath(const std::string& path) {
    const auto found = std::find_if(sidebarItems_.begin(), sidebarItems_.end(),
                                    [&](const SidebarItem& item) { return hasPath(item, path); });
    setSelectedSidebarItem(found == sidebarItems_.end() ? std::nullopt : models::sidebar::OptionalSidebarItem(*found));
}

// Loads the stored list against the given folders and adds the mail entry if the setting is on but
// the list lacks it; only that addition is saved. The selection is not touched, so the callers
// select afterwards.
void GlobalStateViewModel::reloadSidebarItems(const std::vector<std::string>& rootFolderPaths) {
    auto items = sidebar.loadSidebarItems(rootFolderPaths);
    const bool hasMail = std::any_of(items.begin(), items.end(), [](const SidebarItem& item) {
        return item.sidebarItemType == SidebarItemTypes::appleMailSource;
    });
    if (mailSourceEnabled() && !hasMail) {
        items.push_back(sidebar.makeAppleMailSourceItem());
        sidebar.saveSidebarItems(items);
    }
    setSidebarItems(items);
}

// --- Pseudo entries ------------------------------------------------------------------------

void GlobalStateViewModel::setScannedFilesItemVisible(bool visible) {
    // Showing expects that the list has no scans entry yet: push_back doesn't look for one,
    // handleNewRecentScan does before it calls.
    if (visible) {
        const auto scans = sidebar.makeScannedFilesItem();
        editSidebarItems([&](SidebarItemList& items) { items.push_back(scans); });
        setSelectedSidebarItem(scans);
    } else {
        editSidebarItems([](SidebarItemList& items) {
            std::erase_if(items, [](const SidebarItem& item) {
                return item.sidebarItemType == SidebarItemTypes::scannedFiles;
            });
        });
        setSelectedSidebarItem(std::nullopt);
    }
    // The stored choice is what handleNewRecentScan asks later: once hidden, the entry does not
    // come back with the next scan.
    storeSetting(SettingsKeys::showRecentScanItems, visible);
    saveSidebarItems();
}

void GlobalStateViewModel::applyAppleMailSourceEnabled(bool enabled) {
    const auto isMail = [](const SidebarItem& item) {
        return item.sidebarItemType == SidebarItemTypes::appleMailSource;
    };
    // Enabling twice keeps a single entry: one that exists is only selected, while the indexer's
    // start hook is called again.
    if (enabled) {
        const auto found = std::find_if(sidebarItems_.begin(), sidebarItems_.end(), isMail);
        if (found != sidebarItems_.end()) {
            setSelectedSidebarItem(*found);
        } else {
            const auto mail = sidebar.makeAppleMailSourceItem();
            editSidebarItems([&](SidebarItemList& items) { items.push_back(mail); });
            setSelectedSidebarItem(mail);
        }
        if (startMailIndexer) startMailIndexer();
    } else {
        editSidebarItems([&](SidebarItemList& items) { std::erase_if(items, isMail); });
        // Only a selected mail entry is deselected; any other selection stays as it is.
        if (selectedSidebarItem_ && isMail(*selectedSidebarItem_)) setSelectedSidebarItem(std::nullopt);
        if (stopMailIndexer) stopMailIndexer();
    }
    storeSetting(mailSourceEnabledKey, enabled);
    saveSidebarItems();
}

// Enabling without an entry in the list only shows the onboarding and changes nothing yet; the
// sheet host's enableAppleMailSource applies the source past this check. Disabling, and enabling
// with an entry present, go straight through.
void GlobalStateViewModel::requestAppleMailSourceEnabled(bool enabled) {
    const bool hasEntry = std::any_of(sidebarItems_.begin(), sidebarItems_.end(), [](const SidebarItem& item) {
        return item.sidebarItemType == SidebarItemTypes::appleMailSource;
    });
    if (enabled && !hasEntry) return showModalSheet(models::sheets::ModalSheetViewStates::mailOnboarding);
    applyAppleMailSourceEnabled(enabled);
}

// --- Editing ------------------------------------------------------------------------------

void GlobalStateViewModel::appendSidebarItem(const SidebarItem& item) {
    editSidebarItems([&](SidebarItemList& items) { items.push_back(item); });
    saveSidebarItems();
}

void GlobalStateViewModel::replaceSidebarItem(const SidebarItem& item, const SidebarItem& newItem) {
    const auto found = std::find(sidebarItems_.begin(), sidebarItems_.end(), item);
    if (found == sidebarItems_.end()) return;
    // An index and not the iterator, because the edit works on a copy of the list to which an
    // iterator of sidebarItems_ does not belong.
    const auto index = static_cast<std::size_t>(found - sidebarItems_.begin());
    editSidebarItems([&](SidebarItemList& items) { items[index] = newItem; });
    saveSidebarItems();
}

// Puts the entries at fromOffsets before the one at toOffset, both counted before the move, and
// keeps their order among themselves. Moving {0} to 3 in A B C D leaves B C D, lowers the insert
// position from 3 to 2 and gives B C A D.
void GlobalStateViewModel::moveSidebarItems(const std::set<std::size_t>& fromOffsets, std::size_t toOffset) {
    editSidebarItems([&](SidebarItemList& items) {
        // An offset equal to the size means the end; a larger one is cut to it. Without that,
        // insertAt could lie past the end of kept.
        toOffset = std::min(toOffset, items.size());
        SidebarItemList moved;
        SidebarItemList kept;
        std::size_t insertAt = toOffset;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (fromOffsets.contains(i)) {
                moved.push_back(items[i]);
                // Each moved entry from before the target shortens the part in front of it, so
                // insertAt ends as the number of kept entries before toOffset.
                if (i < toOffset) --insertAt;
            } else {
                kept.push_back(items[i]);
            }
        }
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(insertAt), moved.begin(), moved.end());
        items = std::move(kept);
    });
    saveSidebarItems();
}

void GlobalStateViewModel::removeSidebarItem(const SidebarItem& item) {
    // The mail source and the scans go through their own methods, which also turn their setting
    // off. Erasing just the entry would let reloadSidebarItems or handleNewRecentScan put it back.
    switch (item.sidebarItemType) {
    case SidebarItemTypes::groupHeader:
        // Takes out the header by its id alone; the entries listed below it remain.
        editSidebarItems([&](SidebarItemList& items) {
            std::erase_if(items, [&](const SidebarItem& other) { return other.id == item.id; });
        });
        saveSidebarItems();
        break;
    case SidebarItemTypes::appleMailSource:
        applyAppleMailSourceEnabled(false);
        break;
    case SidebarItemTypes::scannedFiles:
        setScannedFilesItemVisible(false);
        break;
    case SidebarItemTypes::none:
    case SidebarItemTypes::searchableFolderPimItem:
    case SidebarItemTypes::shortcut:
    case SidebarItemTypes::aiFolderPimItem:
        if (item.pimItem) {
            // The confirmation waits for the user: not inside the caller's call.
            onMain([this, path = item.pimItem->urlString()] {
                // The path was captured as a copy, since item is the caller's reference and may be
                // gone when this runs. If the user declines, the entry and its index stay.
                if (rootFolders.confirmRemoveFolder(path)) {
                    cancelSearch();
                    removeRootFolder(path, true);
                }
                refreshShowTemplates();
            });
            // Skips the refresh at the end: the queued work does it once the answer is known.
            return;
        }
        break;
    }
    refreshShowTemplates();
}

void GlobalStateViewModel::removeRootFolder(const std::string& path, bool isFolder) {
    // Deselecting comes first, so applySidebarSelection has cancelled the search and reset the
    // lists before the index removal starts.
    if (selectedSidebarItem_ && hasPath(*selectedSidebarItem_, path)) setSelectedSidebarItem(std::nullopt);
    if (isFolder) {
        Q_EMIT rootFolderRemoved(fs::path(path));
        // The index is removed in the background with its own copy of the path; the entry leaves
        // the list without waiting for it. With isFolder false, only the list and the selection
        // change.
        tasks->start([this, path](std::stop_token) { rootFolders.removeRootFolderIndex(path); });
    }
    editSidebarItems([&](SidebarItemList& items) {
        std::erase_if(items, [&](const SidebarItem& other) { return hasPath(other, path); });
    });
    saveSidebarItems();
    refreshShowTemplates();
}

// --- Adding root folders -------------------------------------------------------------------

void GlobalStateViewModel::addFolder() {
    const auto chosen = rootFolders.chooseFolder(std::nullopt, std::nullopt);
    if (chosen) registerRootFolder(*chosen, indexing::RootFolderTypes::searchableFolder);
}

// Adding runs in stages: the busy flag goes up here, the callback brings the outcome to
// scheduleAddRootFolder, and addRootFolder finishes on the main thread. Each way out of
// addRootFolder has to lower the flag again, or the busy state would stay on.
void GlobalStateViewModel::registerRootFolder(const fs::path& url, indexing::RootFolderTypes type) {
    setAddingFolder(true);
    rootFolders.addRootFolder(url, type, [this, url, type](bool success) { scheduleAddRootFolder(success, url, type); });
}

void GlobalStateViewModel::scheduleAddRootFolder(bool success, const fs::path& url, indexing::RootFolderTypes type) {
    onMain([this, success, url, type] { addRootFolder(success, url, type); });
}

void GlobalStateViewModel::addRootFolder(bool success, const fs::path& url, indexing::RootFolderTypes type) {
    if (!success) return setAddingFolder(false);
    // The same name can be written with "ü" as one character or as "u" plus a combining mark.
    // Without one common form, a folder already listed would look new.
    const std::string path = ula::nfcPath(url).string();
    if (std::any_of(sidebarItems_.begin(), sidebarItems_.end(),
                    [&](const SidebarItem& item) { return hasPath(item, path); })) {
        selectFirstSidebarItemWithPath(path);
        const auto registered = services.registry->managerForKey(path);
        if (!registered || registered->rootFolderState() != indexing::BalancedDataManager::RootFolderState::replaced)
            return setAddingFolder(false);
        // Chosen again after another folder or a link took its place: the
        // engine starts anew on the folder now recorded.
        auto presenter = services.watchFolders ? services.registry->watchFolder(url) : nullptr;
        tasks->start([this, url, type, presenter = std::move(presenter)](std::stop_token) {
            services.registry->addBalancedDataManager(url, type, presenter);
            // Back on the main thread, because the setter emits signals; until then the flag shows
            // that the engine is still being added.
            onMain([this] { setAddingFolder(false); });
        });
        return;
    }
    // The registered folders, which the list is loaded against, and the new one.
    std::vector<std::string> folders;
    // Entries of other kinds may have a record too, so the kind is tested as well: only the
    // folders count here.
    for (const auto& item : sidebarItems_)
        if (item.pimItem && (item.sidebarItemType == SidebarItemTypes::searchableFolderPimItem ||
                             item.sidebarItemType == SidebarItemTypes::aiFolderPimItem))
            folders.push_back(item.pimItem->urlString());
    folders.push_back(path);
    auto presenter = services.watchFolders ? services.registry->watchFolder(url) : nullptr;
    reloadSidebarItems(folders);
    // An empty folder has nothing to process and gets no sheet. For others, showModalSheet still
    // drops the request if the user turned this sheet off.
    if (!ula::isEmptyDirectory(url)) showModalSheet(models::sheets::ModalSheetViewStates::workFolderProcessing);
    refreshShowTemplates();
    tasks->start([this, url, type, presenter = std::move(presenter), path](std::stop_token) {
        // The entry is listed already but selected only after its manager was added, because the
        // selection loads the folder's content.
        services.registry->addBalancedDataManager(url, type, presenter);
        onMain([this, path] {
            selectFirstSidebarItemWithPath(path);
            setAddingFolder(false);
        });
    });
}

void GlobalStateViewModel::rootFolderReplaced(const fs::path& rootFolderUrl) {
    const auto store = bookmarkStore();
    // removeRootFolder compares with the entries' paths, hence the normalized form; the callback
    // then takes the same steps as a confirmed removal.
    const std::string path = ula::nfcPath(rootFolderUrl).string();
    rootFolders.askToRestoreAccess(
        {store->bookmarkFileUrl(rootFolderUrl), rootFolderUrl.string(), /*volumeMissing=*/false, /*replaced=*/true},
        [this, path] {
            cancelSearch();
            removeRootFolder(path, true);
        });
}

} // namespace trovix::state
