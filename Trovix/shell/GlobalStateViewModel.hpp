#pragma once
// GlobalStateViewModel — the application-wide state the shell needs: the
// asynchronous start-up of the registered folders, the sheet and settings-pane
// state the windows follow, and the orderly quit.
//
// Start-up (one thread of its own, started by the constructor):
//   1. "asyncInit Task entry (<n> folders)"
//   2. for each registered folder, one after another:
//        "initialRun[<i>] start: <name>", the registry starts its data manager,
//        "initialRun[<i>] done: <name>"
//      then "all initialRuns done"
//   3. each registered folder retries its failed cloud conversions, one after
//      another; "retryAllFailedCloudItems done"
//   4. on the main executor: "asyncInit done — asyncInitCompleted=true" and
//      asyncInitCompleted becomes true
//   5. the index maintenance queue is released.
// Every line goes through logStartup. A stop request (stopStartup, the quit)
// ends the start-up between two folders; the folder being started finishes.
//
// Registered folders are the folders of the stored folder bookmarks whose
// storage folder can be determined; a folder is an AI folder when its
// folder_config.json says "aifolder": true.
//
// Threading: an object of the main thread; its properties change and its
// signals are sent there. The start-up thread reaches it only through the
// main executor.

#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/shell/ModalSheetViewStates.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <QObject>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
class PimFilePresenter_v3;
} // namespace trovix::indexing

namespace trovix::shell {

class GlobalStateViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool asyncInitCompleted READ asyncInitCompleted NOTIFY asyncInitCompletedChanged)
    Q_PROPERTY(bool showingModalSheet READ showingModalSheet WRITE setShowingModalSheet NOTIFY showingModalSheetChanged)

public:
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

    /// Starts the start-up at once. Main thread.
    explicit GlobalStateViewModel(Services services, QObject* parent = nullptr);
    /// Stops and joins the start-up.
    ~GlobalStateViewModel() override;

    /// The start-up list (see the file comment).
    std::vector<RootFolderEntry> loadRootFolderEntries() const;

    bool asyncInitCompleted() const { return initCompleted; }

    bool showingModalSheet() const { return sheetShowing; }
    /// Stores the flag; a change from true to false outside a quit asks the
    /// delegate to end the sheet window (sheetDismissRequested).
    void setShowingModalSheet(bool showing);

    SettingsViewTabs selectedSettingsViewTab() const { return settingsTab; }
    /// Changes the pane only when it differs (no signal otherwise).
    void setSelectedSettingsViewTab(SettingsViewTabs tab);

    /// Asks for a sheet on the next turn of the main executor; nothing when a
    /// sheet of the same state is showing already, or for workFolderProcessing
    /// while the busy-sheet setting ("showBusySheetKey", default on) is off.
    void showModalSheet(ModalSheetViewStates state, const std::optional<std::filesystem::path>& url = std::nullopt);

    /// The orderly quit of the Quit command and of termination signals: sets
    /// the quitting flag, closes an open sheet 0.01 s later and asks for
    /// termination (terminationRequested) 0.25 s later. Once per process.
    void quitApplication();
    bool isQuitting() const { return quitting; }

    /// Ends the start-up (between two folders) and waits for its thread.
    void stopStartup();

Q_SIGNALS:
    void asyncInitCompletedChanged(bool completed);
    void showingModalSheetChanged(bool showing);
    void selectedSettingsViewTabChanged(trovix::shell::SettingsViewTabs tab);
    /// The delegate presents the sheet window for `state`.
    void presentModalSheetRequested(trovix::shell::ModalSheetViewStates state,
                                    const std::optional<std::filesystem::path>& url);
    /// The delegate ends the sheet window on the main window.
    void sheetDismissRequested();
    /// The delegate terminates the application.
    void terminationRequested();

private:
    void asyncInit(std::stop_token stop, const std::vector<RootFolderEntry>& entries);
    void markAsyncInitCompleted();

    const Services services;
    bool initCompleted = false;
    bool sheetShowing = false;
    SettingsViewTabs settingsTab = SettingsViewTabs::appearance;
    ModalSheetViewStates currentSheet = ModalSheetViewStates::invalid;
    bool quitting = false;
    /// Set by the destructor; posted work checks it before touching the object.
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    std::jthread startup; // last: starts after the fields above exist
};

} // namespace trovix::shell
