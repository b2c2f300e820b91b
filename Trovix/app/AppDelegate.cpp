/*
 * Carries the application shell from launch to exit on the main thread. The gate for forced
 * updates decides first; if it blocks, the second start-up step returns at once, otherwise that
 * step builds the menu and window, and the window's first showing sets off the checks, alerts and
 * background tasks. Slow work goes to `tasks`, and work posted to the main queue tests the shared
 * `gone` flag before it touches the delegate, so it may arrive after destruction. Both updates and
 * sheets follow requests from the menu or the view model. `terminate()` merely ends the event
 * loop; `applicationWillTerminate()` must follow to stop and join what was started.
 */
#include "Trovix/app/AppDelegate.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"
#include "OrvUpdateKit/BundleVersion.hpp"
#include "Trovix/state/FeedbackSupport.hpp"
#include "Platform/Paths.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/SearchIndexMaintenance.hpp"
#include "Trovix/mail/MailTempCleanup.hpp"
#include "Trovix/mail/sources/StartupSources.hpp"
#include "Trovix/state/DataFolderPurge.hpp"
#include "Trovix/app/LaunchArguments.hpp"
#include "Trovix/app/ShellTexts.hpp"
#include "Trovix/state/StartupLog.hpp"
#include "Trovix/app/WindowFrame.hpp"
#include "Trovix/state/BackgroundTasks.hpp"
#include "Trovix/storage/MigrationManager.hpp"
#include "Trovix/storage/SupportedFileTypesManager.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/AppHelpers.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/NetworkStatusMonitor.hpp"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace trovix::app {

namespace {

constexpr const char* productID = "trovix";
// Used for both update clients, the one the gate queries and the one of the update checker.
constexpr double updateServiceTimeoutSeconds = 10;
constexpr double forcedUpdateRunningGrace = 15;
constexpr double updatePageOpenWaitSeconds = 5;
// Keeps the purge's disk work away from the busy first seconds after the window shows.
constexpr double purgeDelaySeconds = 9;
constexpr double quitFadeOpacity = 0.4;

// The purge of marked data folders runs at most once per process.
std::atomic<bool> purgeScheduled{false};

// A write of the shell's own settings that fails is logged; the step goes on.
void storeSetting(platform::SettingsStore& settings, const char* key, nlohmann::json value) {
    try {
        settings.set(key, std::move(value));
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[Shell] ") + key + " not stored: " + error.what());
    }
}

// The alert about settings files that could not be read: a settings file
// that can't be read nor set aside (`unreadable`), naming it, then one
// paragraph for each damaged file set aside (the settings, the secret store),
// naming where it is kept.
state::AlertRequest damagedSettingsAlert(bool unreadable, const std::vector<platform::SetAsideFile>& files,
                                         const std::filesystem::path& settingsFile) {
    // Paragraphs are separated by a blank line, which is put in front of each one but the first,
    // so a single problem gives a message without stray breaks.
    std::string message;
    const auto add = [&](const char* key, const std::filesystem::path& file) {
        std::string paragraph = text(key);
        const std::string placeholder = "__magic_placeholder__";
        // The text behind each key must contain the placeholder: if find returned npos, replace
        // would throw std::out_of_range.
        paragraph.replace(paragraph.find(placeholder), placeholder.size(), file.string());
        message += (message.empty() ? "" : "\n\n") + paragraph;
    };
    if (unreadable) add("unreadableSettingsFileMessage", settingsFile);
    // Whatever isn't the settings file is worded as the secret store. That holds because the
    // observer set up in the constructor lets just these two paths through.
    for (const auto& file : files)
        add(file.file == settingsFile ? "damagedSettingsFileMessage" : "damagedSecretsFileMessage", file.keptAs);
    return {text("damagedSettingsTitle"), message, {text("generalOkTitle")}};
}

// Fallback page of both the gate and the update checker, tagged with the running version.
std::string updatePageURL() {
    return orv::campaignTaggedURL(orv::OrvEndpoints::webStoreProductPage(), orv::appShortVersionString());
}

} // namespace

