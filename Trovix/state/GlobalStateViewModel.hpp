#pragma once
// GlobalStateViewModel — the application-wide observable state: the settings
// the interface mirrors, the sidebar and its selection, the search request
// and the interface mode, keyboard focus, busy and sheet flags, and the change
// signals (the "...Subject" signals) through which the result lists, the
// detail pane and the transcript are told what to do. One instance lives for
// the whole run; the windows read its properties, the lists reach it through
// search::SearchListHost.
//
// Start-up (one thread of its own, started by the constructor):
//   1. "asyncInit Task entry (<n> folders)"
//   2. each registered folder, one after another: "initialRun[<i>] start:
//      <name>", the registry starts its data manager, "initialRun[<i>] done:
//      <name>"; then "all initialRuns done"
//   3. each registered folder retries its failed cloud conversions, one after
//      another; "retryAllFailedCloudItems done"
//   4. on the main executor: the sidebar is built from the stored list and
//      the registered folders, the stored selection and transcript mode come
//      back (isRestoringStartupState becomes false); "asyncInit done —
//      asyncInitCompleted=true" and asyncInitCompleted becomes true; the index
//      maintenance queue is released
//   5. on the main executor: folders whose bookmarks no longer resolve are
//      offered for restoring.
// Every line goes through logStartup. A stop request (stopStartup, the quit)
// ends the start-up between two folders; the folder being started finishes.
// Registered folders are those of the stored folder bookmarks whose storage
// folder can be determined; an AI folder's folder_config.json says
// "aifolder": true.
//
// Search mode: activateSearch enters it and publishes the search request;
// cancelSearch leaves it in timed steps (0.1 s: query cleared, folder mode,
// no focus; 0.05 s later: the focus from before the search comes back,
// unless it was put somewhere meanwhile); a search activated within those
// 0.1 s drops the cancel's steps. While the steps are due, isLeavingSearch()
// is true; finishLeavingSearch() runs them at once (a request of the remote
// control does, so it acts on the state the steps leave), and
// keepFocusWhileLeavingSearch() leaves the focus to where the user moved it.
// A
// sidebar selection made during a search (a folder added then, for one) ends
// the search and its folder is loaded once folder mode is back: the load
// itself does nothing in search mode, so it would be lost.
// The searched folders (searchParameters().rootFolderUrlStrings) are stored
// under "searchFolderUrlStringsKey" whenever they change; the Apple Mail
// source is in them by its fixed identifier (appleMailSourceIdentifier).
//
// Timed work runs on the shared scheduler and then on the main executor: the
// focus hand-over (0.05 s, 0.1 s), the folder-list reload (0.3 s after the
// last request, at most 1.5 s after the first), the sharing refresh (0.5 s),
// the processing flag (7 s after the last activity), the AI-processing flag
// (8 s), the quit (0.01 s, 0.25 s).
//
// Observed properties notify only when their value changes (searchText
// cleared by cancelSearch always notifies). Threading: an object of the main
// thread, including destruction; the start-up thread, the engine's listener
// and the scheduler reach it only through the main executor, and nothing
// queued runs after the object is gone.

#include "Platform/MainTimer.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/RootFolderManager.hpp"
#include "Trovix/models/aifolders/AiFolderSetupViewModel.hpp"
#include "Trovix/models/search/SearchListHost.hpp"
#include "Trovix/models/sheets/ModalSheetViewStates.hpp"
#include "Trovix/models/sidebar/SidebarManager.hpp"
#include "Trovix/models/transcript/TranscriptOcrItem.hpp"
#include "Trovix/state/InterfaceModes.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
class PimFilePresenter_v3;
} // namespace trovix::indexing
namespace trovix::models::search {
class ListSearchViewModel;
}

