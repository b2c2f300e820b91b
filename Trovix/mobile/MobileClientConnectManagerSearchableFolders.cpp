/*
 * Keeps the registry of shared root folders and pushes their file lists to the sync server. A
 * folder enters through activateSharing or initSharedFolder; scheduleSync then debounces its
 * changes into executeSync, which works off a list of folders one after another. A push sends a
 * PATCH against the last structure hash the server gave, or the full list by PUT when there is no
 * usable hash, the diff is large or the server disagrees. Failures worth repeating come back
 * through retry timers. The maps and timers are guarded by `mutex`, which is let go before network
 * requests and observer calls.
 */
#include "Trovix/mobile/MobileClientConnectManagerSearchableFolders.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/SecretStore.hpp"
#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mobile/FileSyncPoller.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/Utf8.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace trovix::mobile {

namespace {

using Self = MobileClientConnectManagerSearchableFolders;

/// "2024-03-05T14:07:09.123Z"; nothing for a date not after 1970-01-01.
std::optional<std::string> sharedFoldersIsoDate(WallTime date) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    if (millis <= 0) return std::nullopt;
    // With 1709647629123 milliseconds the division gives 1709647629 seconds for gmtime_r, and the
    // remainder 123 fills the fraction: "2024-03-05T14:07:09.123Z".
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
    return std::string(text);
}

// Rethrowing is how standard C++ gets at the object behind an exception_ptr. A thrown object that
// isn't a std::exception has no text to read and becomes "unknown error".
std::string sharedFoldersErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

double sharedFoldersUnixSeconds(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Text shorter than eight characters comes back whole and empty text stays empty, so a missing
// hash can be logged too.
std::string firstEight(const std::string& text) { return text.substr(0, 8); }

// A marker is a sealed JSON object of a few hundred bytes: a larger file is none.
std::optional<std::vector<std::uint8_t>> sharedFoldersReadFile(const std::filesystem::path& file) {
    try {
        // An absent file and a failed read give the same answer, nothing, so initSharedFolder
        // leaves the registry alone in both cases.
        const auto bytes = platform::readFileIfPresent(file, platform::maxJsonFileBytes);
        if (!bytes) return std::nullopt;
        return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    } catch (const platform::FileError&) {
        return std::nullopt;
    }
}

// The error_code overload keeps a failing check from throwing; the file then counts as not there.
// Whatever exists at the path counts, a directory included.
bool sharedFoldersIsFile(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(file, error);
}

} // namespace

// Objects are made through here because post, postAfter and deferForFolderScan use weak_from_this,
// which yields an empty pointer unless a shared_ptr owns the object; their work would then be
// dropped without a word.
std::shared_ptr<Self> Self::create(SharedFoldersEnvironment environment) {
    return std::shared_ptr<Self>(new Self(std::move(environment)));
}

const std::shared_ptr<Self>& Self::shared() {
    // A local static is initialised once even when several threads arrive together, so this gives
    // one registry per process.
    static const auto instance = [] {
        SharedFoldersEnvironment environment;
        environment.defaults = &platform::SettingsStore::standard();
        environment.clientFactory = FileSyncPoller::defaultClientFactory();
        environment.debounceInterval = 5.0;
        return create(std::move(environment));
    }();
    return instance;
}

Self::MobileClientConnectManagerSearchableFolders(SharedFoldersEnvironment env)
    : environment(std::move(env)), scheduler(platform::Scheduler::shared()), queue("MobileSharedFolders") {
    // The stored hashes are taken all or nothing: with {"7": "ab", "8": 5} the number at 8 makes
    // allTexts false, and the good entry for 7 is dropped as well. A folder without a hash isn't
    // stuck, since its next push of changes sends the full list.
    if (const auto stored = environment.defaults->value(lastServerStructureHashKey); stored && stored->is_object()) {
        std::map<std::string, std::string> hashes;
        bool allTexts = true;
        for (const auto& [folderId, hash] : stored->items()) {
            if (!hash.is_string()) allTexts = false;
            else hashes[folderId] = hash.get<std::string>();
        }
        if (allTexts) lastServerStructureHash = std::move(hashes);
    }
    try {
        environment.defaults->remove(legacyFingerprintKey);
    } catch (const platform::SettingsError& error) {
        say(std::string("[Sync] the old fingerprint stays until the next start: ") + error.what());
    }
}

Self::~MobileClientConnectManagerSearchableFolders() {
    std::vector<std::jthread> waits;
    {
        std::lock_guard lock(mutex);
        for (const auto& [url, timer] : debounceTasks) scheduler.cancel(timer);
        for (const auto& [folderId, timer] : retryTasks) scheduler.cancel(timer);
        // The threads are moved out so that the mutex isn't held while they are joined. That
        // happens when `waits` goes out of scope after queue.stop(), and can last as long as the
        // folder scans they wait for.
        waits = std::move(scanWaits);
    }
    // The last owner may be one of these threads itself; it must not join itself.
    for (auto& wait : waits)
        if (wait.get_id() == std::this_thread::get_id()) wait.detach();
    queue.stop();
}

void Self::say(const std::string& line) const {
    if (environment.log) environment.log(line);
    else ula::logMessage(line);
}