// `s` is moved from first, so `settings` and `edition` are read from the member `services`. This
// relies on `services` being declared ahead of them in the class, and on `services.settings` not
// being null.
AppDelegate::AppDelegate(AppDelegateServices s, state::ShellViews& views, state::GlobalStateViewModel& gs,
                         QObject* parent)
    : QObject(parent), services(std::move(s)), settings(*services.settings), views(views), gs(gs),
      edition(orv::editionOf(services.bundleIdentifier)), tasks(std::make_unique<state::BackgroundTasks>()) {
    connect(&gs, &state::GlobalStateViewModel::presentModalSheetRequested, this, &AppDelegate::presentModalSheet);
    connect(&gs, &state::GlobalStateViewModel::sheetDismissRequested, this, &AppDelegate::dismissSheet);
    connect(&gs, &state::GlobalStateViewModel::terminationRequested, this, &AppDelegate::terminate);
    // Hears of the settings loaded before this point too; on any thread.
    setAsideObserver = platform::observeSetAsideFiles(
        [this, gone = gone, settingsFile = settings.file(),
         secretsFile = platform::paths::secretsFile()](const platform::SetAsideFile& aside) {
            // This part may run on another thread, so it compares copies captured by value and
            // touches no member of the delegate.
            if (aside.file != settingsFile && aside.file != secretsFile) return; // the other stores log their own
            ula::logMessage("[Shell] damaged file set aside: " + aside.file.string() + ", kept as " +
                            aside.keptAs.string() + "; Trovix goes on without its contents");
            // The list of untold files belongs to the main thread, hence the hop. `gone` is tested
            // there as well, on the thread that runs the destructor, so the delegate can't vanish
            // between the test and the call.
            ula::runOnMainQueue([this, gone, aside] {
                if (!*gone) noteDamagedSettingsFile(aside);
            });
        });
    if (const auto why = settings.unreadableReason()) {
        ula::logMessage("[Shell] the settings can't be read (" + *why +
                        "); Trovix goes on with the default settings and saves no change of them until " +
                        settings.file().string() + " can be read");
        // No window exists yet to hold an alert; the flag keeps the news until rootViewAppeared.
        untoldUnreadableSettings = true;
    }
}

AppDelegate::~AppDelegate() {
    // The observer goes first so that no new report is posted. `gone` then disarms work already in
    // the main queue, and the join comes last because the shell's tasks may still use `this` and
    // its members. After an orderly end the watcher and the tasks are stopped here a second time.
    platform::stopObservingSetAsideFiles(setAsideObserver);
    *gone = true;
    watcher.stop();
    tasks->stopAndJoin();
}

// --- Start-up ------------------------------------------------------------------------

bool AppDelegate::applicationWillFinishLaunching() {
    // True from the gate means the build is blocked. The flag set here also keeps
    // applicationDidFinishLaunching from doing anything and the last closed window from quitting.
    if (forcedUpdateGate()) {
        expirationIsEnforced = true;
        return false;
    }
    // A reset that can't be stored is logged, and the launch goes on.
    try {
        OfficeConversionConsent::resetIfVersionChanged(settings);
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[Shell] consent reset not stored: ") + error.what());
    }
    return true;
}

void AppDelegate::applicationDidFinishLaunching() {
    if (expirationIsEnforced) return;
    state::logStartup("applicationDidFinishLaunching");
    state::logStartup("font prewarm start");
    views.prewarmFonts();
    state::logStartup("font prewarm done");
    mail::cleanUpOrphanedMailTempFiles();
    state::MainMenuActions menu;
    menu.showPreferences = [this] { showPreferences(); };
    // In other editions the action stays empty, matching setupUpdateChecker, which gives them no
    // checker.
    if (edition == orv::Edition::direct) menu.checkForUpdates = [this] { checkForUpdatesMenuAction(); };
    menu.quit = [this] { gs.quitApplication(); };
    menu.feedback = state::sharedFeedbackStore();
    views.buildMainMenu(menu);
    createMainWindow();
    views.activateApplication();
    ula::runOnMainQueue([this, gone = gone] {
        if (!*gone) views.activateApplication();
    });
    if (services.startCrashReporter) services.startCrashReporter();
    // The migration comes before the server, so that a changed LAN setting is already stored when
    // the listener starts.
    migrateLanDefault();
    startApiServerIfEnabled();
}

void AppDelegate::createMainWindow() {
    // Stays empty when no frame was stored; the opening frame is then worked out from the screens
    // alone.
    std::optional<QString> stored;
    if (auto text = settings.stringValue(mainWindowFrameKey)) stored = QString::fromStdString(*text);
    const auto frame = openingMainWindowFrame(stored, views.screenGeometries());
    views.createMainWindow(
        frame, {.frameChanged = [this] { saveMainWindowFrame(); }, .firstShown = [this] { rootViewAppeared(); }});
    // Until this is set, presentModalSheet ignores requests and handleArguments brings no window
    // forward.
    mainWindowCreated = true;
    state::logStartup("mainWindow.makeKeyAndOrderFront");
}

