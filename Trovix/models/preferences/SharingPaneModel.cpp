/*
 * Switches sharing on and off per folder, pairs devices by code, and lists and removes paired
 * devices. State lives in maps keyed by folder id. Slow server calls go through background(),
 * which runs them on a worker and posts the closure they return to the main executor, where it
 * updates the maps and emits changed(). Posted and delayed closures reach the model through
 * `lifetime`, which the destructor empties. Switching is serialised per folder: startRun opens a
 * run, and its paths must end in finishRun.
 */
#include "Trovix/models/preferences/SharingPaneModel.hpp"

#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/IcuStrings.hpp"

#include <QDateTime>

#include <unicode/datefmt.h>

#include <algorithm>
#include <exception>

namespace trovix::models::preferences {

namespace {

std::string sharingPlain(const QString& text) { return text.toStdString(); }

// Ids alone, as a set, so two lists compare equal whatever their order, names or dates.
std::set<std::int64_t> sharingDeviceIds(const std::vector<mobile::PairedDevice>& list) {
    std::set<std::int64_t> ids;
    for (const auto& device : list) ids.insert(device.id);
    return ids;
}

} // namespace

// Codes may be typed in groups: "12 34" becomes "1234". Other characters, tabs included, stay and
// count towards the length check in connectWithPairingCode.
QString cleanedPairingCode(const QString& typed) {
    QString cleaned = typed;
    cleaned.remove(QChar(u' '));
    return cleaned;
}

std::string formatPairedDate(const std::string& text) {
    const QString typed = QString::fromStdString(text);
    // An internet date-time names its zone; Qt reads fractional seconds when present.
    const QDateTime parsed = QDateTime::fromString(typed, Qt::ISODateWithMs);
    // Text that doesn't parse or names no zone is returned as it came, because its exact moment is
    // unknown. Text ending in Z or in an offset goes on to be formatted.
    if (!parsed.isValid() || parsed.timeSpec() == Qt::LocalTime) return text;
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    if (!format) return text;
    icu::UnicodeString shown;
    format->format(static_cast<UDate>(parsed.toMSecsSinceEpoch()), shown);
    return ula::toUtf8(shown);
}

// The parameters are moved into members of the same names, so the body writes `this->globalState`.
// `lifetime` is a shared cell holding the model's address; closures copy the cell, not the
// address, and find null in it once the model is gone.
SharingPaneModel::SharingPaneModel(SharingPaneGlobalState globalState, SharingPaneServices services, QObject* parent)
    : QObject(parent), globalState(std::move(globalState)), services(std::move(services)),
      lifetime(std::make_shared<SharingPaneModel*>(this)) {
    this->globalState.observeSidebar(*this, [this] { Q_EMIT foldersChanged(); });
    this->globalState.observeSharingRefresh(*this, [this] { reloadSharingStates(); });
}

SharingPaneModel::~SharingPaneModel() {
    *lifetime = nullptr;
    if (refreshTimer) platform::Scheduler::shared().cancel(*refreshTimer);
    // Destroying a std::jthread joins it, so this waits for work still running; what that work
    // posts finds `lifetime` empty and does nothing.
    workers.clear();
}

bool SharingPaneModel::isShareable(const models::sidebar::SidebarItem& item) {
    return item.sidebarItemType == models::sidebar::SidebarItemTypes::searchableFolderPimItem ||
           item.sidebarItemType == models::sidebar::SidebarItemTypes::aiFolderPimItem;
}

models::sidebar::SidebarItemList SharingPaneModel::shareableFolders() const {
    models::sidebar::SidebarItemList listed;
    for (const auto& item : globalState.sidebarItems())
        if (isShareable(item)) listed.push_back(item);
    return listed;
}

// Looks the folder up afresh in the sidebar, so a run that starts later uses the current item, and
// gets none when the folder has gone or is no longer shareable.
std::optional<models::sidebar::SidebarItem> SharingPaneModel::listedFolder(const ula::Uuid& id) const {
    for (const auto& item : globalState.sidebarItems())
        if (item.id == id && isShareable(item)) return item;
    return std::nullopt;
}

bool SharingPaneModel::markerExists(const models::sidebar::SidebarItem& folder) const {
    // Asks the folder service, not the toggles, which show what the user wants and may be ahead of
    // the real state. Without an item or a service the answer is no.
    return folder.pimItem && services.folders && services.folders->isSharingActive(folder.pimItem->rootFolderUrl());
}

void SharingPaneModel::say(const std::string& line) const {
    if (services.log)
        services.log(line);
    else
        ula::logMessage(line);
}

std::unique_ptr<mobile::FileSyncClient> SharingPaneModel::client() const {
    return services.syncClient ? services.syncClient() : std::make_unique<mobile::FileSyncClient>();
}

void SharingPaneModel::showError(const QString& title, const QString& message) {
    if (!services.ask) return;
    services.ask(ula::Alert{sharingPlain(title), sharingPlain(message), ula::AlertStyle::warning,
                            {sharingPlain(tr("Dismiss"))}, std::nullopt},
                 [](int) {});
}

// --- Life cycle ---------------------------------------------------------------------

void SharingPaneModel::paneShown() {
    // Ends a timer left from an earlier call, so showing the pane twice doesn't leave two refresh
    // chains running.
    paneHidden();
    scheduleRefreshTick();
}

void SharingPaneModel::paneHidden() {
    if (refreshTimer) platform::Scheduler::shared().cancel(*refreshTimer);
    refreshTimer.reset();
    // Cancelling can't recall a tick already posted to the main executor; the new number makes
    // that tick return early.
    ++refreshGeneration;
}

void SharingPaneModel::scheduleRefreshTick() {
    refreshTimer = platform::Scheduler::shared().after(
        platform::seconds(deviceRefreshSeconds), [alive = lifetime, generation = refreshGeneration] {
            platform::mainExecutor().post([alive, generation] {
                SharingPaneModel* self = *alive;
                // A tick posted before the pane went away (or came back) is stale.
                if (!self || self->refreshGeneration != generation) return;
                // The next tick is set before loading starts, so the interval doesn't depend on
                // how long the server takes.
                self->scheduleRefreshTick();
                self->refreshDevicesOfSharedFolders();
            });
        });
}

void SharingPaneModel::refreshDevicesOfSharedFolders() {
    if (busy) return;
    auto on = std::make_shared<models::sidebar::SidebarItemList>();
    for (const auto& folder : shareableFolders())
        if (toggleState(folder.id)) on->push_back(folder);
    loadEach(std::move(on), 0, false, false);
}

void SharingPaneModel::folderRowShown(const models::sidebar::SidebarItem& folder) {
    checkSharingState(folder);
}

void SharingPaneModel::deviceListShown(const models::sidebar::SidebarItem& folder) {
    loadPairedDevices(folder, true, [] {});
}

void SharingPaneModel::reloadSharingStates() {
    loadEach(std::make_shared<models::sidebar::SidebarItemList>(shareableFolders()), 0, true, true);
}

void SharingPaneModel::loadEach(std::shared_ptr<models::sidebar::SidebarItemList> folders, std::size_t next,
                                bool showLoading, bool readState) {
    if (next >= folders->size()) return;
    const models::sidebar::SidebarItem& folder = (*folders)[next];
    if (readState) setSharingState(markerExists(folder), folder.id);
    // Folders are loaded one after another: the next starts from the completion of the one before,
    // so this chain has one server request open at a time. The closures share `folders`, which
    // keeps the list alive between steps; with three folders the chain ends at next = 3.
    loadPairedDevices(folder, showLoading, [alive = lifetime, folders, next, showLoading, readState] {
        if (SharingPaneModel* self = *alive) self->loadEach(folders, next + 1, showLoading, readState);
    });
}

// --- Switches -----------------------------------------------------------------------

void SharingPaneModel::setSharingState(bool shared, const ula::Uuid& folder) {
    toggleStates[folder] = shared;
    initCompleted[folder] = true;
    Q_EMIT changed();
}

void SharingPaneModel::checkSharingState(const models::sidebar::SidebarItem& folder) {
    // The marker is read now, but the toggle changes in a posted closure, not inside the caller's
    // own call.
    const bool shared = markerExists(folder);
    platform::mainExecutor().post([alive = lifetime, shared, id = folder.id] {
        if (SharingPaneModel* self = *alive) self->setSharingState(shared, id);
    });
}

void SharingPaneModel::setToggle(const models::sidebar::SidebarItem& folder, bool on) {
    toggleStates[folder.id] = on;
    Q_EMIT changed();
    if (!folder.pimItem) return;
    // A folder has one run at a time. A toggle made meanwhile goes into a single slot, so the last
    // one wins: off, on, off during a run leaves one queued off.
    if (runningFolders.contains(folder.id)) {
        queuedToggles[folder.id] = on;
        return;
    }
    startRun(folder, on);
}

void SharingPaneModel::startRun(const models::sidebar::SidebarItem& folder, bool on) {
    runningFolders.insert(folder.id);
    if (on)
        enableSharing(folder);
    else
        disableSharing(folder);
}

void SharingPaneModel::finishRun(const ula::Uuid& folder) {
    // The folder is released before the queued toggle starts, since startRun enters it again. The
    // slot is emptied too, so a queued toggle runs once; it is dropped when the folder is no
    // longer listed.
    runningFolders.erase(folder);
    const auto queued = queuedToggles.find(folder);
    if (queued == queuedToggles.end()) return;
    const bool on = queued->second;
    queuedToggles.erase(queued);
    if (const auto listed = listedFolder(folder); listed && listed->pimItem) startRun(*listed, on);
}

void SharingPaneModel::enableSharing(const models::sidebar::SidebarItem& folder) {
    // Nothing needs doing when the folder is shared already. markerExists is also false without a
    // folder service, so that case is caught here and reported as an error.
    if (markerExists(folder) || !services.folders) {
        if (!services.folders) enableFailed();
        finishRun(folder.id);
        return;
    }
    busy = true;
    Q_EMIT changed();
    background([folders = services.folders, restart = services.restartHTTPPolling,
                root = folder.pimItem->rootFolderUrl(), id = folder.id]() -> std::function<void(SharingPaneModel&)> {
        bool shared = false;
        try {
            shared = folders->activateSharing(root);
        } catch (const std::exception&) {
            shared = false;
        }
        if (shared) {
            folders->promoteStagedSharingFile(root);
            if (restart) restart();
        }
        return [shared, id, folders, root](SharingPaneModel& self) {
            if (!shared) {
                self.enableFailed();
            } else {
                self.busy = false;
                Q_EMIT self.changed();
                self.globalState.requestSharingRefresh();
                folders->scheduleSync(root);
            }
            // Reached after a failure too; otherwise the folder would stay marked as running and
            // later toggles would queue without ever starting.
            self.finishRun(id);
        };
    });
}

void SharingPaneModel::enableFailed() {
    // The switches already show what the user wanted, so those of listed folders are set again
    // from the real state.
    for (const auto& [id, on] : toggleStates)
        if (const auto listed = listedFolder(id)) checkSharingState(*listed);
    busy = false;
    Q_EMIT changed();
    showError(tr("Error"), tr("Time out - please try again later"));
}

void SharingPaneModel::disableSharing(const models::sidebar::SidebarItem& folder) {
    if (!markerExists(folder)) {
        finishRun(folder.id);
        return;
    }
    const ula::Alert question{
        sharingPlain(tr("Deactivate Sharing?")),
        sharingPlain(tr("Your devices will have no access to the data any more.\n\nReenable will create new "
                        "encryption keys and your devices will have to do the binding process again.")),
        ula::AlertStyle::warning,
        {sharingPlain(tr("Deactivate")), sharingPlain(tr("Cancel"))},
        0};
    const auto answered = [alive = lifetime, folder](int answer) {
        SharingPaneModel* self = *alive;
        if (!self) return;
        // 0 is the index of Deactivate. Cancel, or -1 when there is no `ask` service, puts the
        // switch back on, because sharing continues.
        if (answer != 0) {
            self->toggleStates[folder.id] = true;
            Q_EMIT self->changed();
            self->finishRun(folder.id);
            return;
        }
        self->busy = true;
        Q_EMIT self->changed();
        // markerExists was true before the question, which implies both an item and a folder
        // service, so neither is tested again.
        const auto root = folder.pimItem->rootFolderUrl();
        const auto item = self->services.folders->item(root);
        if (!item) {
            self->endDisable(folder.id, false);
            return;
        }
        self->background([folders = self->services.folders, item = *item,
                          id = folder.id]() -> std::function<void(SharingPaneModel&)> {
            bool deleted = false;
            try {
                deleted = folders->deleteServerFolder(item);
            } catch (const std::exception&) {
                deleted = false;
            }
            // Local sharing ends after the server has deleted its folder. If that fails the local
            // state is kept and endDisable turns the switch on again, so the user can retry.
            if (deleted) folders->deactivateRootFolder(item.rootFolder);
            return [id, deleted](SharingPaneModel& self) { self.endDisable(id, deleted); };
        });
    };
    if (services.ask)
        services.ask(question, answered);
    else
        answered(-1);
}

void SharingPaneModel::endDisable(const ula::Uuid& folder, bool deleted) {
    if (!deleted) toggleStates[folder] = true;
    busy = false;
    Q_EMIT changed();
    globalState.requestSharingRefresh();
    finishRun(folder);
}

// --- Pairing ------------------------------------------------------------------------

void SharingPaneModel::setPairingCodeInput(const ula::Uuid& folder, const QString& text) {
    if (pairingCodeInput(folder) == text) return;
    codeInputs[folder] = text;
    Q_EMIT changed();
}

bool SharingPaneModel::pairingSucceeded(const ula::Uuid& folder) const {
    // The feedback text doubles as the success state, so this must stay the same text that
    // connectWithPairingCode sets.
    return pairingFeedback(folder) == tr("Connected!");
}

void SharingPaneModel::connectWithPairingCode(const models::sidebar::SidebarItem& folder) {
    const QString code = cleanedPairingCode(pairingCodeInput(folder.id));
    // Counted in code points, as QString::size() would count a character outside the basic plane
    // as two. The check comes before the folder lookup, so a wrong length costs no server call.
    if (code.toUcs4().size() != pairingCodeLength) {
        feedbacks[folder.id] = tr("Invalid code");
        Q_EMIT changed();
        return;
    }
    const auto item =
        folder.pimItem && services.folders ? services.folders->item(folder.pimItem->rootFolderUrl()) : std::nullopt;
    if (!item) {
        feedbacks[folder.id] = tr("Error");
        pairingRuns[folder.id] = false;
        Q_EMIT changed();
        return;
    }
    pairingRuns[folder.id] = true;
    feedbacks[folder.id] = QString();
    Q_EMIT changed();
    // The client is held by shared_ptr because std::function needs a copyable closure. It is
    // created here, on the calling thread, and used on the worker.
    background([sync = std::shared_ptr<mobile::FileSyncClient>(client()), code = code.toStdString(), item = *item,
                folder]() -> std::function<void(SharingPaneModel&)> {
        enum class Outcome { paired, expired, failed } outcome = Outcome::failed;
        try {
            sync->confirmPairing(code, item.clientIdentifier, item.encryptionKey);
            outcome = Outcome::paired;
        } catch (const mobile::FileSyncError& error) {
            // notFound is told apart so that the user learns the code itself is the problem; other
            // failures give the general text.
            outcome = error.errorCase == mobile::FileSyncErrorCase::notFound ? Outcome::expired : Outcome::failed;
        } catch (const std::exception&) {
            outcome = Outcome::failed;
        }
        return [outcome, folder](SharingPaneModel& self) {
            const ula::Uuid& id = folder.id;
            self.pairingRuns[id] = false;
            if (outcome != Outcome::paired) {
                self.feedbacks[id] = outcome == Outcome::expired ? tr("Code expired or invalid") : tr("Error");
                Q_EMIT self.changed();
                return;
            }
            self.feedbacks[id] = tr("Connected!");
            self.codeInputs[id] = QString();
            Q_EMIT self.changed();
            // After success come a pause, a reload of the device list and, on a worker, a restart
            // of polling; then "Connected!" is cleared. loadPairedDevices calls its continuation
            // after a failed load too, so the message goes away in that case as well.
            self.after(deviceReloadDelaySeconds, [folder](SharingPaneModel& self) {
                self.loadPairedDevices(folder, true, [alive = self.lifetime, id = folder.id] {
                    SharingPaneModel* model = *alive;
                    if (!model) return;
                    model->background([restart = model->services.restartHTTPPolling,
                                       id]() -> std::function<void(SharingPaneModel&)> {
                        if (restart) restart();
                        return [id](SharingPaneModel& self) {
                            self.feedbacks[id] = QString();
                            Q_EMIT self.changed();
                        };
                    });
                });
            });
        };
    });
}

// --- Devices ------------------------------------------------------------------------

const std::vector<mobile::PairedDevice>* SharingPaneModel::pairedDevices(const ula::Uuid& folder) const {
    const auto found = devices.find(folder);
    // Null means that no list has been stored yet; an empty list means no devices, or a first load
    // that failed.
    return found == devices.end() ? nullptr : &found->second;
}

void SharingPaneModel::setLoading(const ula::Uuid& folder, bool loading) {
    if (const auto found = loadingStates.find(folder); found != loadingStates.end() && found->second == loading)
        return;
    loadingStates[folder] = loading;
    Q_EMIT changed();
}

// Each path calls `then` once, whether the load succeeded or not, because loadEach relies on it to
// go on to the next folder.
void SharingPaneModel::loadPairedDevices(const models::sidebar::SidebarItem& folder, bool showLoading,
                                         std::function<void()> then) {
    if (!folder.pimItem) {
        then();
        return;
    }
    const ula::Uuid id = folder.id;
    if (showLoading && !devices.contains(id)) setLoading(id, true);
    const auto item = services.folders ? services.folders->item(folder.pimItem->rootFolderUrl()) : std::nullopt;
    if (!item) {
        setLoading(id, false);
        then();
        return;
    }
    // An identifier that isn't a server folder id counts as a failed load, without asking the
    // server.
    if (!mobile::isServerFolderId(item->clientIdentifier)) {
        markDeviceLoadFailed(id);
        then();
        return;
    }
    background([sync = std::shared_ptr<mobile::FileSyncClient>(client()), item = *item, id, then = std::move(then)]() -> std::function<void(SharingPaneModel&)> {
        std::optional<std::vector<mobile::PairedDevice>> loaded;
        try {
            loaded = sync->listDevices(item.clientIdentifier, item.encryptionKey).devices;
        } catch (const std::exception&) {
            loaded.reset();
        }
        return [id, loaded = std::move(loaded), then](SharingPaneModel& self) {
            if (loaded)
                self.applyLoadedDevices(id, *loaded);
            else
                self.markDeviceLoadFailed(id);
            then();
        };
    });
}

void SharingPaneModel::applyLoadedDevices(const ula::Uuid& folder, std::vector<mobile::PairedDevice> loaded) {
    const auto cached = devices.find(folder);
    // A changed name or date alone is not worth a redraw; a first load is kept
    // even when empty, so the list shows its text instead of spinning again.
    if (cached == devices.end() || sharingDeviceIds(cached->second) != sharingDeviceIds(loaded)) {
        devices[folder] = std::move(loaded);
        Q_EMIT changed();
    }
    setLoading(folder, false);
}

void SharingPaneModel::markDeviceLoadFailed(const ula::Uuid& folder) {
    // A failed reload keeps the list already shown. After a failed first load an empty list is
    // stored, so later loads no longer show the loading state.
    if (!devices.contains(folder)) {
        devices[folder] = {};
        Q_EMIT changed();
    }
    setLoading(folder, false);
}

void SharingPaneModel::askToRevoke(const models::sidebar::SidebarItem& folder, const mobile::PairedDevice& device) {
    revokeCandidate = DeviceToRevoke{folder, device};
    revokeQuestionOpen = true;
    Q_EMIT changed();
    const ula::Alert question{sharingPlain(tr("Remove device?")),
                              sharingPlain(tr("This device will no longer have access to this folder.")),
                              ula::AlertStyle::warning,
                              {sharingPlain(tr("Remove")), sharingPlain(tr("Cancel"))},
                              0};
    // An answer of 0 is Remove; Cancel, or -1 without an `ask` service, closes the question and
    // removes nothing.
    const auto answered = [alive = lifetime](int answer) {
        SharingPaneModel* self = *alive;
        if (!self) return;
        self->revokeQuestionOpen = false;
        Q_EMIT self->changed();
        if (answer == 0) self->confirmRevoke();
    };
    if (services.ask)
        services.ask(question, answered);
    else
        answered(-1);
}

void SharingPaneModel::confirmRevoke() {
    if (revokeCandidate) revokeDevice(*revokeCandidate);
}

void SharingPaneModel::revokeDevice(const DeviceToRevoke& target) {
    const auto& [folder, device] = target;
    if (!folder.pimItem || !services.folders) return;
    const auto item = services.folders->item(folder.pimItem->rootFolderUrl());
    if (!item) return;
    background([sync = std::shared_ptr<mobile::FileSyncClient>(client()), item = *item, folder = folder,
                deviceId = device.id]() -> std::function<void(SharingPaneModel&)> {
        std::optional<std::string> failure;
        try {
            sync->removeDevice(item.clientIdentifier, item.encryptionKey, deviceId);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        return [failure, folder, deviceId](SharingPaneModel& self) {
            if (failure) {
                self.say("Failed to revoke device: " + *failure);
                return;
            }
            // The device leaves the cached list at once; the delayed reload then compares ids with
            // the server's list and redraws if they differ. A failed removal is logged and leaves
            // the list alone.
            if (const auto cached = self.devices.find(folder.id); cached != self.devices.end()) {
                std::erase_if(cached->second, [deviceId](const auto& device) { return device.id == deviceId; });
                Q_EMIT self.changed();
            }
            self.after(deviceReloadDelaySeconds,
                       [folder](SharingPaneModel& self) { self.loadPairedDevices(folder, true, [] {}); });
        };
    });
}

// --- Threads and timers -------------------------------------------------------------

void SharingPaneModel::background(std::function<std::function<void(SharingPaneModel&)>()> work) {
    // Finished threads are joined and dropped here, when the next work starts. Setting `done` is
    // the last thing a thread does, so such a join is brief.
    std::erase_if(workers, [](const Worker& worker) { return worker.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({done, std::jthread([alive = lifetime, work = std::move(work), done] {
                           // `work` gets no model and must use what it captured; the closure it
                           // returns gets the model on the main executor. An exception that leaves
                           // `work` ends the process.
                           auto finish = work();
                           platform::mainExecutor().post([alive, finish = std::move(finish)] {
                               if (SharingPaneModel* self = *alive) finish(*self);
                           });
                           done->store(true);
                       })});
}

void SharingPaneModel::after(double seconds, std::function<void(SharingPaneModel&)> work) {
    // The timer's handle isn't kept, so the destructor doesn't cancel it; if the model is gone
    // when it fires, the posted closure does nothing.
    platform::Scheduler::shared().after(platform::seconds(seconds), [alive = lifetime, work = std::move(work)] {
        platform::mainExecutor().post([alive, work] {
            if (SharingPaneModel* self = *alive) work(*self);
        });
    });
}

} // namespace trovix::models::preferences
