// The global state's search mode, searched folders, detail selection, folder
// loading and the debounced list reload and sharing refresh.
#include "Trovix/state/GlobalStateViewModel.hpp"

#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <algorithm>
#include <utility>

namespace fs = std::filesystem;

namespace trovix::state {

namespace {

using models::search::FocusedField;
using models::search::UserinterfaceStates;

// Focus hand-over when a search starts again in the focused search field and
// when a search ends.
constexpr double refocusSearchFieldDelay = 0.05;
constexpr double leaveSearchModeDelay = 0.1;
constexpr double restoreFocusDelay = 0.05;

// Two empty items are equal, an empty and a filled one are not; the processing state is left to
// the caller.
bool sameItem(const OptionalPimItem& a, const OptionalPimItem& b) {
    return a.has_value() == b.has_value() && (!a || (a->id() == b->id() && a->urlString() == b->urlString()));
}

} // namespace

// --- Search mode ---------------------------------------------------------------------

void GlobalStateViewModel::activateSearch() {
    // leaveSearchMode() compares this count with the one cancelSearch() noted, to see whether a
    // search has started since.
    ++searchActivations_;
    // Starting again from the search field keeps the earlier value, so a cancel can still return
    // to the place the user came from.
    if (focusedField_ != FocusedField::searchFieldView && focusedField_ != FocusedField::noFocus)
        focusedFieldBeforeSearch = focusedField_;
    setUserinterfaceState(UserinterfaceStates::search);
    pruneSearchFolders([this](const std::string& path) { return hasSecurityBookmark(path); });
    ensureSearchFoldersSelected();
    // The folder the user looks at is always part of the search started there.
    if (selectedSidebarItem_ && selectedSidebarItem_->pimItem &&
        models::sidebar::isFolderKind(selectedSidebarItem_->sidebarItemType))
        insertSearchFolder(selectedSidebarItem_->pimItem->urlString());
    if (focusedField_ == FocusedField::searchFieldView) {
        // Through noFocus, so the search field sees a change of focus.
        setFocusedField(FocusedField::noFocus);
        onMain([this] { focusSearchFieldAndRunSearch(); }, refocusSearchFieldDelay);
    } else {
        setFocusedField(FocusedField::searchFieldView);
        runSearch();
    }
}

void GlobalStateViewModel::focusSearchFieldAndRunSearch() {
    setFocusedField(FocusedField::searchFieldView);
    runSearch();
}

void GlobalStateViewModel::runSearch() {
    ++refreshSearchCount_;
    setUserinterfaceState(UserinterfaceStates::search);
    Q_EMIT resetTranscriptSubject();
    setAnimateOcrRects(settings.boolValue(SettingsKeys::animateOcrRectsKey, true));
    Q_EMIT searchParametersSubject(searchParameters_);
}

void GlobalStateViewModel::cancelSearch() {
    // Focus already in the sidebar or the duplicates list stays the target; from elsewhere, such
    // as the search field, it goes back to where it was before the search.
    const FocusedField restore =
        focusedField_ == FocusedField::sidebarView || focusedField_ == FocusedField::duplicatesScanList
            ? focusedField_
            : focusedFieldBeforeSearch;
    Q_EMIT cancelSearchSubject();
    Q_EMIT resetTranscriptSubject();
    // Asked again before the search was left: one end, when the first was
    // due, with the focus chosen last.
    if (leavingSearch && !leavingSearch->searchLeft && leavingSearch->activations == searchActivations_) {
        leavingSearch->restore = restore;
        leavingSearch->keepFocus = false;
        return;
    }
    // The serial ties the delayed steps to this cancel: a callback that finds another serial, or
    // none, does nothing.
    const std::uint64_t serial = ++leavingSearchSerial;
    leavingSearch = LeavingSearch{.restore = restore, .activations = searchActivations_, .serial = serial};
    onMain(
        [this, serial] {
            if (leavingSearch && leavingSearch->serial == serial && !leavingSearch->searchLeft) leaveSearchMode();
        },
        leaveSearchModeDelay);
}

// Runs the steps still due at once; their timers then find nothing to do. The second test is
// needed because leaveSearchMode() drops `leavingSearch` when a newer search has started.
void GlobalStateViewModel::finishLeavingSearch() {
    if (leavingSearch && !leavingSearch->searchLeft) leaveSearchMode();
    if (leavingSearch && leavingSearch->searchLeft) restoreFocusAfterSearch();
}

void GlobalStateViewModel::keepFocusWhileLeavingSearch() {
    if (leavingSearch) leavingSearch->keepFocus = true;
}

void GlobalStateViewModel::leaveSearchMode() {
    // A search started since (typing right after a sidebar click) outlives
    // this cancel: clearing now would erase what was typed.
    if (searchActivations_ != leavingSearch->activations) {
        leavingSearch.reset();
        return;
    }
    // Set before the signals below, so a handler that calls finishLeavingSearch() doesn't enter
    // this method a second time.
    leavingSearch->searchLeft = true;
    // Copied because a handler below may end or replace `leavingSearch`, which is tested again
    // before the focus is touched.
    const std::uint64_t serial = leavingSearch->serial;
    searchParameters_.searchText.clear();
    Q_EMIT searchParametersChanged(); // always: the search field clears itself on it
    setUserinterfaceState(UserinterfaceStates::folder);
    // Only after the switch to the folder state, since loadFolderContent() returns at once during
    // a search. The pending load is taken out first, so it can't run twice.
    if (auto pending = std::exchange(folderLoadAfterSearch, std::nullopt)) loadFolderContent(*pending, false);
    // restoreFocusAfterSearch() looks for noFocus: a different focus by then was set in between.
    if (leavingSearch && leavingSearch->serial == serial && !leavingSearch->keepFocus)
        setFocusedField(FocusedField::noFocus);
    onMain(
        [this, serial] {
            if (leavingSearch && leavingSearch->serial == serial) restoreFocusAfterSearch();
        },
        restoreFocusDelay);
}

void GlobalStateViewModel::restoreFocusAfterSearch() {
    // The caller must have checked that `leavingSearch` is set. It is emptied before the focus
    // changes, so a cancel from a focus handler starts afresh.
    const LeavingSearch steps = *std::exchange(leavingSearch, std::nullopt);
    // Focus put somewhere in between (an arrow key, a click, a request of
    // the remote control) stays there.
    if (steps.keepFocus || focusedField_ != FocusedField::noFocus) return;
    setFocusedField(steps.restore);
    if (steps.restore == FocusedField::listView) focusResultTable();
}

// --- Searched folders ------------------------------------------------------------------

void GlobalStateViewModel::setSearchFolders(std::set<std::string> folders) {
    auto parameters = searchParameters_;
    parameters.rootFolderUrlStrings = std::move(folders);
    setSearchParameters(parameters);
}

void GlobalStateViewModel::insertSearchFolder(const std::string& urlString) {
    if (searchParameters_.rootFolderUrlStrings.contains(urlString)) return;
    auto folders = searchParameters_.rootFolderUrlStrings;
    folders.insert(urlString);
    setSearchFolders(std::move(folders));
}

void GlobalStateViewModel::pruneSearchFolders(const std::function<bool(const std::string& path)>& keep) {
    // What is searchable is judged by the sidebar's items, so nothing is pruned before
    // initialisation is complete: an unfilled list would leave only what `keep` accepts.
    if (!initCompleted) return;
    std::set<std::string> searchable;
    for (const auto& item : sidebarItemsSearch_)
        if (item.pimItem) searchable.insert(item.pimItem->urlString());
    std::set<std::string> kept;
    for (const auto& path : searchParameters_.rootFolderUrlStrings)
        if (searchable.contains(path) || keep(path)) kept.insert(path);
    setSearchFolders(std::move(kept));
}

void GlobalStateViewModel::ensureSearchFoldersSelected() {
    const auto& searched = searchParameters_.rootFolderUrlStrings;
    // Counts only folders in the search sidebar: a path kept just for its bookmark doesn't stop
    // the defaults from being added, and stays selected beside them.
    const bool anySearched = std::any_of(sidebarItemsSearch_.begin(), sidebarItemsSearch_.end(), [&](const auto& item) {
        return item.pimItem && searched.contains(item.pimItem->urlString());
    });
    if (anySearched) return;
    auto folders = searched;
    // The Apple Mail source is not a default, though one already selected counts as a searched
    // folder above.
    for (const auto& item : sidebarItemsSearch_)
        if (item.pimItem && item.sidebarItemType != models::sidebar::SidebarItemTypes::appleMailSource)
            folders.insert(item.pimItem->urlString());
    setSearchFolders(std::move(folders));
}

// Lists names in sidebar order, three at most: A, B, C and D give “A, B, C, …”, three names get no
// ellipsis, and none gives an en dash.
std::string GlobalStateViewModel::searchFoldersDisplayText() const {
    std::vector<std::string> names;
    for (const auto& item : sidebarItemsSearch_)
        if (item.pimItem && searchParameters_.rootFolderUrlStrings.contains(item.pimItem->urlString()))
            names.push_back(item.pimItem->fileName());
    if (names.empty()) return "\u2013";
    std::string text;
    for (std::size_t i = 0; i < std::min<std::size_t>(names.size(), 3); ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > 3) text += ", \u2026";
    return text;
}

bool GlobalStateViewModel::hasSecurityBookmark(const std::string& path) const {
    // With the error code a failed check counts as no bookmark and doesn't throw. Only the file's
    // existence is tested, not its content.
    std::error_code error;
    return fs::exists(bookmarkStore()->bookmarkFileUrl(fs::path(path)), error);
}

// --- Lists and the detail pane ------------------------------------------------------------

std::optional<fs::path> GlobalStateViewModel::selectedListItemRootFolderUrl() const {
    OptionalPimItem selected;
    if (userinterfaceState_ == UserinterfaceStates::search) {
        if (searchList) selected = searchList->selectedItem();
    } else if (folderListSelection) {
        selected = folderListSelection();
    }
    if (!selected) return std::nullopt;
    return selected->rootFolderUrl();
}

void GlobalStateViewModel::selectDetailsItem(const OptionalPimItem& item) {
    const bool searching = userinterfaceState_ == UserinterfaceStates::search;
    const bool quoting = searching && searchParameters_.searchWithQuotes;
    // The processing state counts too, so the same document is sent again once its state changes.
    // The dereference holds because sameItem() is true only when both are filled or both empty.
    const bool sameState =
        sameItem(item, selectDetailsItemOld_) &&
        (!item || item->processingState() == selectDetailsItemOld_->processingState());
    if (sameState && selectDetailsSearchWithQuotesOld_ == quoting) return;
    // Stored before the signal, so a handler that selects the same item again ends at the test
    // above.
    setSelectDetailsItemOld(item);
    setSelectDetailsSearchWithQuotesOld(quoting);
    Q_EMIT selectDetailsItemSubject(item, searching ? OptionalSearchParameters(searchParameters_) : std::nullopt);
}

void GlobalStateViewModel::focusList() {
    setFocusedField(FocusedField::listView);
    if (userinterfaceState_ == UserinterfaceStates::search)
        Q_EMIT selectFirstSearchListItemSubject();
    else if (userinterfaceState_ == UserinterfaceStates::folder)
        Q_EMIT selectFirstListItemSubject();
}

void GlobalStateViewModel::loadFolderContent(const OptionalPimItem& item, bool selectFirstItem) {
    if (userinterfaceState_ == UserinterfaceStates::search) return;
    Q_EMIT resetTranscriptSubject();
    setUserinterfaceState(UserinterfaceStates::folder);
    setContentListItem(item);
    Q_EMIT loadFolderContentSubject(item, selectFirstItem);
}

// --- Reload and sharing refresh --------------------------------------------------------------

void GlobalStateViewModel::requestListReload() {
    if (userinterfaceState_ == UserinterfaceStates::search) return;
    api::DiagnosticsCollector::shared().increment("list.reload.requested");
    const auto now = platform::Scheduler::shared().clock().now();
    // The wait is measured from the first request of a burst, not the latest, so steady requests
    // can't put the reload off forever.
    if (!firstPendingReloadTime) firstPendingReloadTime = now;
    const double elapsed = platform::toSeconds(now - *firstPendingReloadTime);
    // Say the maximum is 5 s and the debounce 1 s: 2 s into a burst the delay is min(3, 1) = 1, at
    // 4.5 s it is min(0.5, 1) = 0.5, and from 5 s on it is 0.
    const double delay = std::min(std::max(reloadMaximumWaitSeconds - elapsed, 0.0), reloadDebounceSeconds);
    const auto reload = [this] {
        // Cleared first, so a request made during the reload opens a new burst.
        firstPendingReloadTime.reset();
        performListReload();
    };
    if (delay <= 0) {
        pendingReload.cancel();
        reload();
    } else {
        pendingReload.start(delay, reload);
    }
}

void GlobalStateViewModel::performListReload() {
    // Tested again because a search may have started while the timer ran.
    if (userinterfaceState_ == UserinterfaceStates::search) return;
    api::DiagnosticsCollector::shared().record("list.reload", "");
    loadFolderContent(selectedSidebarItem_ ? selectedSidebarItem_->pimItem : std::nullopt, false);
}

void GlobalStateViewModel::requestSharingRefresh() {
    // Unlike with the list reload, later requests don't move the timer: the refresh comes a fixed
    // delay after the first.
    if (pendingSharingRefresh.pending()) return;
    pendingSharingRefresh.start(sharingRefreshDelaySeconds, [this] {
        ++sharingRefreshCount;
        Q_EMIT sharingEnabledRefreshHackChanged();
    });
}

} // namespace trovix::state
