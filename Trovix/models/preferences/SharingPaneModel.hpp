#pragma once
// The "Sharing" pane's state and actions: one switch per shareable folder
// (the sidebar's searchable folders and AI folders, in sidebar order) that
// shares it with the companion phone or stops sharing it, pairing a phone
// with the 9-character code it shows, and each shared folder's paired
// devices (loaded when the list shows, every 30 s while the pane shows, after
// every sharing refresh of the global state, and 1.5 s after a pairing or a
// removal).
//
// Switching on: nothing when the folder's marker file exists; else the
// folders actor makes the server folder (busy meanwhile), the staged marker
// becomes the marker, polling restarts, a structure push is scheduled and the
// global state's sharing refresh is asked for. A failure re-reads every
// switch and shows "Error" / "Time out - please try again later" once.
// Switching off asks "Deactivate Sharing?" first; Cancel puts the switch back
// and leaves the server alone; a failed deletion puts it back silently.
//
// Rules:
//  (1) Two enable or disable runs for one folder never overlap: a switch set
//      while its folder's run is under way is applied when that run ends.
//  (2) A pairing code is sent only once it has 9 characters without its
//      spaces; the folder token goes only to the sync server, never to a log.
//  (3) A device list is replaced only when its set of device ids changed.
//
// Blocking work (the folders actor's server calls, the sync server) runs on
// threads of the model, which the destructor joins; results come back through
// the main executor and are dropped once the model is gone. Timers run on the
// shared scheduler. Every question goes through `ask` (the alert host),
// answered with the button position or -1. Main thread.

#include "Trovix/mobile/FileSyncClient.hpp"
#include "Trovix/mobile/MobileClientConnectManagerSearchableFolders.hpp"
#include "Trovix/models/sidebar/SidebarItem.hpp"
#include "UlaTools/Alerts.hpp"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace trovix::models::preferences {

/// What the pane asks of the application-wide state; the global state gives
/// it (Trovix/state/PreferencesPaneStates.hpp). Main thread.
struct SharingPaneGlobalState {
    /// The sidebar's entries now, in its order.
    std::function<const models::sidebar::SidebarItemList&()> sidebarItems;
    /// Asks the global state for a sharing refresh (its counter moves soon).
    std::function<void()> requestSharingRefresh;
    /// Calls `handler` after every change of the sidebar's entries until
    /// `receiver` is gone.
    std::function<void(QObject& receiver, std::function<void()> handler)> observeSidebar;
    /// Calls `handler` after every move of the sharing refresh counter until
    /// `receiver` is gone.
    std::function<void(QObject& receiver, std::function<void()> handler)> observeSharingRefresh;
};

struct SharingPaneServices {
    /// The shared folders; null: nothing is shared and nothing can be.
    std::shared_ptr<mobile::MobileClientConnectManagerSearchableFolders> folders;
    /// Restarts the sync poller for the shared folders. Any thread.
    std::function<void()> restartHTTPPolling;
    /// A client of the sync server; the configured one when unset.
    std::function<std::unique_ptr<mobile::FileSyncClient>()> syncClient;
    /// Shows an alert; `answered` gets the button position or -1.
    std::function<void(const ula::Alert&, std::function<void(int)>)> ask;
    /// One console line; the application log when unset.
    std::function<void(const std::string&)> log;
};

/// The code the user typed without its spaces (U+0020); other characters stay.
QString cleanedPairingCode(const QString& typed);

/// An ISO 8601 internet date-time (with or without fractional seconds) in the
/// locale's medium date and short time; any other text unchanged.
std::string formatPairedDate(const std::string& text);

class SharingPaneModel : public QObject {
    Q_OBJECT
public:
    static constexpr double deviceRefreshSeconds = 30.0;
    static constexpr double deviceReloadDelaySeconds = 1.5;
    static constexpr int pairingCodeLength = 9;

    using DeviceToRevoke = std::pair<models::sidebar::SidebarItem, mobile::PairedDevice>;

    /// Follows the global state's sidebar and sharing refresh counter.
    SharingPaneModel(SharingPaneGlobalState globalState, SharingPaneServices services, QObject* parent = nullptr);
    /// Joins the model's threads (their results are dropped).
    ~SharingPaneModel() override;

    static bool isShareable(const models::sidebar::SidebarItem& item);
    /// The shareable entries of the sidebar now, in its order.
    models::sidebar::SidebarItemList shareableFolders() const;

    // --- Life cycle ----------------------------------------------------------------
    /// Starts the 30 s device refresh (replacing a running one).
    void paneShown();
    void paneHidden();
    bool deviceRefreshRunning() const { return refreshTimer.has_value(); }
    /// Reads the folder's sharing state from its marker file.
    void folderRowShown(const models::sidebar::SidebarItem& folder);
    /// Loads the folder's devices, with the spinner while none are known.
    void deviceListShown(const models::sidebar::SidebarItem& folder);
    /// Every shareable folder, one after another: its sharing state, then its
    /// devices. Runs on each change of the global state's refresh counter.
    void reloadSharingStates();