void AppDelegate::migrateLanDefault() {
    // Worked out before the migration, which may write the very keys read here. Example: an
    // upgrade with the server on and neither key stored gives true; a stored LAN choice gives
    // false even if that choice was "off", because hasValue asks whether it exists, not what it
    // says.
    const bool willTurnLanOn = services.earlierInstallation &&
                               !settings.hasValue(SettingsKeys::lanDefaultMigrationDoneKey) &&
                               !settings.hasValue(SettingsKeys::apiServerAllowLanKey) &&
                               settings.boolValue(SettingsKeys::apiServerEnabledKey, false);
    try {
        trovix::migrateLanDefault(settings, services.earlierInstallation);
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[Shell] LAN default migration not stored: ") + error.what());
        // Without a stored migration the user must not be told that LAN access was turned on.
        return;
    }
    if (willTurnLanOn)
        views.showAlert(
            {text("apiServerLanMigrationTitle"), text("apiServerLanMigrationMessage"), {text("generalOkTitle")}},
            [](int) {});
}

void AppDelegate::startApiServerIfEnabled() {
    // The launch and the confirmed offer start the listener here; a change of
    // the setting otherwise takes effect at the next start.
    if (settings.boolValue(SettingsKeys::apiServerEnabledKey, false) && services.startApiServer)
        services.startApiServer();
    else
        api::apiLog("Server nicht aktiviert");
}

void AppDelegate::rootViewAppeared() {
    if (rootViewShown) return;
    // Set before the steps below, so that a repeated call returns at once and a damaged file noted
    // from now on gets its alert directly.
    rootViewShown = true;
    views.activateApplication();
    // The migration state of the root folders is brought up to date here, ahead of runLaunchTasks,
    // which registers the sources.
    finishLaunchingChecks();
    tellOfDamagedSettingsFiles();
    tellOfIncompleteReset();
    if (services.startMobileSharing) services.startMobileSharing();
    runLaunchTasks();
}

void AppDelegate::noteDamagedSettingsFile(const platform::SetAsideFile& aside) {
    // Always queued first, so early and late reports take the same path: before the window shows
    // they gather for one joint alert, afterwards each is told straight away.
    untoldDamagedFiles.push_back(aside);
    if (rootViewShown) tellOfDamagedSettingsFiles();
}

void AppDelegate::tellOfDamagedSettingsFiles() {
    if (untoldDamagedFiles.empty() && !untoldUnreadableSettings) return;
    views.showAlert(damagedSettingsAlert(untoldUnreadableSettings, untoldDamagedFiles, settings.file()), [](int) {});
    // Emptying the list and the flag is what keeps a later alert from repeating these files.
    untoldDamagedFiles.clear();
    untoldUnreadableSettings = false;
}

void AppDelegate::tellOfIncompleteReset() {
    if (services.resetFailures.empty()) return;
    std::string message = text("resetContainerIncompleteMessage");
    // Each folder that was kept adds its reason as a paragraph of its own.
    for (const auto& kept : services.resetFailures) message += "\n\n" + kept.reason;
    views.showAlert({text("resetContainerIncompleteTitle"), message, {text("generalOkTitle")}}, [](int) {});
    services.resetFailures.clear();
}

void AppDelegate::finishLaunchingChecks() {
    storage::MigrationManager migration(storage::MigrationManager::storeKey(settings),
                                        storage::MigrationManager::startupFlagName);
    // The stored state is loaded before the step below marks the root folders as converted.
    migration.load();
    migration.setManagedRootFoldersConverted();
    ula::NetworkStatusMonitor::shared();
    checkBuildDeadline();
    schedulePurgeOfDeletedDataFolders();
}

void AppDelegate::schedulePurgeOfDeletedDataFolders() {
    // exchange returns the old value: the first caller gets false and goes on, a later one gets
    // true and leaves, even if it belongs to another delegate in the same process.
    if (purgeScheduled.exchange(true)) return;
    // After the shut-down began the shell's threads start nothing new.
    ula::runOnMainQueue(purgeDelaySeconds, false, [this, gone = gone] {
        // The delay runs on the main queue and the deletion on a shell thread. The stop token is
        // handed on so that a purge under way can be told of the shut-down, which waits for this
        // thread.
        if (!*gone)
            tasks->start([](std::stop_token stop) { state::purgeDeletedDataFolders(dataDirectoryUrl(), stop); });
    });
}

