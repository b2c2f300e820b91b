#pragma once
// AppDelegate — the spine of the application shell: the two start-up steps,
// the checks once the window shows, incoming URLs and settings deep links,
// the update check and the forced-update gate, the settings and sheet
// windows, and termination.
//
// Start-up, in order:
//   applicationWillFinishLaunching   the forced-update gate (false: the build
//                                    must not run, nothing else happens); the
//                                    launch reset of the Office-conversion consent
//   applicationDidFinishLaunching    timing log, fonts, menu bar, main window
//                                    (at its stored frame), activation, the LAN
//                                    default migration, the API server when
//                                    "apiServerEnabledKey" is set
//   rootViewAppeared (first show)    finishLaunchingChecks, the alerts about
//                                    damaged settings and about folders
//                                    --reset-container left, then runLaunchTasks
//                                    (installation identifiers, the indexing
//                                    sources: files, and Mail switched by
//                                    "mailSourceEnabled", which also starts
//                                    the mail indexer; the update check)
// Damaged settings: a settings file or secret store that was read but not
// understood is set aside (platform::setAsideCorruptFile) and the program goes
// on without it. Each one is logged when it is set aside, before the window
// shows or later, and the user is told once: one alert once the window shows
// for those found before, an alert at once for a later one.
//
// Termination: terminate() saves the file-type statistics, fades the window
// and ends the event loop; afterwards the program calls
// applicationWillTerminate(), which stops the API server, announces the end,
// and stops and joins everything the program started (the watcher, the
// shell's threads, the mail indexer, the folder start-up, every folder's
// indexing engine).
//
// Threading: main thread only. Work that waits for the network or the disk
// runs on threads of the shell's own (BackgroundTasks), joined at the end.

#include "OrvUpdateKit/Edition.hpp"
#include "OrvUpdateKit/ForcedUpdateWatcher.hpp"
#include "OrvUpdateKit/UpdateChecker.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Clock.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/state/ContainerReset.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/state/ShellViews.hpp"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::state {
class BackgroundTasks;
}

namespace trovix::app {

struct AppDelegateServices {
    platform::SettingsStore* settings = nullptr;   ///< the settings store; must outlive the delegate
    indexing::CoreManagerData* registry = nullptr; ///< the folder registry; must outlive the delegate
    /// The bundle identifier that decides the edition.
    std::optional<std::string> bundleIdentifier = orv::mainBundleIdentifier();
    /// The build's deadline.
    std::optional<platform::WallTime> buildDeadline = orv::ForcedUpdateDeadline::app();
    /// An earlier start of the application left its installation identifiers
    /// (hasEarlierInstallation, asked before this start wrote them): only such
    /// an upgrade gets the LAN default migrated; a first start stays on loopback.
    bool earlierInstallation = false;
    /// Starts the local API server's listener at its first candidate port;
    /// called only while "apiServerEnabledKey" is on. Empty: the server is
    /// logged as not enabled.
    std::function<void()> startApiServer;
    /// Stops the API server's listener; empty without a server.
    std::function<void()> stopApiServer;
    /// Ends the event loop; the last step of terminate().
    std::function<void()> quitEventLoop;
    /// Starts the mail indexer; called at launch, once the sources are
    /// registered, while "mailSourceEnabled" is on. Runs on a shell thread.
    std::function<void()> startMailIndexer;
    /// Stops the mail indexer and waits for its pass; called at the end.
    std::function<void()> stopMailIndexer;
    /// Starts the phone side (polling follows 5 s later); at the root view's first pass.
    std::function<void()> startMobileSharing;
    /// Pushes pending phone-sync work (at most 2 s) and writes the poller's
    /// progress; at the end, before the engine stops.
    std::function<void()> finishMobileSharing;
    /// Starts the crash reporter (session marker, crash dumps, the launch
    /// check); once launching has finished. Empty: no crash reporting.
    std::function<void()> startCrashReporter;
    /// The orderly end of the crash reporter's session (its marker goes);
    /// the first step of applicationWillTerminate.
    std::function<void()> endCrashReporterSession;
    /// The folders "--reset-container" could not move to the trash at this
    /// start; told in an alert once the window shows.
    std::vector<state::ContainerResetFailure> resetFailures;
};

class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr const char* mainWindowFrameKey = "MainWindowFrameRect";
    static constexpr double urlDebounceSeconds = 3.0;

