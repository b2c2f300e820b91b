// The global state's construction, settings, observed properties, sheets,
// quit, busy indicators, transcript blocks and external links. The start-up,
// search and sidebar operations are in the GlobalState*.cpp files beside it.
#include "Trovix/state/GlobalStateViewModel.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"
#include "OrvUpdateKit/BundleVersion.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mobile/ScannerItemsManager.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/state/BackgroundTasks.hpp"
#include "Trovix/state/DataFolderPurge.hpp"
#include "Trovix/state/FeedbackSupport.hpp"
#include "Trovix/state/StartupLog.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"

namespace fs = std::filesystem;

namespace trovix::state {

namespace {

// The stored folders become a set, so repeated ones count once. A sort order that can't be read
// falls back to new2Old.
SearchParameters storedSearchParameters(const platform::SettingsStore& settings) {
    const auto folders = settings.stringList(SettingsKeys::searchFolderUrlStringsKey);
    const auto order = sortOrdersFromRawValue(settings.stringValue(SettingsKeys::sortOrderKey, ""));
    return SearchParameters(std::set<std::string>(folders.begin(), folders.end()), order.value_or(SortOrders::new2Old));
}

/// The alert before an external link is opened.
indexing::RootFolderAlert openLinkAlert() {
    // The order of the buttons matters: showOpenLinkAlert takes answer 0, the first button, as
    // consent.
    return {indexing::RootFolderAlertStyle::warning,
            {"Info", std::nullopt},
            {"An external link will be opened in your default browser.", std::nullopt},
            {"Open Link", "Cancel"},
            std::nullopt};
}

} // namespace

/// The folder registry's panels and alerts, answered by the views once they
/// exist and with nothing chosen before.
class GlobalStateViewModel::ViewsPrompts : public indexing::RootFolderPrompts {
public:
    // Takes the pointer by reference, because the views arrive later through setViews. A copy
    // would stay at the value it had during construction.
    explicit ViewsPrompts(GlobalStateViews* const& views) : views(views) {}