void AppDelegate::runLaunchTasks() {
    try {
        createInstallationIdentifiers(settings);
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[Shell] installation identifiers not stored: ") + error.what());
    }
    // Activating the stored Mail root record examines its folder, which may
    // sit on a slow mount: the sources are registered on a thread of their own.
    tasks->start([this](std::stop_token) {
        // Registration has to be finished before the mail indexer starts, so both run in this
        // order in one task. The task uses `this` without testing `gone`; the join in the
        // destructor keeps the delegate alive for it.
        mail::registerStartupSources();
        if (settings.boolValue(mail::mailSourceEnabledKey, false) && services.startMailIndexer)
            services.startMailIndexer();
    });
    // The task holds its own share of the checker and needs nothing else of the delegate.
    if (auto checker = setupUpdateChecker())
        tasks->start([checker](std::stop_token stop) { checker->checkIfDue(stop); });
}

void AppDelegate::handleArguments(const QStringList& arguments) {
    for (const auto& argument : arguments)
        if (isAppLink(argument)) handleOpenUrls(argument);
    // On a first start the arguments can arrive before the window exists; links are still handled,
    // and the window comes forward by the normal launch.
    if (mainWindowCreated) {
        views.activateApplication();
        if (!views.isMainWindowShownNormally()) views.restoreMainWindow();
    }
}

void AppDelegate::handleOpenUrls(const QString& url) {
    const auto link = appLinkOf(url);
    if (!link) return;
    const auto now = platform::Scheduler::shared().clock().now();
    // After a link handled at second 10, one at second 13 is dropped (3.0 <= 3.0) and one at 13.5
    // passes. A dropped link doesn't move the stamp, so a steady stream can't block links for
    // good. Of several links in one argument list, those after the first normally fall into this
    // window.
    if (lastUrlSchemeHandledDate && platform::toSeconds(now - *lastUrlSchemeHandledDate) <= urlDebounceSeconds) return;
    // Stamped before the host is looked at: a well-formed link with another host also holds back
    // the next ones.
    lastUrlSchemeHandledDate = now;
    if (link->host == "settings") openSettingsPane(link->settingsPane);
}

void AppDelegate::selectSettingsPane(models::sheets::SettingsViewTabs tab) {
    gs.setSelectedSettingsViewTab(tab);
}

void AppDelegate::openSettingsPane(const QString& pane) {
    ula::runOnMainQueue([this, gone = gone, pane] {
        if (*gone) return;
        // Both names lead to the integrations tab, and to the offer below while the server is off.
        if (pane == "api-server" || pane == "mcp") {
            selectSettingsPane(models::sheets::SettingsViewTabs::integrations);
            showPreferences();
            if (settings.boolValue(SettingsKeys::apiServerEnabledKey, false)) return;
            // The offer waits half a second so that the settings window can come up first. The
            // delegate may be gone by then, so the flag is tested again.
            ula::runOnMainQueue(0.5, false, [this, gone] {
                if (!*gone) confirmEnableMcpServer();
            });
            return;
        }
        static const std::pair<const char*, models::sheets::SettingsViewTabs> panes[] = {
            {"appearance", models::sheets::SettingsViewTabs::appearance},
            {"search", models::sheets::SettingsViewTabs::search},
            {"sharing", models::sheets::SettingsViewTabs::sharing},
            {"mail", models::sheets::SettingsViewTabs::mail},
        };
        // An unknown name matches nothing: the settings still open, with the tab that was selected
        // before.
        for (const auto& [name, tab] : panes)
            if (pane == name) selectSettingsPane(tab);
        showPreferences();
    });
}

void AppDelegate::confirmEnableMcpServer() {
    views.showAlert({text("mcpEnableServerTitle"),
                     text("mcpEnableServerMessage"),
                     {text("mcpEnableServerConfirm"), text("mcpEnableServerCancel")}},
                    [this, gone = gone](int button) {
                        // Buttons are numbered in the order of the list above: 0 confirms, 1
                        // cancels.
                        if (*gone || button != 0) return;
                        storeSetting(settings, SettingsKeys::apiServerEnabledKey, true);
                        // Reads the setting again instead of relying on the answer, so the
                        // listener starts just when the setting really reads as on.
                        startApiServerIfEnabled();
                    });
}

// --- Updates ---------------------------------------------------------------------------