namespace trovix::state {

class BackgroundTasks;

using OptionalPimItem = std::optional<PimItem>;
using OptionalSearchParameters = std::optional<SearchParameters>;

/// What the global state asks of the windows: the folder panel and the alerts
/// of the folder registry, the result table's focus and the browser. The
/// views implement it; tests script it. Main thread.
class GlobalStateViews : public indexing::RootFolderPrompts {
public:
    /// Makes the result table the keyboard focus of its window, when it is in one.
    virtual void focusResultTable() = 0;
    /// Opens `url` in the user's browser.
    virtual void openUrl(const std::string& url) = 0;
};

class GlobalStateViewModel : public QObject, public models::search::SearchListHost {
    Q_OBJECT
    Q_PROPERTY(bool asyncInitCompleted READ asyncInitCompleted NOTIFY asyncInitCompletedChanged)
    Q_PROPERTY(bool isRestoringStartupState READ isRestoringStartupState NOTIFY isRestoringStartupStateChanged)
    Q_PROPERTY(trovix::models::search::FocusedField focusedField READ focusedField WRITE setFocusedField NOTIFY
                   focusedFieldChanged)
    Q_PROPERTY(bool isEditingSidebarGroup READ isEditingSidebarGroup WRITE setEditingSidebarGroup NOTIFY
                   isEditingSidebarGroupChanged)
    Q_PROPERTY(std::int64_t sharingEnabledRefreshHack READ sharingEnabledRefreshHack NOTIFY
                   sharingEnabledRefreshHackChanged)
    Q_PROPERTY(trovix::models::sidebar::SidebarItemList sidebarItems READ sidebarItems WRITE setSidebarItems NOTIFY
                   sidebarItemsChanged)
    Q_PROPERTY(trovix::models::sidebar::SidebarItemList sidebarItemsSearch READ sidebarItemsSearch NOTIFY
                   sidebarItemsSearchChanged)
    Q_PROPERTY(trovix::models::sidebar::OptionalSidebarItem selectedSidebarItem READ selectedSidebarItem WRITE
                   setSelectedSidebarItem NOTIFY selectedSidebarItemChanged)
    Q_PROPERTY(bool showTemplates READ showTemplates NOTIFY showTemplatesChanged)
    Q_PROPERTY(trovix::state::OptionalPimItem contentListItem READ contentListItem NOTIFY contentListItemChanged)
    Q_PROPERTY(trovix::models::search::UserinterfaceStates userinterfaceState READ userinterfaceState WRITE
                   setUserinterfaceState NOTIFY userinterfaceStateChanged)
    Q_PROPERTY(bool isListViewBusy READ isListViewBusy WRITE setListViewBusy NOTIFY isListViewBusyChanged)
    Q_PROPERTY(std::int64_t searchResultsCount READ searchResultsCount WRITE setSearchResultsCount NOTIFY
                   searchResultsCountChanged)
    Q_PROPERTY(trovix::SearchParameters searchParameters READ currentSearchParameters WRITE setSearchParameters
                   NOTIFY searchParametersChanged)
    Q_PROPERTY(trovix::state::OptionalPimItem selectDetailsItemOld READ selectDetailsItemOld NOTIFY
                   selectDetailsItemOldChanged)
    Q_PROPERTY(std::optional<bool> selectDetailsSearchWithQuotesOld READ selectDetailsSearchWithQuotesOld NOTIFY
                   selectDetailsSearchWithQuotesOldChanged)
    Q_PROPERTY(bool checkBoxFuerBearbeitetEinblenden READ checkBoxFuerBearbeitetEinblenden WRITE
                   setCheckBoxFuerBearbeitetEinblenden NOTIFY checkBoxFuerBearbeitetEinblendenChanged)
    Q_PROPERTY(trovix::models::sheets::SettingsViewTabs selectedSettingsViewTab READ selectedSettingsViewTab WRITE
                   setSelectedSettingsViewTab NOTIFY selectedSettingsViewTabChanged)
    Q_PROPERTY(bool animateOcrRects READ animateOcrRects NOTIFY animateOcrRectsChanged)
    Q_PROPERTY(trovix::state::TranscriptVisibleTypes transcriptVisibleType READ transcriptVisibleType WRITE
                   setTranscriptVisibleType NOTIFY transcriptVisibleTypeChanged)
    Q_PROPERTY(bool processingBusy READ processingBusy NOTIFY processingBusyChanged)
    Q_PROPERTY(std::int64_t quickLookTrigger READ quickLookTrigger WRITE setQuickLookTrigger NOTIFY
                   quickLookTriggerChanged)
    Q_PROPERTY(bool showingModalSheet READ showingModalSheet WRITE setShowingModalSheet NOTIFY showingModalSheetChanged)
    Q_PROPERTY(bool aiProcessingBusy READ aiProcessingBusy NOTIFY aiProcessingBusyChanged)
    Q_PROPERTY(bool isAddingFolder READ isAddingFolder WRITE setAddingFolder NOTIFY isAddingFolderChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(bool dataFolderWritable READ dataFolderWritable NOTIFY dataFolderWritableChanged)

public:
    /// Settings of the global state's own (the others are in SettingsKeys).
    static constexpr const char* mailSourceEnabledKey = "mailSourceEnabled";

    static constexpr double reloadDebounceSeconds = 0.3;
    static constexpr double reloadMaximumWaitSeconds = 1.5;
    static constexpr double sharingRefreshDelaySeconds = 0.5;
    static constexpr double processingBusySeconds = 7.0;
    static constexpr double aiProcessingShowTimeSeconds = 8.0;

    /// One registered folder as the start-up starts it.
    struct RootFolderEntry {
        std::filesystem::path url;
        indexing::RootFolderTypes kind = indexing::RootFolderTypes::searchableFolder;
        std::shared_ptr<indexing::PimFilePresenter_v3> presenter; ///< null when folders are not watched
    };

    struct Services {
        indexing::CoreManagerData* registry = nullptr; ///< must outlive the object
        /// The bookmark store; default: a new SecurityBookmarks.
        std::function<std::unique_ptr<SecurityBookmarks>()> bookmarks;
        /// False: the folders get no file presenter (tests that don't watch).
        bool watchFolders = true;
    };

    /// Listens to the registry and starts the start-up at once. Main thread.
    explicit GlobalStateViewModel(Services services, QObject* parent = nullptr);
    /// Stops and joins the start-up and the folder removals, stops listening.
    ~GlobalStateViewModel() override;

    /// The windows; null (the default) answers every panel and alert with
    /// nothing chosen. Must outlive the object or be reset.
    void setViews(GlobalStateViews* views);
    /// Connects the search list to the search subjects; it must outlive the
    /// object. Its selection counts for selectedListItemRootFolderUrl.
    void attachSearchList(models::search::ListSearchViewModel& list);
    /// Where the folder list's selection is read (selectedListItemRootFolderUrl).
    void setFolderListSelection(std::function<OptionalPimItem()> selection);
    /// The Apple Mail indexer's start and stop (the mail source switched on
    /// or off); empty ones are skipped.
    void setMailIndexer(std::function<void()> start, std::function<void()> stop);

    /// The registry of root folders with its panels and alerts (drop handlers
    /// and the folder endpoint admit folders through it).
    indexing::RootfolderManager& rootfolderManager() { return rootFolders; }
    /// The AI-folder setup's model, the one every page of the setup sheet
    /// shares: it reads the sidebar's entries and checks folders with the
    /// registry, whose panels and alerts it uses. Created on first use.
    models::aifolders::AiFolderSetupViewModel& aiFolderSetupViewModel();
    /// Starts the AI-folder setup: leaves search mode, loads the setup model
    /// with `folder`'s stored setup (none: an empty setup) and asks for the
    /// setup's intro sheet.
    void startAiFolderSetup(const std::optional<std::filesystem::path>& folder);
    const models::sidebar::SidebarManager& sidebarManager() const { return sidebar; }

    // --- Settings: read on access, written on assignment ------------------------
    std::int64_t startSearchCharacterCount() const override;
    std::optional<std::string> selectedSidebarUrlPath() const;
    bool showBusySheet() const;
    std::int64_t transcriptOcrItemGlobalCount() const;
    bool showRecentScanItems() const;
    bool mailSourceEnabled() const;

    // --- Start-up and folder observation -------------------------------------------
    /// The start-up list (see the file comment).
    std::vector<RootFolderEntry> loadRootFolderEntries() const;
    /// Ends the start-up (between two folders) and waits for its thread, and
    /// for the folder starts and removals under way. The quit calls it.
    void stopStartup();
    /// Follows the folder's data manager: its item changes keep the processing
    /// flag on (at most once per 3 s per folder). A folder observed already
    /// keeps its first subscription.
    void observeRootFolder(const std::shared_ptr<indexing::BalancedDataManager>& manager);
    void stopObservingRootFolder(const std::filesystem::path& rootFolderUrl);
    /// The folders observed now.
    std::set<std::filesystem::path> observedRootFolders() const;
    /// A new recent scan: the scans entry appears when missing and
    /// "showRecentScanItems" is on; the shown folder is loaded again. The
    /// constructor installs it as the recent scans' new-scan action, beside
    /// the unread-count listener (launcher badge and unreadScanCountChanged)
    /// and the sharing refresh; the destructor removes them.
    void handleNewRecentScan();

    // --- Search mode and detail selection ----------------------------------------
    void activateSearch();
    /// Publishes the current search parameters on searchParametersSubject.
    void runSearch();
    /// How many searches runSearch has started.
    std::int64_t refreshSearchCount() const { return refreshSearchCount_; }
    void cancelSearch();
    /// True from cancelSearch until its timed steps have run.
    bool isLeavingSearch() const { return leavingSearch.has_value(); }
    /// Runs the timed steps of a cancelSearch still due at once, in order.
    void finishLeavingSearch();
    /// Focus moved by the user while a cancelSearch's steps are due: they
    /// leave the focus alone (the query and the mode change as always).
    void keepFocusWhileLeavingSearch();
    void focusSearchFieldAndRunSearch();
    /// Drops the searched folders that are not searchable sidebar entries and
    /// for which `keep` says no; nothing before the start-up has completed.
    void pruneSearchFolders(const std::function<bool(const std::string& path)>& keep);
    /// Selects every searchable folder (not the mail source) when none of the
    /// searchable entries is searched.
    void ensureSearchFoldersSelected();
    /// The searched entries' names, "–" for none, three at most and ", …".
    std::string searchFoldersDisplayText() const;
    /// The root folder of the item selected in the list on screen.
    std::optional<std::filesystem::path> selectedListItemRootFolderUrl() const;
    /// Publishes `item` for the detail pane unless it is the one published
    /// last, in the same processing state and quoting mode.
    void selectDetailsItem(const OptionalPimItem& item) override;
    void focusList();
    /// Shows a folder in the folder list; nothing in search mode.
    void loadFolderContent(const OptionalPimItem& item, bool selectFirstItem);
    /// True when a bookmark file exists for the folder at `path`.
    bool hasSecurityBookmark(const std::string& path) const;

    // --- List reload and sharing refresh --------------------------------------------
    void requestListReload();
    void requestSharingRefresh();

    // --- Sidebar ------------------------------------------------------------------
    void setScannedFilesItemVisible(bool visible);
    void applyAppleMailSourceEnabled(bool enabled);
    /// The user's switch of the Apple Mail source: off at once; on at once
    /// when the sidebar already holds the Apple Mail entry, else the mail
    /// onboarding sheet opens and the source stays off until the sheet is
    /// completed (it turns the source on itself).
    void requestAppleMailSourceEnabled(bool enabled);
    void appendSidebarItem(const models::sidebar::SidebarItem& item);
    void replaceSidebarItem(const models::sidebar::SidebarItem& item, const models::sidebar::SidebarItem& newItem);
    /// Moves the entries at `fromOffsets` before the entry at `toOffset`
    /// (a list's drag-and-drop move); offsets outside the list are ignored.
    void moveSidebarItems(const std::set<std::size_t>& fromOffsets, std::size_t toOffset);
    /// Headers go at once, the pseudo entries are switched off, a folder or
    /// shortcut goes after the user confirmed ("Remove Folder").
    void removeSidebarItem(const models::sidebar::SidebarItem& item);
    /// Removes, without asking, every entry whose path or title is `path`; for
    /// a folder (`isFolder`) its index and bookmark go in the background, the
    /// folder's files stay. The local API's folder removal.
    void removeRootFolder(const std::string& path, bool isFolder);
    void reloadSidebarItems(const std::vector<std::string>& rootFolderPaths);
    bool computeShowTemplates() const;

    // --- Adding root folders -------------------------------------------------------
    /// Asks for a folder and registers it as a searchable folder.
    void addFolder();
    /// Registers `url` (a folder the user granted) as a folder of `type`:
    /// marks the application busy and hands the outcome to
    /// scheduleAddRootFolder. A folder registered already is only selected.
    void registerRootFolder(const std::filesystem::path& url, indexing::RootFolderTypes type);
    /// The completion of RootfolderManager::addRootFolder: queues addRootFolder
    /// on the main executor. Any thread.
    void scheduleAddRootFolder(bool success, const std::filesystem::path& url, indexing::RootFolderTypes type);
    /// Registers an admitted folder: sidebar entry at once, engine start in the
    /// background, selection when the engine runs. A folder registered already
    /// (same NFC path) is only selected, and its engine started anew when
    /// another folder or a link had taken its place: chosen again, it is
    /// scanned, searched and served as the folder now recorded.
    void addRootFolder(bool success, const std::filesystem::path& url, indexing::RootFolderTypes type);
    /// Another folder or a link took the place of a registered folder (the
    /// registry's listener): the restore alert says so and offers to choose
    /// the folder again, to wait, or to remove it.
    void rootFolderReplaced(const std::filesystem::path& rootFolderUrl);

    // --- Sheets, busy indicators, quitting ------------------------------------------
    /// Asks for a sheet on the next turn of the main executor; nothing when a
    /// sheet of the same state is showing already, or for workFolderProcessing
    /// while the busy-sheet setting ("showBusySheetKey", default on) is off.
    void showModalSheet(models::sheets::ModalSheetViewStates state,
                        const std::optional<std::filesystem::path>& url = std::nullopt);
    /// The orderly quit of the Quit command and of termination signals: sets
    /// the quitting flag, closes an open sheet 0.01 s later and asks for
    /// termination (terminationRequested) 0.25 s later. Once per process.
    void quitApplication();
    bool isQuitting() const { return quitting; }
    /// Processing activity: processingBusy stays on until 7 s after the last call.
    void startBusyTimer();
    void stopBusyTimer();
    /// The engine reports that an AI folder began processing now.
    void aiProcessingDidStart(const std::filesystem::path& rootFolderUrl);
    /// aiProcessingBusy for the folder now selected: on for 8 s when its AI
    /// processing began less than 8 s ago; then the folder is loaded again.
    void updateAiProcessingBusy(const std::optional<std::filesystem::path>& rootFolderUrl);
    /// Publishes a text block the user made, numbered by the global count.
    void addTranscriptOcrItemSearch(const std::string& text);
    /// Asks before an external link is opened in the browser ("Open Link").
    void showOpenLinkAlert(const std::string& urlString);
    /// The registry's report that the index can (not) be written. Going
    /// unwritable shows one alert per episode (once the windows exist); the
    /// engine's retry passes write the waiting documents when it works again.
    /// A folder whose index can't be read whole (its searches are incomplete)
    /// is named in the alert, shown once more if it comes later in the episode.
    void setDataFolderWritable(bool writable);
    /// Opens the link, with the campaign items for the web store's pages;
    /// nothing for a text that is no absolute http or https URL.
    void openExternalLink(const std::string& urlString);

    // --- Observed properties ----------------------------------------------------------
    bool asyncInitCompleted() const { return initCompleted; }
    bool isRestoringStartupState() const { return restoringStartupState; }
    models::search::FocusedField focusedField() const override { return focusedField_; }
    void setFocusedField(models::search::FocusedField field) override;
    bool isEditingSidebarGroup() const { return editingSidebarGroup; }
    void setEditingSidebarGroup(bool editing);
    std::int64_t sharingEnabledRefreshHack() const { return sharingRefreshCount; }
    /// The recent scans' unread count (the sidebar's badge); unreadScanCountChanged tells of changes.
    std::int64_t unreadScanCount() const;
    const models::sidebar::SidebarItemList& sidebarItems() const { return sidebarItems_; }
    /// Stores the list and, also when it is unchanged, rebuilds the searchable
    /// entries (and the snapshot for other threads) and showTemplates.
    void setSidebarItems(const models::sidebar::SidebarItemList& items);
    const models::sidebar::SidebarItemList& sidebarItemsSearch() const { return sidebarItemsSearch_; }
    const models::sidebar::OptionalSidebarItem& selectedSidebarItem() const { return selectedSidebarItem_; }
    /// Stores the selection; a different one runs the selection follow-up.
    void setSelectedSidebarItem(const models::sidebar::OptionalSidebarItem& item);
    bool showTemplates() const { return showTemplates_; }
    const OptionalPimItem& contentListItem() const { return contentListItem_; }
    models::search::UserinterfaceStates userinterfaceState() const override { return userinterfaceState_; }
    void setUserinterfaceState(models::search::UserinterfaceStates state);
    bool isListViewBusy() const { return listViewBusy; }
    void setListViewBusy(bool busy) override;
    std::int64_t searchResultsCount() const override { return searchResultsCount_; }
    void setSearchResultsCount(std::int64_t count) override;
    const SearchParameters& currentSearchParameters() const { return searchParameters_; }
    std::optional<SearchParameters> searchParameters() const override { return searchParameters_; }
    /// Stores new parameters; a change of the searched folders is stored in the settings.
    void setSearchParameters(const SearchParameters& parameters);
    const OptionalPimItem& selectDetailsItemOld() const { return selectDetailsItemOld_; }
    std::optional<bool> selectDetailsSearchWithQuotesOld() const { return selectDetailsSearchWithQuotesOld_; }
    bool checkBoxFuerBearbeitetEinblenden() const { return checkBoxFuerBearbeitetEinblenden_; }
    /// Stores the mirror and the setting of the same name.
    void setCheckBoxFuerBearbeitetEinblenden(bool value);
    models::sheets::SettingsViewTabs selectedSettingsViewTab() const { return settingsTab; }
    void setSelectedSettingsViewTab(models::sheets::SettingsViewTabs tab);
    bool animateOcrRects() const { return animateOcrRects_; }
    /// Hit rectangles pulse; every search sets it again from "animateOcrRectsKey".
    void setAnimateOcrRects(bool value);
    TranscriptVisibleTypes transcriptVisibleType() const { return transcriptVisibleType_; }
    /// Stores the mode and writes it to "isTranscriptViewVisible2".
    void setTranscriptVisibleType(TranscriptVisibleTypes type);
    bool processingBusy() const { return processingBusy_; }
    std::int64_t quickLookTrigger() const { return quickLookTrigger_; }
    void setQuickLookTrigger(std::int64_t value);
    bool showingModalSheet() const { return sheetShowing; }
    /// The sheet last asked for (showModalSheet); invalid again once the flag is cleared.
    models::sheets::ModalSheetViewStates modalSheetState() const { return currentSheet; }
    /// Stores the flag; a change from true to false outside a quit asks the
    /// delegate to end the sheet window (sheetDismissRequested).
    void setShowingModalSheet(bool showing);
    bool aiProcessingBusy() const { return aiProcessingBusy_; }
    bool isAddingFolder() const { return addingFolder; }
    void setAddingFolder(bool adding);
    /// The list loads, AI processing shows, or a folder is being added.
    bool isBusy() const { return listViewBusy || aiProcessingBusy_ || addingFolder; }
    /// False while the index can't be written (documents wait for it).
    bool dataFolderWritable() const { return dataFolderWritable_; }

    // --- search::SearchListHost --------------------------------------------------------
    void focusResultTable() override;

Q_SIGNALS:
    void asyncInitCompletedChanged(bool completed);
    void isRestoringStartupStateChanged();
    void focusedFieldChanged();
    void isEditingSidebarGroupChanged();
    void sharingEnabledRefreshHackChanged();
    /// The recent scans' unread count may have changed.
    void unreadScanCountChanged();
    void sidebarItemsChanged();
    void sidebarItemsSearchChanged();
    void selectedSidebarItemChanged();
    void showTemplatesChanged();
    void contentListItemChanged();
    void userinterfaceStateChanged();
    void isListViewBusyChanged();
    void searchResultsCountChanged();
    void searchParametersChanged();
    void selectDetailsItemOldChanged();
    void selectDetailsSearchWithQuotesOldChanged();
    void checkBoxFuerBearbeitetEinblendenChanged();
    void selectedSettingsViewTabChanged(trovix::models::sheets::SettingsViewTabs tab);
    void animateOcrRectsChanged();
    void transcriptVisibleTypeChanged();
    void processingBusyChanged();
    void quickLookTriggerChanged();
    void showingModalSheetChanged(bool showing);
    void aiProcessingBusyChanged();
    void isAddingFolderChanged();
    void isBusyChanged();
    void dataFolderWritableChanged();

    // The change subjects: sent on the main thread, received by the lists, the
    // detail pane and the transcript.
    void resetListViewModelDelegateSubject();
    void selectListItemSubject(const trovix::state::OptionalPimItem& item);
    void selectFirstListItemSubject();
    void selectSearchListItemSubject(const trovix::state::OptionalPimItem& item);
    void selectFirstSearchListItemSubject();
    void loadFolderContentSubject(const trovix::state::OptionalPimItem& item, bool selectFirstItem);
    void searchParametersSubject(const trovix::state::OptionalSearchParameters& parameters);
    void cancelSearchSubject();
    void selectDetailsItemSubject(const trovix::state::OptionalPimItem& item,
                                  const trovix::state::OptionalSearchParameters& parameters);
    void resetTranscriptSubject();
    void addTranscriptOcrItemSearchSubject(const trovix::models::transcript::TranscriptOcrItem& item);
    /// A registered folder's engine runs and is followed now (observeRootFolder);
    /// the detail pane follows its changed items too.
    void rootFolderObserved(const std::shared_ptr<trovix::indexing::BalancedDataManager>& manager);
    /// The folder's engine is no longer followed (stopObservingRootFolder).
    void rootFolderObservationEnded(const std::filesystem::path& rootFolderUrl);
    /// The user removed the searchable folder from the application.
    void rootFolderRemoved(const std::filesystem::path& rootFolderUrl);

    /// The delegate presents the sheet window for `state`.
    void presentModalSheetRequested(trovix::models::sheets::ModalSheetViewStates state,
                                    const std::optional<std::filesystem::path>& url);
    /// The delegate ends the sheet window on the main window.
    void sheetDismissRequested();
    /// The delegate terminates the application.
    void terminationRequested();

private:
    class ViewsPrompts;
    /// A folder whose item changes keep the processing flag on.
    struct ObservedFolder {
        std::weak_ptr<indexing::BalancedDataManager> manager;
        std::uint64_t subscription = 0;
        std::optional<platform::Instant> lastDelivery;
        platform::MainTimer trailingDelivery; // the latest change of a 3 s interval
    };

    // Start-up
    void asyncInit(std::stop_token stop, const std::vector<RootFolderEntry>& entries);
    /// Steps 2 and 3 of the start-up; false when stopped on the way.
    bool startRootFolders(std::stop_token stop, const std::vector<RootFolderEntry>& entries);
    void restoreStartupState(const std::vector<RootFolderEntry>& entries);
    void markAsyncInitCompleted();
    void folderItemsRefreshed(const std::filesystem::path& rootFolderUrl);
    void applySidebarSelection(const models::sidebar::OptionalSidebarItem& selection);

    // Helpers
    /// Runs `work` on the main executor, `after` seconds from now (0: next
    /// turn), unless the object is gone by then.
    void onMain(std::function<void()> work, double after = 0);
    void performListReload();
    void setSidebarItemsSearch(const models::sidebar::SidebarItemList& items);
    void refreshShowTemplates();
    /// Edits a copy of the sidebar list and assigns it.
    void editSidebarItems(const std::function<void(models::sidebar::SidebarItemList&)>& edit);
    void saveSidebarItems();
    void selectFirstSidebarItemWithPath(const std::string& path);
    void insertSearchFolder(const std::string& urlString);
    void setSearchFolders(std::set<std::string> folders);
    void setContentListItem(const OptionalPimItem& item);
    void setProcessingBusy(bool busy);
    void setAiProcessingBusy(bool busy);
    void setSelectDetailsItemOld(const OptionalPimItem& item);
    void setSelectDetailsSearchWithQuotesOld(std::optional<bool> quoting);
    /// Assigns one of isBusy's inputs and sends its own change signal and,
    /// when isBusy changed with it, isBusyChanged.
    void setBusyInput(bool& input, bool value, void (GlobalStateViewModel::*changed)());
    void storeSetting(const char* key, nlohmann::json value);
    /// The alert of an unwritable index, once per episode, when the windows exist.
    void showDataFolderAlertIfDue();
    std::unique_ptr<SecurityBookmarks> bookmarkStore() const;

    /// Set by the destructor; queued work checks it before touching the
    /// object. First, so every closure made during construction can hold it.
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    const Services services;
    platform::SettingsStore& settings;
    models::sidebar::SidebarManager sidebar;
    std::unique_ptr<ViewsPrompts> prompts;
    indexing::RootfolderManager rootFolders;
    std::unique_ptr<models::aifolders::AiFolderSetupViewModel> aiFolderSetup;
    GlobalStateViews* views = nullptr;
    models::search::ListSearchViewModel* searchList = nullptr;
    std::function<OptionalPimItem()> folderListSelection;
    std::function<void()> startMailIndexer;
    std::function<void()> stopMailIndexer;

    // Observed state
    bool initCompleted = false;
    bool restoringStartupState = true;
    models::search::FocusedField focusedField_ = models::search::FocusedField::noFocus;
    bool editingSidebarGroup = false;
    std::int64_t sharingRefreshCount = 0;
    models::sidebar::SidebarItemList sidebarItems_;
    models::sidebar::SidebarItemList sidebarItemsSearch_;
    models::sidebar::OptionalSidebarItem selectedSidebarItem_;
    bool showTemplates_ = true;
    OptionalPimItem contentListItem_;
    models::search::UserinterfaceStates userinterfaceState_ = models::search::UserinterfaceStates::folder;
    bool listViewBusy = false;
    std::int64_t searchResultsCount_ = 0;
    SearchParameters searchParameters_;
    OptionalPimItem selectDetailsItemOld_;
    std::optional<bool> selectDetailsSearchWithQuotesOld_;
    bool checkBoxFuerBearbeitetEinblenden_ = false;
    models::sheets::SettingsViewTabs settingsTab = models::sheets::SettingsViewTabs::appearance;
    bool animateOcrRects_ = false;
    TranscriptVisibleTypes transcriptVisibleType_ = TranscriptVisibleTypes::split;
    bool processingBusy_ = false;
    std::int64_t quickLookTrigger_ = 0;
    bool sheetShowing = false;
    bool aiProcessingBusy_ = false;
    std::map<std::filesystem::path, WallTime> aiProcessingDidStartDate;
    bool addingFolder = false;
    bool dataFolderWritable_ = true;

    // Plain state
    /// What the data folder's alert told in the current episode of an
    /// unwritable index: nothing yet, that writes wait, or that searches are
    /// incomplete too (each told at most once).
    enum class DataFolderAlert { none, writes, incompleteSearches };
    DataFolderAlert dataFolderAlertShown = DataFolderAlert::none;
    models::search::FocusedField focusedFieldBeforeSearch = models::search::FocusedField::sidebarView;
    /// The folder of a sidebar selection made in search mode, loaded when
    /// cancelSearch has brought folder mode back.
    std::optional<OptionalPimItem> folderLoadAfterSearch;
    std::int64_t refreshSearchCount_ = 0;
    /// Counts activateSearch calls, so a cancel's delayed step can tell that
    /// a new search has begun since it was asked for.
    std::uint64_t searchActivations_ = 0;
    /// The timed steps of cancelSearch still due. A cancelSearch before the
    /// search was left only chooses the focus again; one after it replaces
    /// the focus step (`serial` tells the timers apart).
    struct LeavingSearch {
        models::search::FocusedField restore;
        std::uint64_t activations;
        std::uint64_t serial;
        bool searchLeft = false; // the first step has run
        bool keepFocus = false;
    };
    std::optional<LeavingSearch> leavingSearch;
    std::uint64_t leavingSearchSerial = 0;
    void leaveSearchMode();
    void restoreFocusAfterSearch();
    std::optional<platform::Instant> firstPendingReloadTime;
    models::sheets::ModalSheetViewStates currentSheet = models::sheets::ModalSheetViewStates::invalid;
    bool quitting = false;
    std::map<std::filesystem::path, ObservedFolder> observed;

    platform::MainTimer pendingReload;
    platform::MainTimer pendingSharingRefresh;
    platform::MainTimer busyTimer;
    platform::MainTimer viewIsBusyTimer;
    /// Engine starts of added folders and folder removals.
    std::unique_ptr<BackgroundTasks> tasks;
    std::jthread startup; // last: starts after the fields above exist
};

} // namespace trovix::state