    std::optional<fs::path> chooseFolder(const std::optional<fs::path>& startDirectory,
                                         const std::optional<indexing::RootFolderText>& message) override {
        return views ? views->chooseFolder(startDirectory, message) : std::nullopt;
    }
    void showAlert(const indexing::RootFolderAlert& alert) override {
        if (views) views->showAlert(alert);
    }
    // -1 is the index of no button, so a caller that tests for a certain button sees a refusal.
    int runAlert(const indexing::RootFolderAlert& alert) override { return views ? views->runAlert(alert) : -1; }

private:
    // Refers to the view model's own member, so this object must not be used after the view model
    // is gone.
    GlobalStateViews* const& views;
};

// Members are initialised in the order the header declares them, not in the order written here.
// settings has to come before sidebar and searchParameters_, and services, gone and prompts before
// rootFolders, whose arguments use them.
GlobalStateViewModel::GlobalStateViewModel(Services s, QObject* parent)
    : QObject(parent), services(std::move(s)), settings(platform::SettingsStore::standard()), sidebar(settings),
      prompts(std::make_unique<ViewsPrompts>(views)),
      rootFolders(*prompts,
                  [this] {
                      indexing::RootFolderServices folderServices;
                      // Captures the registry and not this object, so the call works without a
                      // test of gone.
                      folderServices.removeRootFolder = [registry = services.registry](const fs::path& url) {
                          registry->removeBalancedDataManager(url);
                      };
                      folderServices.deleteDirectoryDeferred = deleteDirectoryDeferred;
                      // Each callback holds its own copy of gone and can test it without touching
                      // this object, which may have been destroyed by the time of the call.
                      folderServices.raiseIsAddingFolder = [this, gone = gone] {
                          if (!gone->load()) setAddingFolder(true);
                      };
                      folderServices.scheduleAddRootFolder = [this, gone = gone](bool success, const fs::path& url,
                                                                                indexing::RootFolderTypes type) {
                          if (!gone->load()) scheduleAddRootFolder(success, url, type);
                      };
                      return folderServices;
                  }(),
                  services.bookmarks),
      searchParameters_(storedSearchParameters(settings)), tasks(std::make_unique<BackgroundTasks>()) {
    logStartup("GlobalStateViewModel.init");
    // Brings the property in line with the stored value. Nothing is written back, as the setter
    // finds the setting equal.
    setCheckBoxFuerBearbeitetEinblenden(settings.boolValue(SettingsKeys::checkBoxFuerBearbeitetEinblenden, false));

    // The registry calls on the main executor; the object may be gone by then.
    indexing::CoreManagerDataListener listener;
    listener.observeRootFolder = [this, gone = gone](const std::shared_ptr<indexing::BalancedDataManager>& manager) {
        if (!gone->load()) observeRootFolder(manager);
    };
    listener.stopObservingRootFolder = [this, gone = gone](const fs::path& url) {
        if (!gone->load()) stopObservingRootFolder(url);
    };
    listener.startBusyTimer = [this, gone = gone] {
        if (!gone->load()) startBusyTimer();
    };
    listener.stopBusyTimer = [this, gone = gone] {
        if (!gone->load()) stopBusyTimer();
    };
    listener.dataFolderWritableChanged = [this, gone = gone](bool writable) {
        if (!gone->load()) setDataFolderWritable(writable);
    };
    // The folders' engines tell of vanished folders and moved documents; the
    // recent scans follow on the main thread.
    listener.markScanItemMissing = [gone = gone](const fs::path& url) {
        if (!gone->load()) mobile::ScannerItemsManager::shared()->markMissing(url);
    };
    listener.updateScanItemUrl = [gone = gone](const fs::path& from, const fs::path& to) {
        if (!gone->load()) mobile::ScannerItemsManager::shared()->updateScanItemUrl(from, to);
    };
    listener.rootFolderReplaced = [this, gone = gone](const fs::path& url) {
        if (!gone->load()) rootFolderReplaced(url);
    };
    // Set before the start-up thread begins below: that thread adds the folders, and what the
    // registry reports about them arrives through this listener.
    services.registry->setListener(std::move(listener));
    // The scans queue the sharing refresh to the main executor after a read,
    // where it may arrive once this object is gone.
    mobile::ScannerItemsManager::setSharedHooks({.onUnreadCountChange =
                                                     [this] {
                                                         refreshDockBadge();
                                                         Q_EMIT unreadScanCountChanged();
                                                     },
                                                 .addRecentScanItemCallbackAction = [this] { handleNewRecentScan(); },
                                                 .requestSharingRefresh =
                                                     [this, gone = gone] {
                                                         if (!gone->load()) requestSharingRefresh();
                                                     }});

    // Loaded here and moved into the thread afterwards, so that the registry hears of the complete
    // set of folders before the first one is opened.
    auto entries = loadRootFolderEntries();
    // Every folder is opening from now on, not only once its turn comes: a
    // search meanwhile hears that it can't answer yet.
    std::vector<fs::path> urls;
    for (const auto& entry : entries) urls.push_back(entry.url);
    services.registry->expectFolders(urls);
    // Started last, when the listener, the hooks and the members that the thread and its queued
    // work use are in place.
    startup = std::jthread([this, entries = std::move(entries)](std::stop_token stop) { asyncInit(stop, entries); });
}

GlobalStateViewModel::~GlobalStateViewModel() {
    // Raised before all else, so callbacks and queued work that test it do nothing during the
    // teardown. stopStartup then waits for the threads that still use this object, and only after
    // that are the callbacks and subscriptions taken away.
    gone->store(true);
    stopStartup();
    // The registry and the shared scans manager can live on, and must not keep functions that
    // captured this object.
    services.registry->setListener({});
    mobile::ScannerItemsManager::setSharedHooks({});
    for (auto& [url, folder] : observed)
        if (auto manager = folder.manager.lock())
            manager->throttledModififiedFilesUpdater().refreshItemsSubject().unsubscribe(folder.subscription);
}

// Built on first use and kept from then on. Its services capture this object and borrow prompts,
// so it must not outlive the global state, which owns it. The sidebar entries and the bookmark
// store are fetched anew each time it asks.
models::aifolders::AiFolderSetupViewModel& GlobalStateViewModel::aiFolderSetupViewModel() {
    if (!aiFolderSetup)
        aiFolderSetup =
            std::make_unique<models::aifolders::AiFolderSetupViewModel>(models::aifolders::AiFolderSetupServices{
                .sidebarItems = [this] { return sidebarItems_; },
                .isSelectableFolder = [this](const fs::path& folder) { return rootFolders.isSelectableFolder(folder); },
                .alerts = prompts.get(),
                .bookmarks = [this] { return bookmarkStore(); }});
    return *aiFolderSetup;
}

// The model is loaded before its sheet is requested, so the sheet opens on data that belong to
// this folder.
void GlobalStateViewModel::startAiFolderSetup(const std::optional<fs::path>& folder) {
    cancelSearch();
    aiFolderSetupViewModel().load(folder);
    showModalSheet(models::sheets::ModalSheetViewStates::aiFolderSetup);
}

void GlobalStateViewModel::setViews(GlobalStateViews* newViews) {
    // ViewsPrompts refers to this very member, so the folder registry's panels and alerts reach
    // the new views from here on. It is assigned before the alert below, which needs a view to
    // appear in.
    views = newViews;
    showDataFolderAlertIfDue();
}

// To be called once for a list: connect adds a connection each time, and a second call would
// deliver every signal twice.
void GlobalStateViewModel::attachSearchList(models::search::ListSearchViewModel& list) {
    searchList = &list;
    connect(this, &GlobalStateViewModel::searchParametersSubject, &list,
            &models::search::ListSearchViewModel::searchParametersPublished);
    connect(this, &GlobalStateViewModel::cancelSearchSubject, &list,
            &models::search::ListSearchViewModel::cancelSearchRequested);
    connect(this, &GlobalStateViewModel::selectSearchListItemSubject, &list,
            &models::search::ListSearchViewModel::selectSearchListItemRequested);
    connect(this, &GlobalStateViewModel::selectFirstSearchListItemSubject, &list,
            &models::search::ListSearchViewModel::selectFirstSearchListItemRequested);
    // A result that lacked a folder still opening is searched again once it opened.
    connect(this, &GlobalStateViewModel::rootFolderObserved, &list, [&list] { list.folderOpened(); });
}

void GlobalStateViewModel::setFolderListSelection(std::function<OptionalPimItem()> selection) {
    folderListSelection = std::move(selection);
}

// Until this is called both hooks are empty, and applyAppleMailSourceEnabled skips them; calling
// an empty std::function would throw.
void GlobalStateViewModel::setMailIndexer(std::function<void()> start, std::function<void()> stop) {
    startMailIndexer = std::move(start);
    stopMailIndexer = std::move(stop);
}

// The join can last as long as the opening of one folder, because startRootFolders looks for the
// stop between folders. After the first join the thread is no longer joinable, so a second call
// passes over it.
void GlobalStateViewModel::stopStartup() {
    if (startup.joinable()) {
        startup.request_stop();
        startup.join();
    }
    tasks->stopAndJoin();
}

// Runs work on the main queue, after a delay in seconds if one is given. gone is tested when the
// work runs, not when it is queued, which is why callers may capture this. It also means that the
// object must be destroyed on the main thread: elsewhere it could vanish between the test and the
// work.
void GlobalStateViewModel::onMain(std::function<void()> work, double after) {
    ula::runOnMainQueue(after, after <= 0, [gone = gone, work = std::move(work)] {
        if (!gone->load()) work();
    });
}

// A failed write is logged and goes no further. The setters that call this still update their
// property and emit their signal; only the stored value is missing.
void GlobalStateViewModel::storeSetting(const char* key, nlohmann::json value) {
    try {
        settings.set(key, std::move(value));
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[GlobalState] ") + key + " not stored: " + error.what());
    }
}

// The caller owns the store it gets. A function in services takes precedence over the default
// store.
std::unique_ptr<SecurityBookmarks> GlobalStateViewModel::bookmarkStore() const {
    return services.bookmarks ? services.bookmarks() : std::make_unique<SecurityBookmarks>();
}

// --- Settings ------------------------------------------------------------------

std::int64_t GlobalStateViewModel::startSearchCharacterCount() const {
    // Read from the settings on each call and not cached, like the getters below; the second
    // argument applies while nothing is stored.
    return settings.intValue(SettingsKeys::startSearchCharacterCountKey, 3);
}

// Has no default: nullopt says that no path is stored, which restoreStartupState answers with an
// entry that has no record.
std::optional<std::string> GlobalStateViewModel::selectedSidebarUrlPath() const {
    return settings.stringValue(SettingsKeys::selectedSidebarUrlPath);
}

bool GlobalStateViewModel::showBusySheet() const {
    return settings.boolValue(SettingsKeys::showBusySheetKey, true);
}

std::int64_t GlobalStateViewModel::transcriptOcrItemGlobalCount() const {
    return settings.intValue(SettingsKeys::transcriptOcrItemGlobalCount, 0);
}

std::int64_t GlobalStateViewModel::unreadScanCount() const {
    return mobile::ScannerItemsManager::shared()->unreadCount();
}

bool GlobalStateViewModel::showRecentScanItems() const {
    return settings.boolValue(SettingsKeys::showRecentScanItems, true);
}

bool GlobalStateViewModel::mailSourceEnabled() const {
    return settings.boolValue(mailSourceEnabledKey, false);
}

// --- Observed properties ----------------------------------------------------------

void GlobalStateViewModel::setFocusedField(models::search::FocusedField field) {
    // The pattern of the plain setters below: an equal value returns without a signal, and the
    // member is assigned before the signal. A handler therefore reads the new value, and one that
    // sets the same value again does not start a loop.
    if (focusedField_ == field) return;
    focusedField_ = field;
    Q_EMIT focusedFieldChanged();
}

void GlobalStateViewModel::setEditingSidebarGroup(bool editing) {
    if (editingSidebarGroup == editing) return;
    editingSidebarGroup = editing;
    Q_EMIT isEditingSidebarGroupChanged();
}

void GlobalStateViewModel::setContentListItem(const OptionalPimItem& item) {
    if (contentListItem_ == item) return;
    contentListItem_ = item;
    Q_EMIT contentListItemChanged();
}

void GlobalStateViewModel::setUserinterfaceState(models::search::UserinterfaceStates state) {
    if (userinterfaceState_ == state) return;
    userinterfaceState_ = state;
    Q_EMIT userinterfaceStateChanged();
}

void GlobalStateViewModel::setBusyInput(bool& input, bool value, void (GlobalStateViewModel::*changed)()) {
    // Changes one input of the combined busy state. The input's own signal goes out on each
    // change, isBusyChanged only if the combined result differs. If isBusy() is true because of
    // the list view and a folder is being added as well, it is true before and after, and just
    // isAddingFolderChanged is emitted.
    if (input == value) return;
    const bool before = isBusy();
    input = value;
    Q_EMIT(this->*changed)();
    if (isBusy() != before) Q_EMIT isBusyChanged();
}

void GlobalStateViewModel::setListViewBusy(bool busy) {
    setBusyInput(listViewBusy, busy, &GlobalStateViewModel::isListViewBusyChanged);
}

void GlobalStateViewModel::setAiProcessingBusy(bool busy) {
    setBusyInput(aiProcessingBusy_, busy, &GlobalStateViewModel::aiProcessingBusyChanged);
}

void GlobalStateViewModel::setAddingFolder(bool adding) {
    setBusyInput(addingFolder, adding, &GlobalStateViewModel::isAddingFolderChanged);
}

void GlobalStateViewModel::setSearchResultsCount(std::int64_t count) {
    if (searchResultsCount_ == count) return;
    searchResultsCount_ = count;
    Q_EMIT searchResultsCountChanged();
}

void GlobalStateViewModel::setSearchParameters(const SearchParameters& parameters) {
    if (searchParameters_ == parameters) return;
    // Compared before the assignment, after which both sides would be equal. Only a change of the
    // folders is written to the settings here; a new sort order alone emits the signal and stores
    // nothing.
    const bool foldersChanged = searchParameters_.rootFolderUrlStrings != parameters.rootFolderUrlStrings;
    searchParameters_ = parameters;
    Q_EMIT searchParametersChanged();
    if (foldersChanged)
        storeSetting(SettingsKeys::searchFolderUrlStringsKey,
                     std::vector<std::string>(parameters.rootFolderUrlStrings.begin(),
                                              parameters.rootFolderUrlStrings.end()));
}

void GlobalStateViewModel::setSelectDetailsItemOld(const OptionalPimItem& item) {
    if (selectDetailsItemOld_ == item) {
        selectDetailsItemOld_ = item; // a newer version of the same document
        return;
    }
    selectDetailsItemOld_ = item;
    Q_EMIT selectDetailsItemOldChanged();
}

void GlobalStateViewModel::setSelectDetailsSearchWithQuotesOld(std::optional<bool> quoting) {
    if (selectDetailsSearchWithQuotesOld_ == quoting) return;
    selectDetailsSearchWithQuotesOld_ = quoting;
    Q_EMIT selectDetailsSearchWithQuotesOldChanged();
}

void GlobalStateViewModel::setCheckBoxFuerBearbeitetEinblenden(bool value) {
    // The setting and the property are compared separately, since they can differ: during
    // construction the stored value may be true while the property has yet to follow.
    if (settings.boolValue(SettingsKeys::checkBoxFuerBearbeitetEinblenden, false) != value)
        storeSetting(SettingsKeys::checkBoxFuerBearbeitetEinblenden, value);
    if (checkBoxFuerBearbeitetEinblenden_ == value) return;
    checkBoxFuerBearbeitetEinblenden_ = value;
    Q_EMIT checkBoxFuerBearbeitetEinblendenChanged();
}

void GlobalStateViewModel::setSelectedSettingsViewTab(models::sheets::SettingsViewTabs tab) {
    if (settingsTab == tab) return;
    settingsTab = tab;
    Q_EMIT selectedSettingsViewTabChanged(tab);
}

void GlobalStateViewModel::setAnimateOcrRects(bool value) {
    if (animateOcrRects_ == value) return;
    animateOcrRects_ = value;
    Q_EMIT animateOcrRectsChanged();
}

void GlobalStateViewModel::setTranscriptVisibleType(TranscriptVisibleTypes type) {
    // Stored before the comparison, so a choice equal to the current one is written too. After a
    // start with nothing stored, the fallback split ends up in the settings this way.
    storeSetting(SettingsKeys::isTranscriptViewVisible2, rawValue(type));
    if (transcriptVisibleType_ == type) return;
    transcriptVisibleType_ = type;
    Q_EMIT transcriptVisibleTypeChanged();
}

void GlobalStateViewModel::setProcessingBusy(bool busy) {
    if (processingBusy_ == busy) return;
    processingBusy_ = busy;
    Q_EMIT processingBusyChanged();
}

void GlobalStateViewModel::setQuickLookTrigger(std::int64_t value) {
    if (quickLookTrigger_ == value) return;
    quickLookTrigger_ = value;
    Q_EMIT quickLookTriggerChanged();
}

void GlobalStateViewModel::focusResultTable() {
    if (views) views->focusResultTable();
}

// --- Sheets and quitting -------------------------------------------------------------

void GlobalStateViewModel::setShowingModalSheet(bool showing) {
    // Reached from closeSheet as well as from code that reports a sheet's appearance. Only a real
    // change goes on; the end of a sheet also forgets which one it was and asks the views to
    // dismiss it.
    const bool was = sheetShowing;
    sheetShowing = showing;
    if (was == showing) return;
    Q_EMIT showingModalSheetChanged(showing);
    // During quitting, the dismissal comes from quitApplication; without this test it would be
    // requested twice.
    if (was && !showing && !quitting) {
        currentSheet = models::sheets::ModalSheetViewStates::invalid;
        // Queued, because closeSheet is called by the sheet itself, whose call should return
        // before the sheet is dismissed.
        onMain([this] { Q_EMIT sheetDismissRequested(); });
    }
}

void GlobalStateViewModel::showModalSheet(models::sheets::ModalSheetViewStates state,
                                          const std::optional<std::filesystem::path>& url) {
    // Only this sheet can be switched off by a setting; the others are shown regardless.
    if (state == models::sheets::ModalSheetViewStates::workFolderProcessing && !showBusySheet()) return;
    // The sheet already on screen is not presented again, but another one may be requested over
    // it. currentSheet holds what was last asked for, while sheetShowing tells whether a sheet is
    // up and is not changed here.
    if (sheetShowing && currentSheet == state) return;
    currentSheet = state;
    onMain([this, state, url] { Q_EMIT presentModalSheetRequested(state, url); });
}

// Works in two steps: the sheet is dismissed after 0.01 s and termination requested after 0.25 s,
// which leaves about 0.24 s for the sheet to close. quitting is not reset here, so a repeated
// request has no effect.
void GlobalStateViewModel::quitApplication() {
    if (quitting) return;
    quitting = true;
    onMain(
        [this] {
            if (!sheetShowing) return;
            // Lowered directly, so a later setShowingModalSheet(false) finds no change and emits
            // nothing more.
            sheetShowing = false;
            Q_EMIT showingModalSheetChanged(false);
            Q_EMIT sheetDismissRequested();
        },
        0.01);
    onMain([this] { Q_EMIT terminationRequested(); }, 0.25);
}

// --- Busy indicators -------------------------------------------------------------------

void GlobalStateViewModel::startBusyTimer() {
    setProcessingBusy(true);
    // The indicator goes off by itself after this time, so work that never calls stopBusyTimer
    // can't leave it on.
    busyTimer.start(processingBusySeconds, [this] { setProcessingBusy(false); });
}

void GlobalStateViewModel::stopBusyTimer() {
    // Cancelled along with the flag; a timer left over could otherwise end a later busy phase too
    // early.
    busyTimer.cancel();
    setProcessingBusy(false);
}

void GlobalStateViewModel::aiProcessingDidStart(const fs::path& rootFolderUrl) {
    // Replaces an earlier start of the same folder. The time is only recorded; the indicator is
    // decided in updateAiProcessingBusy.
    aiProcessingDidStartDate[rootFolderUrl] = platform::Scheduler::shared().clock().wallNow();
}

void GlobalStateViewModel::updateAiProcessingBusy(const std::optional<fs::path>& rootFolderUrl) {
    // The former folder's indicator and timer go first. A timer left running would load that
    // folder's content after another one was selected.
    setAiProcessingBusy(false);
    viewIsBusyTimer.cancel();
    if (!rootFolderUrl) return;
    const auto started = aiProcessingDidStartDate.find(*rootFolderUrl);
    const auto now = platform::Scheduler::shared().clock().wallNow();
    // No indicator for a folder without a recorded start, or whose show time is over.
    if (started == aiProcessingDidStartDate.end() ||
        now >= started->second + platform::seconds(aiProcessingShowTimeSeconds))
        return;
    // Begins the show time anew from this selection. If it were 10 s, a folder started at 0 and
    // selected at 6 s would show the indicator until 16 s, and selecting it again at 12 s would
    // extend that to 22 s.
    started->second = now;
    setAiProcessingBusy(true);
    // The folder is copied into the timer's function, since the argument belongs to the caller and
    // is gone when the time is up.
    viewIsBusyTimer.start(aiProcessingShowTimeSeconds, [this, folder = *rootFolderUrl] {
        setAiProcessingBusy(false);
        // The AI folder's own record, as its sidebar entry carries it.
        loadFolderContent(sidebar.makeFolderItem(ula::nfcPath(folder).string()).pimItem, false);
    });
}

// --- Transcript blocks and links ----------------------------------------------------------

void GlobalStateViewModel::addTranscriptOcrItemSearch(const std::string& text) {
    const std::int64_t count = transcriptOcrItemGlobalCount() + 1;
    storeSetting(SettingsKeys::transcriptOcrItemGlobalCount, count);
    // The count is read back from the settings, so the signal carries what the store holds: with 4
    // stored, 5 is written and sent. The random id keeps two requests with the same text apart.
    Q_EMIT addTranscriptOcrItemSearchSubject({ula::Uuid::random(), text, transcriptOcrItemGlobalCount()});
}

void GlobalStateViewModel::showOpenLinkAlert(const std::string& urlString) {
    // Queued, because runAlert waits for the user and would hold up the caller. Without views the
    // answer is -1, and the link is not opened.
    onMain([this, urlString] {
        if (prompts->runAlert(openLinkAlert()) == 0) openExternalLink(urlString);
    });
}

// Asks nothing itself; the question is put by showOpenLinkAlert. A text without a host is dropped
// silently, and without views the link goes nowhere.
void GlobalStateViewModel::openExternalLink(const std::string& urlString) {
    if (!orv::urlHost(urlString)) return; // only absolute web links
    if (views) views->openUrl(orv::campaignTaggedURL(urlString, orv::appShortVersionString()));
}

} // namespace trovix::state