bool AppDelegate::forcedUpdateGate() {
    orv::ForcedUpdateWatcher::Options options;
    options.policy = {services.buildDeadline, orv::ForcedUpdateMessage::current(),
                      orv::ForcedUpdateStrings::bundleDefaults()};
    options.presenter = views.forcedUpdatePresenter();
    options.settings = &settings;
    options.scheduling = true;
    // Set by the watcher's callback as well as after start(), because a block can also come later
    // while the program runs; from then on closing the last window no longer quits.
    options.beforeBlocking = [this] { expirationIsEnforced = true; };
    options.runningGrace = forcedUpdateRunningGrace;
    options.openAction = [this](const std::string& url) { views.openUrl(url, updatePageOpenWaitSeconds); };
    options.terminateAction = [this] { terminate(); };
    options.fallbackUpdatePage = updatePageURL();
    // Other editions get no fetch function, so the service's requirement plays no part and the
    // build deadline remains.
    if (edition == orv::Edition::direct) {
        // Captures the base address by value and not `this`, so the fetch touches no state of the
        // delegate; a client is built for each fetch.
        options.fetchRequirement = [base = orv::UpdateAPIClient::defaultBaseURL()](std::stop_token stop) {
            const orv::UpdateAPIClient client(base, orv::UpdateAPIClient::userPreferredLanguages(),
                                              updateServiceTimeoutSeconds);
            return orv::ForcedUpdateRequirement::from(client.fetchLatestVersion(productID, stop));
        };
    }
    return watcher.start(std::move(options));
}

void AppDelegate::applicationDidBecomeActive() {
    watcher.reevaluate();
}

void AppDelegate::checkBuildDeadline() {
    // The store edition and builds without a deadline skip both the alert and the log lines.
    if (edition == orv::Edition::appStore || !services.buildDeadline) return;
    const auto deadline = *services.buildDeadline;
    if (platform::Scheduler::shared().clock().wallNow() > deadline) {
        std::printf("This version of Trovix has expired. Please download the latest version; questions go to %s\n",
                    orv::OrvEndpoints::supportEmailAddress(settings).c_str());
        std::fflush(stdout);
        ula::runOnMainQueue(1.0, false, [this, gone = gone] {
            if (*gone) return;
            // The button number is ignored: any answer quits.
            views.showAlert({text("Info"), text("pleaseUpdateToLatestVersion"), {text("Quit")}}, [this, gone](int) {
                if (!*gone) gs.quitApplication();
            });
        });
    }
    // Reached after expiry too; the count is then zero or negative.
    logBuildDeadlineDaysLeft(deadline);
}

std::vector<std::string> buildDeadlineDaysLeftLines(platform::WallTime deadline, platform::WallTime now) {
    // Whole days, counted towards zero like a calendar's day difference.
    const auto days = std::chrono::duration_cast<std::chrono::hours>(deadline - now).count() / 24;
    // 50 hours ahead gives 2 days, 5 hours past gives 0, 30 hours past gives -1. At 2399 hours the
    // result is 99 and the lines are written; at 2400 it is 100 and there are none.
    if (days > 99) return {};
    const std::string rule(31, '#');
    return {rule, "Critical handle instruction 282. Days left " + std::to_string(days), rule};
}

void logBuildDeadlineDaysLeft(platform::WallTime deadline) {
    for (const auto& line : buildDeadlineDaysLeftLines(deadline, platform::Scheduler::shared().clock().wallNow()))
        ula::logMessage(line);
}

std::shared_ptr<orv::UpdateChecker> AppDelegate::setupUpdateChecker() {
    if (edition != orv::Edition::direct) return nullptr;
    // The launch check and the menu share one checker. The pointer has no lock, so this must be
    // called on the main thread, as both callers do before they start their task.
    if (updateChecker) return updateChecker;
    orv::UpdateCheckerConfiguration configuration{
        .productID = productID,
        .currentBuild = std::nullopt,
        .checkInterval = 86400,
        .fallbackDownloadURL = updatePageURL(),
        .lastCheckTimestampKey = "lastUpdateCheckTimestamp",
        .skippedVersionKey = "skippedUpdateVersion",
        .skippedBuildKey = "orv_skippedUpdateBuild",
        .strings = orv::UpdateCheckerStrings::bundleDefaults(),
    };
    orv::UpdateAPIClient client(orv::UpdateAPIClient::defaultBaseURL(), orv::UpdateAPIClient::userPreferredLanguages(),
                                updateServiceTimeoutSeconds);
    updateChecker = std::make_shared<orv::UpdateChecker>(std::move(configuration), std::move(client), settings,
                                                         views.updatePresenter());
    return updateChecker;
}