std::optional<std::string> Self::key() const {
    {
        std::lock_guard lock(mutex);
        if (cachedKey) return cachedKey;
    }
    std::optional<std::string> found;
    // The lookup runs without the mutex, so two threads may both do it; the first to store its
    // result wins and both return that one. A failed lookup isn't cached, so the next call tries
    // again.
    if (environment.connectionKey) found = environment.connectionKey();
    else {
        platform::SecretStore store;
        found = connectionKey(store);
    }
    std::lock_guard lock(mutex);
    if (found && !cachedKey) cachedKey = found;
    return cachedKey;
}

std::shared_ptr<indexing::BalancedDataManager> Self::dataManagerFor(const std::filesystem::path& rootFolder) const {
    if (environment.dataManager) return environment.dataManager(rootFolder);
    return indexing::CoreManagerData::shared().managerForKey(indexing::CoreManagerData::folderKey(rootFolder));
}

// Queued work holds a weak pointer, so a waiting job doesn't keep the object alive; if the object
// is gone when its turn comes, the job is skipped. While the job runs, `self` holds the object in
// place.
void Self::post(std::function<void(Self&)> work) {
    queue.post([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) work(*self);
    });
}

// The timer just hands the work to the queue, so debounced and retried syncs run there and not in
// the scheduler's callback. scheduleSync and scheduleRetry keep the returned id to cancel the
// wait. Once the timer has fired, cancelling it no longer takes back the posted work.
platform::Scheduler::TimerId Self::postAfter(double delay, std::function<void(Self&)> work) {
    return scheduler.after(platform::seconds(delay), [weak = weak_from_this(), work = std::move(work)]() mutable {
        if (const auto self = weak.lock()) self->post(std::move(work));
    });
}

void Self::waitUntilIdle() { queue.drain(); }

// --- Folder lifecycle --------------------------------------------------------------

