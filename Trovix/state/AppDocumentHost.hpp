#pragma once
// AppDocumentHost — the application behind the local API's document
// endpoints: the searched folders come from the sidebar's snapshot for other
// threads (restoring until the start-up has built the sidebar), the busy flag mirrors the global state's processing
// indicator, and adding or removing a folder and reloading the list are handed to the global state on the main thread.
// Mail is searched in the mail full-text index over the process's kept connections (mail::MailFtsPool), which the mail
// routes share.
//
// Threads: constructed on the main thread (it connects to the global state);
// every DocumentApiHost method may then be called from any handler thread.
// Adding a folder waits until the main thread has registered it (or found
// that it can't) and removing one until the main thread has removed it, each
// at most `mainThreadLimit`, so that the API's next request sees the folder
// as its answer said; the others return without waiting. Work queued for a
// global state that is gone is dropped.

#include "Trovix/api/documents/DocumentApiHost.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace trovix::state {

class GlobalStateViewModel;

class AppDocumentHost : public api::DocumentApiHost {
public:
    /// How long an addition or removal waits for the main thread before it
    /// returns anyway (it still happens when the main thread gets to it).
    static constexpr std::chrono::seconds mainThreadLimit{10};

    explicit AppDocumentHost(GlobalStateViewModel& state);

    std::vector<api::SearchFolderEntry> searchFolders() const override;
    /// Until the global state's start-up is complete (its sidebar, and with it
    /// the snapshot, is built from the registered folders).
    bool restoringFolders() const override { return restoring->load(); }
    bool processingBusy() const override { return busy->load(); }
    bool addRootFolder(const std::filesystem::path& folder, indexing::RootFolderTypes type) override;
    void removeFolder(const api::SearchFolderEntry& entry) override;
    void requestListReload() override;
    std::vector<api::ApiMailHit> searchMail(const std::string& query, std::int64_t limit) const override;

private:
    /// The global state while it lives; cleared (under `mutex`) when it is
    /// destroyed, so no work is posted to an object that is gone.
    struct Target {
        std::mutex mutex;
        GlobalStateViewModel* state = nullptr; // guarded by mutex
    };
    /// Queues `work` for the state's thread; false when the state is gone.
    bool post(std::function<void(GlobalStateViewModel&)> work) const;

    std::shared_ptr<Target> target = std::make_shared<Target>();
    /// Written on the main thread from the state's change signal.
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    /// Written on the main thread when the start-up completes, after the
    /// snapshot of the searched folders was stored.
    std::shared_ptr<std::atomic<bool>> restoring = std::make_shared<std::atomic<bool>>(true);
};

} // namespace trovix::state