void AppDelegate::checkForUpdatesMenuAction() {
    if (auto checker = setupUpdateChecker()) tasks->start([checker](std::stop_token stop) { checker->checkNow(stop); });
}

// --- Windows ---------------------------------------------------------------------------

void AppDelegate::showPreferences() {
    views.showPreferencesWindow();
}

void AppDelegate::presentModalSheet(models::sheets::ModalSheetViewStates state,
                                    const std::optional<std::filesystem::path>& url) {
    // A sheet needs the main window to hang on; without it the request is dropped and no state
    // changes.
    if (!mainWindowCreated) return;
    if (sheetOpen) {
        // Cleared before endSheet, so that the old sheet's end callback, if it runs at once, finds
        // no open sheet and changes nothing.
        sheetOpen = false;
        views.endSheet();
    }
    currentModalSheetState = state;
    currentModalSheetUrl = url;
    const auto stored = settings.doubleValue(SettingsKeys::listFontSizeKey, 0);
    // A missing, zero or negative size falls back to 13; others are rounded, so 14.6 becomes 15.
    const int fontSize = stored > 0 ? static_cast<int>(std::lround(stored)) : 13;
    // Tells a late callback which sheet it belongs to. If sheet 1 is replaced by sheet 2, the
    // callback of sheet 1 carries 1 while the counter stands at 2, and it leaves the state of
    // sheet 2 alone.
    const auto generation = ++sheetGeneration;
    sheetOpen = true;
    gs.setShowingModalSheet(true);
    // A minimized or hidden window is brought back before the sheet is attached to it.
    if (!views.isMainWindowShownNormally()) {
        views.activateApplication();
        views.restoreMainWindow();
    }
    views.beginSheet(state, url, fontSize, [this, gone = gone, generation] {
        // A sheet replaced by a newer one leaves the newer one's state alone.
        if (*gone || generation != sheetGeneration || !sheetOpen) return;
        sheetOpen = false;
        if (gs.showingModalSheet()) gs.setShowingModalSheet(false);
    });
}

void AppDelegate::dismissSheet() {
    if (!sheetOpen) return;
    // As in presentModalSheet, cleared first: the end callback then returns early and leaves the
    // view model's showing flag as it is.
    sheetOpen = false;
    views.endSheet();
}

void AppDelegate::saveMainWindowFrame() {
    // When the views report no frame, the one stored earlier stays.
    if (const auto frame = views.mainWindowFrame())
        storeSetting(settings, mainWindowFrameKey, frameToString(*frame).toStdString());
}

void AppDelegate::lastWindowClosed() {
    if (applicationShouldTerminateAfterLastWindowClosed()) terminate();
}

// --- Termination -------------------------------------------------------------------------

void AppDelegate::terminate() {
    // Several paths lead here (the view model's signal, the last window, the gate), so a second
    // request must not flush, fade or quit again.
    if (terminating) return;
    terminating = true;
    storage::SupportedFileTypesManager::shared().flush();
    if (mainWindowCreated) views.fadeMainWindow(quitFadeOpacity);
    if (services.quitEventLoop) services.quitEventLoop();
}

void AppDelegate::applicationWillTerminate() {
    if (services.endCrashReporterSession) services.endCrashReporterSession();
    // The listener closes well ahead of the folder registry, so it isn't taking requests while the
    // engines shut down.
    if (services.stopApiServer) services.stopApiServer();
    ula::AppEventHandler::shared().applicationWillTerminate.send();
    if (services.finishMobileSharing) services.finishMobileSharing();
    else ula::logMessage("[Quit] pendingWorkSnapshot=false");

    // Everything the program started ends here, before the process does.
    watcher.stop();
    // Joined before the mail indexer is stopped: the launch task may still be about to start it,
    // and a start after the stop would leave it running.
    tasks->stopAndJoin();
    if (services.stopMailIndexer) services.stopMailIndexer();
    // The folder start-up ends before the registry, so that it isn't still at work on folders
    // being shut down.
    gs.stopStartup();
    services.registry->shutdown();
    indexing::SearchIndexMaintenance::shared().waitUntilIdle();
    // Comes last so that lines logged by the steps above still reach the file.
    ula::FileLogger::shared().waitForPendingLines();
}

} // namespace trovix::app