    AppDelegate(AppDelegateServices services, state::ShellViews& views, state::GlobalStateViewModel& gs,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    // --- Start-up ---------------------------------------------------------------
    /// False when the forced-update gate stops the build (expirationEnforced is then set).
    bool applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    /// The root view's first appearance: activation, finishLaunchingChecks, runLaunchTasks.
    void rootViewAppeared();
    void finishLaunchingChecks();
    void runLaunchTasks();

    /// Arguments of this start or handed over by a later one: each URL of the
    /// application's schemes is handled as an incoming URL; the main window
    /// comes forward when it exists.
    void handleArguments(const QStringList& arguments);
    /// One incoming URL, as text, read as LaunchArguments.hpp says.
    void handleOpenUrls(const QString& url);
    /// Shows the settings with `pane` selected, when it names one.
    void openSettingsPane(const QString& pane);
    void confirmEnableMcpServer();

    // --- Updates ----------------------------------------------------------------
    bool forcedUpdateGate();
    void checkBuildDeadline();
    /// The update checker of the direct edition, created by the first call;
    /// null in every other edition.
    std::shared_ptr<orv::UpdateChecker> setupUpdateChecker();
    void checkForUpdatesMenuAction();
    /// The application became active: the watcher decides again.
    void applicationDidBecomeActive();
    bool expirationEnforced() const { return expirationIsEnforced; }

    // --- Windows ----------------------------------------------------------------
    void showPreferences();
    void presentModalSheet(models::sheets::ModalSheetViewStates state, const std::optional<std::filesystem::path>& url);
    void saveMainWindowFrame();
    /// Closing the last window quits, except while the forced-update gate holds the application.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return !expirationIsEnforced; }
    void lastWindowClosed();

    // --- Termination ------------------------------------------------------------
    /// Saves the file-type statistics, fades the main window and ends the event
    /// loop. Once; later calls do nothing.
    void terminate();
    /// The shut-down sequence after the event loop ended; returns once every
    /// thread the program started has ended.
    void applicationWillTerminate();

private:
    void createMainWindow();
    void migrateLanDefault();
    void startApiServerIfEnabled();
    void schedulePurgeOfDeletedDataFolders();
    void dismissSheet();
    void selectSettingsPane(models::sheets::SettingsViewTabs tab);
    void noteDamagedSettingsFile(const platform::SetAsideFile& aside);
    void tellOfDamagedSettingsFiles();
    void tellOfIncompleteReset();

    AppDelegateServices services;
    platform::SettingsStore& settings;
    state::ShellViews& views;
    state::GlobalStateViewModel& gs;
    const orv::Edition edition;

    std::optional<platform::Instant> lastUrlSchemeHandledDate; // nothing: the distant past
    bool expirationIsEnforced = false;
    bool mainWindowCreated = false;
    bool rootViewShown = false;
    bool terminating = false;
    bool sheetOpen = false;
    std::uint64_t sheetGeneration = 0;
    models::sheets::ModalSheetViewStates currentModalSheetState = models::sheets::ModalSheetViewStates::invalid;
    std::optional<std::filesystem::path> currentModalSheetUrl;
    std::shared_ptr<orv::UpdateChecker> updateChecker;
    orv::ForcedUpdateWatcher watcher;
    std::unique_ptr<state::BackgroundTasks> tasks;
    std::vector<platform::SetAsideFile> untoldDamagedFiles; // set aside, not yet shown in an alert
    bool untoldUnreadableSettings = false;                   // the settings file can't be read, not yet shown
    std::uint64_t setAsideObserver = 0;
    /// Set by the destructor; posted work checks it before touching the delegate.
    std::shared_ptr<bool> gone = std::make_shared<bool>(false);
};

/// The days-left lines for a build deadline seen at `now`: three lines when it
/// is at most 99 whole days away (also when it has passed), else none.
std::vector<std::string> buildDeadlineDaysLeftLines(platform::WallTime deadline, platform::WallTime now);
/// Writes those lines to the application log, seen from the shared scheduler's clock.
void logBuildDeadlineDaysLeft(platform::WallTime deadline);

} // namespace trovix::app
