/*
 * Implements DocumentApiHost twice, so that document endpoints can be tested without the
 * application. The recording host answers from fields the test fills in and notes the calls it
 * gets, without acting on them. The engine host changes its list at once but leaves the registry
 * work to threads, so a call can return before the registry has caught up. Both guard their lists
 * with a mutex, because endpoints and test may use them from different threads. The registry given
 * to the engine host must outlive it, as its destructor still uses it.
 */
#pragma once
// Two stand-ins for the application behind the document endpoints:
//   RecordingDocumentHost  a sidebar list the test sets, recording what the
//                          endpoints ask of the application;
//   EngineDocumentHost     a sidebar on the real indexing engine: adding a
//                          folder registers it with the registry (watched by
//                          inotify, scanned and processed), removing one
//                          unregisters it and deletes its bookmark.

#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/PimFilePresenter_v3.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace trovix::api::testing {

class RecordingDocumentHost : public DocumentApiHost {
public:
    std::vector<SearchFolderEntry> searchFolders() const override {
        std::lock_guard lock(mutex);
        return entries;
    }
    bool restoringFolders() const override { return restoring; }
    bool processingBusy() const override { return busy; }
    // The request is recorded even when acceptsAdding is false. The entries stay as they are, so a
    // test that wants the folder listed has to call setEntries itself.
    bool addRootFolder(const std::filesystem::path& folder, indexing::RootFolderTypes type) override {
        std::lock_guard lock(mutex);
        added.emplace_back(folder, type);
        return acceptsAdding;
    }
    void removeFolder(const SearchFolderEntry& entry) override {
        std::lock_guard lock(mutex);
        removed.push_back(entry);
    }
    void requestListReload() override {
        std::lock_guard lock(mutex);
        ++reloads;
    }
    // Query and limit are only recorded; the prepared hits come back in full, even if there are
    // more than the limit.
    std::vector<ApiMailHit> searchMail(const std::string& query, std::int64_t limit) const override {
        std::lock_guard lock(mutex);
        mailQueries.emplace_back(query, limit);
        return mail;
    }

    void setEntries(std::vector<SearchFolderEntry> value) {
        std::lock_guard lock(mutex);
        entries = std::move(value);
    }

    mutable std::mutex mutex;
    std::vector<SearchFolderEntry> entries;
    bool busy = false;
    std::atomic<bool> restoring = false; ///< the start-up has not registered the recorded folders yet
    bool acceptsAdding = true;
    std::vector<std::pair<std::filesystem::path, indexing::RootFolderTypes>> added;
    std::vector<SearchFolderEntry> removed;
    int reloads = 0;
    std::vector<ApiMailHit> mail;
    // Mutable because searchMail is const but still has to record its calls.
    mutable std::vector<std::pair<std::string, std::int64_t>> mailQueries;
};

class EngineDocumentHost : public DocumentApiHost {
public:
    explicit EngineDocumentHost(indexing::CoreManagerData& registry) : registry(registry) {}
    // The threads are taken out under the lock and joined after it is released. Joining comes
    // before unregistering, so that no folder is added after its removal here. A std::thread
    // destroyed while still joinable would end the process.
    ~EngineDocumentHost() override {
        std::vector<std::thread> running;
        std::vector<SearchFolderEntry> folders;
        {
            std::lock_guard lock(mutex);
            running.swap(work);
            folders = entries;
        }
        for (auto& thread : running) thread.join();
        for (const auto& entry : folders) registry.removeBalancedDataManager(entry.urlString);
    }

    std::vector<SearchFolderEntry> searchFolders() const override {
        std::lock_guard lock(mutex);
        return entries;
    }
    // A folder already listed counts as success, but starts no second registration.
    bool addRootFolder(const std::filesystem::path& folder, indexing::RootFolderTypes type) override {
        std::lock_guard lock(mutex);
        if (std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.urlString == folder; }))
            return true; // registered already: the application only selects it
        entries.push_back({folder.string(), type == indexing::RootFolderTypes::aiFolder
                                                ? SearchFolderEntry::Kind::aiFolder
                                                : SearchFolderEntry::Kind::searchableFolder});
        // Folder and type are captured by value, since the references may be gone before the
        // thread runs. Capturing this is fine because the destructor joins the thread.
        work.emplace_back([this, folder, type] {
            registry.addBalancedDataManager(folder, type, indexing::PimFilePresenter_v3::create(folder));
        });
        return true;
    }
    void removeFolder(const SearchFolderEntry& entry) override {
        std::lock_guard lock(mutex);
        std::erase(entries, entry);
        // Entries that are not folders only leave the list; they have no registration or bookmark
        // to remove.
        if (!entry.isFolder()) return;
        work.emplace_back([this, path = entry.urlString] {
            registry.removeBalancedDataManager(path);
            SecurityBookmarks().removeBookmark(path);
        });
    }

private:
    indexing::CoreManagerData& registry;
    mutable std::mutex mutex;
    std::vector<SearchFolderEntry> entries; // guarded by mutex
    // Finished threads stay here too, until the destructor joins them.
    std::vector<std::thread> work;          // guarded by mutex
};

} // namespace trovix::api::testing