    // --- Switches ------------------------------------------------------------------
    bool toggleState(const ula::Uuid& folder) const { return lookup(toggleStates, folder, false); }
    /// The folder's state was read at least once.
    bool initComplete(const ula::Uuid& folder) const { return lookup(initCompleted, folder, false); }
    /// Shows the switch at once, then shares or stops sharing the folder.
    void setToggle(const models::sidebar::SidebarItem& folder, bool on);
    bool activationBusy() const { return busy; }

    // --- Pairing -------------------------------------------------------------------
    QString pairingCodeInput(const ula::Uuid& folder) const { return lookup(codeInputs, folder, QString()); }
    void setPairingCodeInput(const ula::Uuid& folder, const QString& text);
    /// Empty: nothing to show.
    QString pairingFeedback(const ula::Uuid& folder) const { return lookup(feedbacks, folder, QString()); }
    /// The feedback is the success text ("Connected!").
    bool pairingSucceeded(const ula::Uuid& folder) const;
    bool pairingInProgress(const ula::Uuid& folder) const { return lookup(pairingRuns, folder, false); }
    /// Return in the code field, or "Connect".
    void connectWithPairingCode(const models::sidebar::SidebarItem& folder);

    // --- Devices -------------------------------------------------------------------
    /// The devices last loaded, in server order; null before the first load.
    const std::vector<mobile::PairedDevice>* pairedDevices(const ula::Uuid& folder) const;
    bool deviceLoading(const ula::Uuid& folder) const { return lookup(loadingStates, folder, false); }
    /// Remembers the device and asks "Remove device?"; "Remove" removes it.
    void askToRevoke(const models::sidebar::SidebarItem& folder, const mobile::PairedDevice& device);
    const std::optional<DeviceToRevoke>& deviceToRevoke() const { return revokeCandidate; }
    bool showRevokeConfirmation() const { return revokeQuestionOpen; }
    /// "Remove" pressed: removes deviceToRevoke when there is one.
    void confirmRevoke();

Q_SIGNALS:
    /// Any state above changed.
    void changed();
    /// The shareable folders may have changed.
    void foldersChanged();

private:
    template <class Map, class Value>
    static Value lookup(const Map& map, const ula::Uuid& key, Value fallback) {
        const auto found = map.find(key);
        return found == map.end() ? fallback : found->second;
    }
    bool markerExists(const models::sidebar::SidebarItem& folder) const;
    std::optional<models::sidebar::SidebarItem> listedFolder(const ula::Uuid& id) const;
    void setSharingState(bool shared, const ula::Uuid& folder);
    void checkSharingState(const models::sidebar::SidebarItem& folder);
    void startRun(const models::sidebar::SidebarItem& folder, bool on);
    void finishRun(const ula::Uuid& folder);
    void enableSharing(const models::sidebar::SidebarItem& folder);
    void enableFailed();
    void disableSharing(const models::sidebar::SidebarItem& folder);
    void endDisable(const ula::Uuid& folder, bool deleted);
    void loadPairedDevices(const models::sidebar::SidebarItem& folder, bool showLoading, std::function<void()> then);
    /// Loads each folder's devices in turn, then runs `then`.
    void loadEach(std::shared_ptr<models::sidebar::SidebarItemList> folders, std::size_t next, bool showLoading,
                  bool readState);
    void applyLoadedDevices(const ula::Uuid& folder, std::vector<mobile::PairedDevice> loaded);
    void markDeviceLoadFailed(const ula::Uuid& folder);
    void setLoading(const ula::Uuid& folder, bool loading);
    void refreshDevicesOfSharedFolders();
    void scheduleRefreshTick();
    void revokeDevice(const DeviceToRevoke& target);
    void showError(const QString& title, const QString& message);
    std::unique_ptr<mobile::FileSyncClient> client() const;
    void say(const std::string& line) const;

    /// Runs `work` on a thread of the model; the continuation it returns runs
    /// on the main thread while the model lives.
    void background(std::function<std::function<void(SharingPaneModel&)>()> work);
    /// Runs `work` on the main thread `seconds` from now while the model lives.
    void after(double seconds, std::function<void(SharingPaneModel&)> work);

    SharingPaneGlobalState globalState;
    SharingPaneServices services;

    std::map<ula::Uuid, bool> toggleStates;
    std::map<ula::Uuid, bool> initCompleted;
    bool busy = false;
    std::set<ula::Uuid> runningFolders;
    std::map<ula::Uuid, bool> queuedToggles;
    std::map<ula::Uuid, QString> codeInputs;
    std::map<ula::Uuid, QString> feedbacks;
    std::map<ula::Uuid, bool> pairingRuns;
    std::map<ula::Uuid, std::vector<mobile::PairedDevice>> devices;
    std::map<ula::Uuid, bool> loadingStates;
    std::optional<DeviceToRevoke> revokeCandidate;
    bool revokeQuestionOpen = false;
    std::optional<std::uint64_t> refreshTimer;
    std::uint64_t refreshGeneration = 0;

    std::shared_ptr<SharingPaneModel*> lifetime;
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::vector<Worker> workers;
};

} // namespace trovix::models::preferences