std::optional<std::filesystem::path> Self::dataDirectory(const std::filesystem::path& rootFolder, bool create) const {
    // An override from the environment answers for both values of `create`. An exception becomes
    // nothing, which callers treat as having no place for a marker.
    try {
        if (environment.dataDirectory) return environment.dataDirectory(rootFolder);
        // Reading and removing never create a storage folder: a folder being
        // removed must not get its data folder back.
        if (create) return rootFolderDataDirectoryUrl(rootFolder);
        return existingStorageFolderUrl(rootFolder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Gives the place of the marker, whether or not a file exists there. An empty directory counts as
// none; joining it would give a bare file name, looked up in the working directory.
std::optional<std::filesystem::path> Self::sharingFileUrl(const std::filesystem::path& rootFolder) const {
    const auto directory = dataDirectory(rootFolder, false);
    if (!directory || directory->empty()) return std::nullopt;
    return *directory / filenameSharingEnabled;
}

std::optional<std::filesystem::path> Self::stagingSharingFileUrl(const std::filesystem::path& rootFolder) const {
    const auto marker = sharingFileUrl(rootFolder);
    if (!marker) return std::nullopt;
    return marker->parent_path() / filenameSharingEnabledStaging;
}

// Restores a folder from its marker: read the file, get the connection key, open the box, register
// the item. If one of these steps gives nothing, the registry stays as it was, and the caller sees
// neither a log line nor an error.
void Self::initSharedFolder(const std::filesystem::path& rootFolder) {
    const auto marker = sharingFileUrl(rootFolder);
    if (!marker || !sharedFoldersIsFile(*marker)) return;
    const auto sealed = sharedFoldersReadFile(*marker);
    if (!sealed) return;
    const auto connection = key();
    if (!connection) return;
    const auto box = MobileClientConnectEncryptionBox::open(*sealed, *connection);
    if (!box) return;
    const MobileClientConnectManagerItem item{rootFolder, box->clientIdentifier, box->encryptionKey,
                                              sharedFoldersUnixSeconds(scheduler.clock().wallNow())};
    bool reconcile = false;
    {
        std::lock_guard lock(mutex);
        items[rootFolder] = item;
        // insert().second is true just for the first registration of this id, so a repeated init
        // doesn't compare with the server again. clearFolderState takes the id out, after which it
        // counts as new.
        reconcile = reconciledFolders.insert(item.clientIdentifier).second;
    }
    std::cout << "Shared folder init successful " << rootFolder.string() << std::endl;
    foldersChanged();
    if (reconcile) post([item](Self& self) { self.reconcileStructure(item); });
}

// Looks for the promoted marker. A folder that has just the staging file from activateSharing
// answers false until promoteStagedSharingFile has run.
bool Self::isSharingActive(const std::filesystem::path& rootFolder) const {
    const auto marker = sharingFileUrl(rootFolder);
    return marker && sharedFoldersIsFile(*marker);
}

// False stands alike for a missing connection key, a failed sealing and a failed write. Mode 0600
// limits reading and writing to the owning user.
bool Self::writeMarker(const std::filesystem::path& file, const MobileClientConnectEncryptionBox& box) {
    const auto connection = key();
    if (!connection) return false;
    const auto sealed = box.sealedData(*connection);
    if (!sealed) return false;
    try {
        platform::writeFileAtomically(
            file, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()), 0600,
            platform::ExistingFileMode::replace);
        return true;
    } catch (const platform::FileError&) {
        return false;
    }
}

// The server folder is created first, because the id and token in the marker come from its answer.
// The marker is written next and the item registered last, so a false return adds nothing to
// `items`. The marker goes to the staging name; promoteStagedSharingFile puts it in place.
bool Self::activateSharing(const std::filesystem::path& rootFolder) {
    const auto client = environment.clientFactory();
    std::optional<std::int64_t> ownerId;
    if (const auto stored = platform::SettingsStore::standard().value(ownerIdKey);
        stored && stored->is_number_integer())
        ownerId = stored->get<std::int64_t>();
    // "/data/Docs" gives "Docs". A path such as "/data/Docs/" has an empty filename() because of
    // the closing slash, as has "/"; the whole path then serves as the name.
    const std::string name = rootFolder.filename().empty() ? rootFolder.string() : rootFolder.filename().string();
    const std::string device = environment.sourceDeviceName.value_or(FileSyncPoller::machineDeviceName());
    CreateFolderResponse created;
    try {
        created = client->createFolder(name, ownerId,
                                       device.empty() ? std::optional<std::string>() : std::optional(device));
    } catch (...) {
        say("HTTP folder create failed: " + sharedFoldersErrorText(std::current_exception()));
        return false;
    }
    if (created.owner_id) {
        try {
            platform::SettingsStore::standard().set(ownerIdKey, *created.owner_id);
        } catch (const platform::SettingsError& error) {
            // The folder is shared all the same; the next one asks for an owner again.
            say(std::string("[Sync] owner id not stored: ") + error.what());
        }
    }
    const MobileClientConnectEncryptionBox box{std::to_string(created.id), created.folder_token};
    const MobileClientConnectManagerItem item{rootFolder, box.clientIdentifier, box.encryptionKey,
                                              sharedFoldersUnixSeconds(scheduler.clock().wallNow())};
    // Without its marker the folder would silently stop being shared at the
    // next start: the activation fails and the server folder goes again.
    const auto directory = dataDirectory(rootFolder, true);
    if (!directory || directory->empty() || !writeMarker(*directory / filenameSharingEnabledStaging, box)) {
        say("HTTP folder create failed: the sharing marker could not be written");
        // Undoing the creation is best effort: a failed delete is logged, and the activation
        // returns false either way.
        try {
            client->deleteFolder(box.clientIdentifier, box.encryptionKey);
        } catch (...) {
            say("HTTP folder delete failed: " + sharedFoldersErrorText(std::current_exception()));
        }
        return false;
    }
    {
        std::lock_guard lock(mutex);
        items[rootFolder] = item;
    }
    foldersChanged();
    return true;
}

// Without a staging file nothing happens, so a second call leaves the promoted marker alone. A
// failed rename isn't reported.
void Self::promoteStagedSharingFile(const std::filesystem::path& rootFolder) {
    const auto staging = stagingSharingFileUrl(rootFolder);
    const auto marker = sharingFileUrl(rootFolder);
    if (!staging || !marker || !sharedFoldersIsFile(*staging)) return;
    std::error_code error;
    std::filesystem::rename(*staging, *marker, error); // replaces the marker in one step
}

// Ends sharing on this side: the marker goes and the item leaves the registry. The server isn't
// contacted; deleteServerFolder does that. `removed` keeps the observer quiet when the folder
// wasn't registered.
void Self::deactivateRootFolder(const std::filesystem::path& rootFolder) {
    const auto marker = sharingFileUrl(rootFolder);
    if (!marker) return;
    std::error_code error;
    std::filesystem::remove(*marker, error);
    bool removed = false;
    {
        std::lock_guard lock(mutex);
        removed = items.erase(rootFolder) > 0;
    }
    std::cout << "deactivateRootFolder successful " << rootFolder.string() << std::endl;
    if (removed) foldersChanged();
}

// Local state is cleared after the server has agreed, so a false return leaves the item and its
// token in place for another try.
bool Self::deleteServerFolder(const MobileClientConnectManagerItem& item) {
    try {
        environment.clientFactory()->deleteFolder(item.clientIdentifier, item.encryptionKey);
    } catch (const FileSyncError& error) {
        // A folder the server reports as gone is already in the wanted state, so this case goes on
        // to the cleanup below like a successful delete.
        if (error.errorCase != FileSyncErrorCase::gone) {
            say("HTTP folder delete failed: " + error.errorDescription());
            return false;
        }
    } catch (...) {
        say("HTTP folder delete failed: " + sharedFoldersErrorText(std::current_exception()));
        return false;
    }
    clearFolderState(item.clientIdentifier, item.rootFolder);
    std::function<void(const std::string&)> observer;
    {
        // The observer is copied under the lock and called after it, so it may call back into this
        // object. A call that has begun goes on with its copy even when the observer is replaced
        // meanwhile.
        std::lock_guard lock(mutex);
        observer = folderRemovalObserver;
    }
    if (observer) observer(item.clientIdentifier);
    return true;
}

void Self::clearFolderState(const std::string& folderId, const std::filesystem::path& rootFolder) {
    // This call takes the mutex itself, so it has to stay outside the locked block below.
    clearServerStructureHash(folderId);
    bool removed = false;
    {
        std::lock_guard lock(mutex);
        removed = items.erase(rootFolder) > 0;
        pushFailureCount.erase(folderId);
        if (const auto retry = retryTasks.find(folderId); retry != retryTasks.end()) {
            scheduler.cancel(retry->second);
            retryTasks.erase(retry);
        }
        reconciledFolders.erase(folderId);
    }
    if (removed) foldersChanged();
}

void Self::setFolderRemovalObserver(std::function<void(const std::string& folderId)> observer) {
    std::lock_guard lock(mutex);
    folderRemovalObserver = std::move(observer);
}

void Self::setFoldersObserver(std::function<void()> observer) {
    std::lock_guard lock(mutex);
    foldersObserver = std::move(observer);
}

// Callers must not hold the mutex: it is locked here to copy the observer, and the observer itself
// may call snapshot(), which locks it as well.
void Self::foldersChanged() {
    std::function<void()> observer;
    {
        std::lock_guard lock(mutex);
        observer = foldersObserver;
    }
    if (observer) observer();
}

std::optional<MobileClientConnectManagerItem> Self::item(const std::filesystem::path& rootFolder) const {
    std::lock_guard lock(mutex);
    const auto found = items.find(rootFolder);
    if (found == items.end()) return std::nullopt;
    return found->second;
}

// Hands out copies, so callers can loop over the folders and make requests without the lock. The
// registry may have changed by the time the list is used.
std::vector<SharedFolderSnapshot> Self::snapshot() const {
    std::lock_guard lock(mutex);
    std::vector<SharedFolderSnapshot> all;
    for (const auto& [url, entry] : items) all.push_back(entry);
    return all;
}

// --- Requests ---------------------------------------------------------------------------

void Self::scheduleSync(const std::filesystem::path& rootFolder) {
    if (rootFolder.empty()) return;
    std::lock_guard lock(mutex);
    if (!items.contains(rootFolder)) return;
    pendingWork = true;
    // A new request replaces the folder's waiting timer, so the interval counts from the last one:
    // with 5 seconds, requests at 0, 3 and 6 lead to one sync at 11. Folders have timers of their
    // own and don't delay each other.
    if (const auto old = debounceTasks.find(rootFolder); old != debounceTasks.end()) scheduler.cancel(old->second);
    debounceTasks[rootFolder] =
        postAfter(environment.debounceInterval, [rootFolder](Self& self) { self.executeSync(rootFolder); });
}

void Self::executeSync(const std::filesystem::path& rootFolder) {
    if (rootFolder.empty()) {
        say("[Sync] executeSync: no rootFolderUrl");
        return;
    }
    {
        // A folder already waiting isn't listed twice. If a run is in progress, that run picks the
        // folder up, and this call returns before it has been pushed; otherwise this call becomes
        // the run.
        std::lock_guard lock(mutex);
        if (std::find(queuedRootFolderUrls.begin(), queuedRootFolderUrls.end(), rootFolder) ==
            queuedRootFolderUrls.end())
            queuedRootFolderUrls.push_back(rootFolder);
        if (isExecuting) return;
        isExecuting = true;
    }
    for (;;) {
        std::filesystem::path next;
        {
            std::lock_guard lock(mutex);
            if (!queuedRootFolderUrls.empty()) {
                next = queuedRootFolderUrls.front();
                queuedRootFolderUrls.erase(queuedRootFolderUrls.begin());
            }
        }
        if (!next.empty()) {
            // The sync runs without the mutex, so other threads can add folders meanwhile; the
            // loop reads the list afresh each round.
            syncRootFolder(next);
            continue;
        }
        refreshPendingWorkSnapshot();
        // The list is checked again under the same lock that clears isExecuting. A folder added
        // during the refresh is either seen here, which sends the loop round again, or arrives
        // after the flag is false and starts a run of its own.
        std::lock_guard lock(mutex);
        if (queuedRootFolderUrls.empty()) {
            isExecuting = false;
            return;
        }
    }
}

void Self::syncRootFolder(const std::filesystem::path& rootFolder) {
    // The item is looked up this late so that a folder removed while its timer ran isn't pushed.
    // The lookup needs the exact path, and "/a/Docs/" differs from "/a/Docs", which is why the log
    // line lists the registered ones.
    const auto found = item(rootFolder);
    if (!found) {
        std::string registered;
        for (const auto& entry : snapshot())
            registered += (registered.empty() ? "\"" : ", \"") + entry.rootFolder.string() + "\"";
        say("[Sync] executeSync: no item for rootFolderUrl=" + rootFolder.string() + ", registered URLs: [" +
            registered + "]");
        return;
    }
    pushFolderStructure(*found);
}

// --- Push -----------------------------------------------------------------------------------

StructureEntries Self::structureEntries(const std::vector<PimItem>& pimItems, const std::string& prefix) {
    // `prefix` must end in a slash: with "/data/Docs/" the file "/data/Docs/a/b.txt" becomes
    // "a/b.txt", while "/data/Docs2/c.txt" is left out. Items of a type other than file are
    // skipped. The result is keyed by relative path, and a repeated path keeps the last item.
    StructureEntries entries;
    for (const auto& pimItem : pimItems) {
        if (pimItem.type() != PimItemTypes::file) continue;
        const std::string& url = pimItem.urlString();
        if (url.size() <= prefix.size() || url.compare(0, prefix.size(), prefix) != 0) continue;
        StructureFileEntry entry;
        entry.relative_path = url.substr(prefix.size());
        // One stat and plain string work per entry: a full push builds
        // entries for every document of the folder.
        struct stat info {};
        // A file that stat can't reach, for instance one just deleted, is still listed, with size
        // 0.
        entry.size_bytes = ::stat(url.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
        const auto name = url.rfind('/');
        const auto dot = url.rfind('.');
        // The dot must lie beyond the first character of the file name and must not end it:
        // "b.txt" gives "txt", while ".profile", "b." and the folder dot in "v1.2/readme" give no
        // extension.
        const bool hasExtension = dot != std::string::npos && dot > name + 1 && dot + 1 < url.size();
        entry.content_type =
            mimeTypeForPathExtension(hasExtension ? std::string_view(url).substr(dot + 1) : std::string_view());
        entry.modified_at = sharedFoldersIsoDate(pimItem.fileModifiedDate());
        // The key is copied out first because the entry that holds it is moved in the same call
        // below.
        auto key = entry.relative_path;
        entries.insert_or_assign(std::move(key), std::move(entry));
    }
    return entries;
}

// Sends the changes as a PATCH against the stored structure hash, or hands over to
// pushFullStructure. It works from the dirty items and tombstones read at the start, and marks
// them synced once the server has accepted the request and its answer could be decoded.
void Self::pushFolderStructure(const MobileClientConnectManagerItem& item) {
    const auto client = environment.clientFactory();
    const auto manager = dataManagerFor(item.rootFolder);
    if (!manager) {
        say("[Sync] No BalancedDataManager for " + ula::composedIfUtf8(item.rootFolder.string()));
        return;
    }
    const std::string& folderId = item.clientIdentifier;
    const std::string prefix = item.rootFolder.string() + "/";
    auto& balancer = manager->databaseBalancer();
    const auto dirty = balancer.allDirtyItems();
    const auto tombstones = balancer.allTombstoneItems();
    const auto entries = structureEntries(dirty, prefix);

    std::vector<std::string> deleted;
    std::set<std::uint32_t> goneHashes;
    std::set<std::uint32_t> revivedHashes;
    // Tombstones fall into three cases. One outside this folder is purged without being reported.
    // One whose path is among the changed files belongs to a file that came back, so it is purged
    // but not sent as deleted. The rest go into `deleted` and are purged after the push.
    for (const auto& tombstone : tombstones) {
        const std::string& url = tombstone.urlString();
        if (url.compare(0, prefix.size(), prefix) != 0) {
            goneHashes.insert(tombstone.combinedHash());
            continue;
        }
        const std::string relative = url.substr(prefix.size());
        if (entries.contains(relative)) revivedHashes.insert(tombstone.combinedHash());
        else {
            deleted.push_back(relative);
            goneHashes.insert(tombstone.combinedHash());
        }
    }
    if (dirty.empty() && deleted.empty() && revivedHashes.empty()) {
        say("[Sync] No diff for folder " + folderId + ", skip push");
        // With nothing to send, the server's list may still differ from the local one, so the two
        // are compared here, at most once per interval.
        verifyStructure(*client, item, *manager);
        return;
    }

    const auto baseHash = serverStructureHash(folderId);
    // An empty hash counts like a missing one. The 412 branch below stores an empty one when the
    // server's answer can't be decoded.
    if (!baseHash || baseHash->empty()) return pushFullStructure(item, "no base hash", *client, *manager);
    // Dirty items are counted here, not the entries built from them, so items that aren't files
    // add to the total. Exactly diffThreshold changes still go out as a PATCH.
    if (dirty.size() + deleted.size() > diffThreshold)
        return pushFullStructure(item, "diff > " + std::to_string(diffThreshold), *client, *manager);

    try {
        StructurePatchRequest patch{.base_hash = *baseHash, .added = {}, .modified = {}, .deleted = deleted};
        // New and changed files both travel in `added`; `modified` stays empty.
        for (const auto& [path, entry] : entries) patch.added.push_back(entry);
        auto request = client->folderRequest(folderId, item.encryptionKey, "/structure", "PATCH");
        request.headers.emplace_back("Content-Type", "application/json");
        request.headers.emplace_back("If-Match", *baseHash);
        request.body = {FileSyncClient::applyGzipBody(patch.toJson().dump(), request)};
        const auto response = client->send(request);
        // This status is picked out before validate because its body carries the server's current
        // hash. When the body can't be decoded, `current` stays empty and the fallback still runs.
        if (response.status == 412) {
            std::string current;
            try {
                current = decodeSyncRecord<StructurePatchMismatch>(response.body).current_hash;
            } catch (const std::exception&) {
            }
            throw FileSyncError::preconditionFailed(current);
        }
        FileSyncClient::validate(response);
        const auto uploaded = decodeSyncRecord<StructureUploadResponse>(response.body);
        setServerStructureHash(folderId, uploaded.structure_hash);
        // The hashes come from the lists read before the request, so an item that became dirty in
        // the meantime isn't looked up again here.
        std::set<std::uint32_t> synced;
        for (const auto& changed : dirty) synced.insert(changed.combinedHash());
        std::set<std::uint32_t> purge = goneHashes;
        purge.insert(revivedHashes.begin(), revivedHashes.end());
        balancer.markSynced(synced, purge);
        recordPushSuccess(folderId);
        say("[Sync] PATCH ok: added=" + std::to_string(entries.size()) + " deleted=" +
            std::to_string(deleted.size()) + " folder=" + folderId);
    } catch (const FileSyncError& error) {
        if (error.errorCase == FileSyncErrorCase::preconditionFailed) {
            say("[Sync] PATCH 412: server at " + firstEight(error.currentHash) +
                ", falling back to PUT for folder " + folderId);
            setServerStructureHash(folderId, error.currentHash);
            // The PUT carries the whole list and needs no base, so it works whatever state the
            // server is in. On success it replaces the hash stored just above.
            pushFullStructure(item, "412 fallback", *client, *manager);
        } else if (error.errorCase == FileSyncErrorCase::notFound) {
            // The retry holds the manager weakly, so a manager released during the wait ends the
            // attempt quietly. It asks for a new client because the present one lasts no longer
            // than this call.
            postAfter(notFoundRetryDelay, [item, weakManager = std::weak_ptr(manager)](Self& self) {
                const auto later = weakManager.lock();
                if (!later) return;
                self.pushFullStructure(item, "notFound retry", *self.environment.clientFactory(), *later);
            });
        } else {
            handlePushFailure(std::current_exception(), item);
        }
    } catch (...) {
        handlePushFailure(std::current_exception(), item);
    }
}

void Self::pushFullStructure(const MobileClientConnectManagerItem& item, const std::string& reason,
                             const FileSyncClient& client, indexing::BalancedDataManager& manager) {
    const std::string& folderId = item.clientIdentifier;
    // Until the first scan is done the index may hold just part of the files, and a full list
    // built from it would leave the others out. The push therefore waits. Clearing the hash makes
    // a later sync with changes choose the full list again.
    if (deferForFolderScan(manager.shared_from_this(), item.rootFolder)) {
        clearServerStructureHash(folderId);
        say("[Sync] PUT (" + reason + ") wartet auf den Ordner-Scan, folder " + folderId);
        return;
    }
    const std::string prefix = item.rootFolder.string() + "/";
    const auto entries = structureEntries(manager.pimItemsDict().pimItemsWithUrlPrefix(prefix), prefix);
    // An empty list would tell the server that the folder has no files. It is sent when the index
    // knows no hashes; with 3 known hashes and 0 entries the push is dropped and nothing is marked
    // synced.
    if (entries.empty()) {
        if (const auto known = manager.databaseBalancer().combinedHashSet().totalCount(); known >= 1) {
            say("[Sync] PUT (" + reason + ") mit 0 Dateien verworfen, Index kennt " + std::to_string(known) +
                ", folder " + folderId);
            return;
        }
    }
    std::vector<StructureFileEntry> files;
    files.reserve(entries.size());
    for (const auto& [path, entry] : entries) files.push_back(entry);
    try {
        const auto uploaded = client.putStructure(folderId, item.encryptionKey, files);
        setServerStructureHash(folderId, uploaded.structure_hash);
        // The PUT names the files that exist, so a deleted file is told by its absence and the
        // tombstones need no message of their own.
        manager.databaseBalancer().markAllSyncedAndPurgeTombstones();
        recordPushSuccess(folderId);
        say("[Sync] PUT ok (" + reason + "): " + std::to_string(files.size()) + " files for folder " + folderId);
    } catch (...) {
        handlePushFailure(std::current_exception(), item);
    }
}

Self::RetryPolicy Self::pushRetryPolicy(const std::exception_ptr& error) {
    // Sorts errors into those worth repeating and those that aren't. A serverError with status 503
    // is retried, one with 400 isn't. Rate limiting is retried with the wait the server asked for,
    // if it gave one, and a failed transport with the backoff. Other exceptions, such as an answer
    // that can't be decoded, end the attempt.
    try {
        std::rethrow_exception(error);
    } catch (const FileSyncError& e) {
        if (e.errorCase == FileSyncErrorCase::serverError) return {e.statusCode >= 500 && e.statusCode <= 599, {}};
        if (e.errorCase == FileSyncErrorCase::rateLimited) return {true, e.retryAfter};
        return {};
    } catch (const platform::http::TransportError&) {
        return {true, {}};
    } catch (...) {
        return {};
    }
}

double Self::backoffDelay(int attempt) {
    // Attempts 1 to 5 wait 60, 120, 240, 480 and 960 seconds. Attempt 6 would give 60 * 32 = 1920
    // and is cut to 1800, as are later ones. Clamping also keeps the shift within range for a
    // large count.
    const int exponent = std::clamp(attempt, 1, 6) - 1;
    return std::min(60.0 * static_cast<double>(1 << exponent), 1800.0);
}

void Self::handlePushFailure(const std::exception_ptr& error, const MobileClientConnectManagerItem& item) {
    const auto policy = pushRetryPolicy(error);
    const std::string text = sharedFoldersErrorText(error);
    // Giving up sets no timer. Items that weren't marked synced stay dirty, so the folder's next
    // sync takes them up again.
    if (!policy.retryable) {
        say("[Sync] Push gave up (non-retryable): " + text + " folder=" + item.clientIdentifier);
        return;
    }
    int attempt = 0;
    {
        std::lock_guard lock(mutex);
        // A new entry starts at 0, so the first failure is attempt 1. recordPushSuccess and
        // clearFolderState erase the count.
        attempt = ++pushFailureCount[item.clientIdentifier];
    }
    // The client caps Retry-After at an hour; the cap is kept here too, so a
    // value from elsewhere can never be logged or slept unbounded.
    const double delay = policy.retryAfter && std::isfinite(*policy.retryAfter)
                             ? std::clamp(*policy.retryAfter, 5.0, 3600.0)
                             : backoffDelay(attempt);
    say("[Sync] Push failed (attempt " + std::to_string(attempt) + "): " + text + ", retry in " +
        std::to_string(static_cast<long long>(delay)) + "s for folder " + item.clientIdentifier);
    scheduleRetry(item, delay);
}

void Self::scheduleRetry(const MobileClientConnectManagerItem& item, double delay) {
    std::lock_guard lock(mutex);
    // A folder has one retry at a time, so a new one replaces the one waiting. It goes through
    // executeSync and not straight to a push, so the changes are collected anew and a folder
    // removed since is passed over.
    if (const auto old = retryTasks.find(item.clientIdentifier); old != retryTasks.end())
        scheduler.cancel(old->second);
    retryTasks[item.clientIdentifier] =
        postAfter(delay, [root = item.rootFolder](Self& self) { self.executeSync(root); });
}

void Self::recordPushSuccess(const std::string& folderId) {
    bool recovered = false;
    {
        std::lock_guard lock(mutex);
        // erase tells whether failures had been counted, which separates a recovery from an
        // ordinary success. A retry still waiting is cancelled, as this push has done its work.
        recovered = pushFailureCount.erase(folderId) > 0;
        if (const auto retry = retryTasks.find(folderId); retry != retryTasks.end()) {
            scheduler.cancel(retry->second);
            retryTasks.erase(retry);
        }
    }
    if (recovered) say("[Sync] Push recovered for folder " + folderId);
}

std::optional<std::string> Self::serverStructureHash(const std::string& folderId) const {
    std::lock_guard lock(mutex);
    const auto found = lastServerStructureHash.find(folderId);
    if (found == lastServerStructureHash.end()) return std::nullopt;
    return found->second;
}

void Self::setServerStructureHash(const std::string& folderId, const std::string& hash) {
    // Saving happens under the same lock as the change, so the settings receive the maps in the
    // order in which they were changed.
    std::lock_guard lock(mutex);
    lastServerStructureHash[folderId] = hash;
    saveHashesLocked();
}

void Self::clearServerStructureHash(const std::string& folderId) {
    std::lock_guard lock(mutex);
    if (lastServerStructureHash.erase(folderId) > 0) saveHashesLocked();
}

// The caller must hold the mutex, since the whole map is read here. It is written complete each
// time, in the form the constructor reads: folder ids as keys, hashes as texts.
void Self::saveHashesLocked() {
    try {
        environment.defaults->set(lastServerStructureHashKey, nlohmann::json(lastServerStructureHash));
    } catch (const platform::SettingsError& error) {
        // The hashes hold for this run; the next start compares with the server again.
        say(std::string("[Sync] structure hashes not stored: ") + error.what());
    }
}

bool Self::deferForFolderScan(const std::shared_ptr<indexing::BalancedDataManager>& manager,
                              const std::filesystem::path& rootFolder) {
    // A true result tells the caller to stop, because the first scan is still running and a sync
    // is due after it. False means the index can be used at once.
    if (manager->isInitialized()) return false;
    std::lock_guard lock(mutex);
    // The set allows one waiting thread per manager. A repeated call finds the pointer already
    // there, starts no thread and still answers true.
    if (!waitingForFolderScan.insert(manager.get()).second) return true;
    // waitForInitToComplete blocks, so it gets a thread of its own instead of holding up the
    // queue. The thread keeps the manager alive but holds this object weakly, and posts the
    // follow-up so that it runs on the queue.
    scanWaits.emplace_back([weak = weak_from_this(), manager, rootFolder] {
        manager->waitForInitToComplete();
        if (const auto self = weak.lock())
            self->post([raw = manager.get(), rootFolder](Self& actor) { actor.folderScanFinished(raw, rootFolder); });
    });
    return true;
}

void Self::folderScanFinished(const indexing::BalancedDataManager* manager, const std::filesystem::path& rootFolder) {
    {
        std::lock_guard lock(mutex);
        // The pointer serves as a key and isn't followed, as the manager may be gone by now. It is
        // erased before the registration check, so a folder removed during the scan doesn't leave
        // the manager marked as waiting.
        waitingForFolderScan.erase(manager);
        if (!items.contains(rootFolder)) return;
        pendingWork = true;
    }
    executeSync(rootFolder);
}

// --- Reconciliation and verification -----------------------------------------------------------

void Self::reconcileStructure(const MobileClientConnectManagerItem& item) {
    // Compares the stored hash with the one the server reports now. A failed request changes
    // nothing, so the stored hash stays in use.
    std::string server;
    try {
        server = environment.clientFactory()->headStructure(item.clientIdentifier, item.encryptionKey);
    } catch (...) {
        say("[Sync] Reconciliation HEAD failed for folder " + item.clientIdentifier + ": " +
            sharedFoldersErrorText(std::current_exception()));
        return;
    }
    // A folder without a stored hash counts as "", which matches just a server that reports an
    // empty hash too.
    const std::string local = serverStructureHash(item.clientIdentifier).value_or("");
    if (local == server) return;
    say("[Sync] Reconciliation mismatch folder=" + item.clientIdentifier + ": local=" + firstEight(local) +
        " server=" + firstEight(server) + " \u2014 naechster Sync wird PUT-Vollabbild");
    // Without a base hash, pushFolderStructure chooses the full list if there are local changes.
    // If there are none, it goes through verifyStructure, which compares the two file lists.
    clearServerStructureHash(item.clientIdentifier);
    pushFolderStructure(item);
}

void Self::verifyStructure(const FileSyncClient& client, const MobileClientConnectManagerItem& item,
                           indexing::BalancedDataManager& manager) {
    const std::string& folderId = item.clientIdentifier;
    if (deferForFolderScan(manager.shared_from_this(), item.rootFolder)) {
        say("[Sync] Structure-Verify wartet auf den Ordner-Scan, folder " + folderId);
        return;
    }
    {
        // Check and note are one step under the lock, so of two threads arriving together one goes
        // on. The time is noted before the request, so a failed comparison also counts for the
        // interval.
        std::lock_guard lock(mutex);
        const auto now = scheduler.clock().now();
        if (const auto last = lastStructureVerifyAt.find(folderId);
            last != lastStructureVerifyAt.end() && now - last->second < platform::seconds(structureVerifyInterval))
            return;
        lastStructureVerifyAt[folderId] = now;
    }
    StructureResponse server;
    try {
        server = client.getStructure(folderId, item.encryptionKey);
    } catch (...) {
        say("[Sync] Structure-Verify failed folder " + folderId + ": " +
            sharedFoldersErrorText(std::current_exception()));
        return;
    }
    const std::string prefix = item.rootFolder.string() + "/";
    // Both sides are reduced to path and size, with the paths put through the same conversion.
    // Dates and content types play no part in the comparison.
    std::map<std::string, std::int64_t> local;
    for (const auto& [path, entry] : structureEntries(manager.pimItemsDict().pimItemsWithUrlPrefix(prefix), prefix))
        local[ula::composedIfUtf8(path)] = entry.size_bytes;
    std::map<std::string, std::int64_t> remote;
    for (const auto& entry : server.files) remote[ula::composedIfUtf8(entry.relative_path)] = entry.size_bytes;
    if (local == remote) return;
    // With a.txt:10 and b.txt:5 on the server and a.txt:12 and c.txt:1 here, stale is 1 for b.txt
    // and missing is 1 for c.txt. The changed size of a.txt shows in neither count, yet it makes
    // the maps unequal and leads to the push.
    const auto stale = std::count_if(remote.begin(), remote.end(), [&](const auto& e) { return !local.contains(e.first); });
    const auto missing = std::count_if(local.begin(), local.end(), [&](const auto& e) { return !remote.contains(e.first); });
    say("[Sync] Structure-Drift folder " + folderId + ": server=" + std::to_string(remote.size()) + " lokal=" +
        std::to_string(local.size()) + ", veraltet=" + std::to_string(stale) + " fehlend=" + std::to_string(missing) +
        " \u2014 PUT-Vollabbild");
    pushFullStructure(item, "structure drift", client, manager);
}

// --- Pending work ------------------------------------------------------------------------------

void Self::refreshPendingWorkSnapshot() {
    // One folder with dirty items or tombstones is enough to set the flag. Folders without a data
    // manager are passed over and count as having no work.
    for (const auto& entry : snapshot()) {
        const auto manager = dataManagerFor(entry.rootFolder);
        if (!manager) continue;
        auto& balancer = manager->databaseBalancer();
        if (!balancer.allDirtyItems().empty() || !balancer.allTombstoneItems().empty()) {
            pendingWork = true;
            return;
        }
    }
    pendingWork = false;
}

void Self::flushPendingWork() {
    const auto all = snapshot();
    if (all.empty()) return;
    {
        // The waiting timers are dropped because the pushes below take on the same folders at
        // once, without debounce or backoff.
        std::lock_guard lock(mutex);
        for (const auto& [url, timer] : debounceTasks) scheduler.cancel(timer);
        debounceTasks.clear();
        for (const auto& [folderId, timer] : retryTasks) scheduler.cancel(timer);
        retryTasks.clear();
    }
    {
        // A jthread joins when it is destroyed, so the end of this block waits for the pushes,
        // which run on one thread per folder. The refresh after it therefore sees their results,
        // and the caller is blocked until then.
        std::vector<std::jthread> pushes;
        for (const auto& entry : all)
            pushes.emplace_back([weak = weak_from_this(), entry] {
                if (const auto self = weak.lock()) self->pushFolderStructure(entry);
            });
    }
    refreshPendingWorkSnapshot();
}

} // namespace trovix::mobile
