// FileSyncPoller: state, lifecycle, the poll loop, the sync chain, the hash
// cache and the persisted progress. The event stream, the change poll and the
// file operations live in FileSyncPoller*.cpp beside this file.
#include "Trovix/mobile/FileSyncPoller.hpp"

#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/Utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace trovix::mobile {
namespace {

using PollerJson = nlohmann::json;

// Cache of local digests: emptied once it grows past this many files.
constexpr std::size_t maxLocalHashEntries = 4096;
// Counted from the first change, so a burst of recorded files ends in a single write.
constexpr double persistDelaySeconds = 2;
// Lies between the two catch-ups of a chain, so the second one can find files the server listed
// only after the first.
constexpr double syncChainPauseSeconds = 3;
/// The shortest time from the start of an event pass to the start of the next of its folder and kind.
constexpr double eventPassSpacingSeconds = 1;

/// The event that starts a pass of `kind` (file_not_available starts the poll too).
const char* passEventName(FileSyncPoller::PassKind kind) {
    switch (kind) {
    case FileSyncPoller::PassKind::fileRequests:
        return "file_request";
    case FileSyncPoller::PassKind::poll:
        return "file_available";
    case FileSyncPoller::PassKind::cacheUpload:
        return "structure_changed";
    case FileSyncPoller::PassKind::interruptedRequests:
        return "cache_interrupt";
    case FileSyncPoller::PassKind::deviceChanged:
        return "device_changed";
    }
    std::abort();
}

std::string pollerElapsedText(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

/// The value of PRETTY_HOSTNAME in a machine-info text (shell-style
/// assignments, the value optionally quoted); empty when absent.
std::string prettyHostName(std::istream& in) {
    std::string line;
    std::string value;
    while (std::getline(in, line)) {
        // The loop goes on after a match, so the last assignment in the text wins.
        if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
        // 16 is the length of "PRETTY_HOSTNAME=".
        value = line.substr(16);
        // Quotes go only as a matching pair. The size check keeps a value that is a single quote
        // character from counting as both its ends. Escapes inside the value are left as they are.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
    }
    return value;
}

} // namespace

FileSyncPoller::FileSyncPoller(platform::SettingsStore& defaults, ClientFactory clientFactory,
                               FileSyncPollerListeners listeners, std::optional<std::string> localDeviceName)
    : defaults(defaults), clientFactory(std::move(clientFactory)), listeners(std::move(listeners)),
      deviceName(localDeviceName ? std::move(*localDeviceName) : machineDeviceName()),
      scheduler(platform::Scheduler::shared()), lifetime(std::make_shared<Lifetime>()) {
    // Flush timers reach the poller through this shared object rather than through a captured
    // this, so a timer that fires after the destructor finds a null pointer instead of a dead
    // object.
    lifetime->poller = this;
    loadPersistedState();
}

FileSyncPoller::~FileSyncPoller() {
    {
        std::lock_guard guard(lifetime->mutex); // a flush timer running now finishes first
        lifetime->poller = nullptr;
    }
    // The tasks are swapped out under the lock but joined outside it: the threads take the same
    // mutex on their way to the end, so joining while holding it would deadlock.
    std::list<Task> ending;
    {
        std::lock_guard lock(mutex);
        if (persistFlushTimer) scheduler.cancel(*persistFlushTimer);
        for (auto& task : tasks) task.thread.request_stop();
        ending.swap(tasks);
    }
    ending.clear(); // joins
}

FileSyncPoller::ClientFactory FileSyncPoller::defaultClientFactory() {
    return [] { return std::make_unique<FileSyncClient>(); };
}

std::string FileSyncPoller::machineDeviceName() {
    std::ifstream info("/etc/machine-info");
    if (info) {
        if (auto pretty = prettyHostName(info); !pretty.empty()) return pretty;
    }
    // Zero-filled and passed one byte short, so the name stays terminated even when the host name
    // is cut to fit.
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Linux";
    return name;
}

// --- helpers -------------------------------------------------------------------

std::stop_source FileSyncPoller::spawn(std::function<void(std::stop_token)> work) {
    // `work` must not throw: an exception leaving the thread function would end the process.
    std::lock_guard lock(mutex);
    // Joining under the lock is short here, because `finished` is set after `work` has returned,
    // when the thread has no more need of the mutex.
    tasks.remove_if([](const Task& task) { return task.finished->load(); }); // joins ended threads
    auto finished = std::make_shared<std::atomic<bool>>(false);
    Task task{std::jthread([work = std::move(work), finished](std::stop_token stop) {
                  work(stop);
                  finished->store(true);
              }),
              finished};
    // Taken before the move below empties `task`. It shares the stop state with the thread, so the
    // caller can request a stop without touching the list.
    auto source = task.thread.get_stop_source();
    tasks.push_back(std::move(task));
    return source;
}

std::size_t FileSyncPoller::runningTasks() const {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(tasks.begin(), tasks.end(), [](const Task& task) { return !task.finished->load(); }));
}

void FileSyncPoller::say(const std::string& line) const {
    if (listeners.log) listeners.log(line);
    else ula::logMessage(line);
}

void FileSyncPoller::count(std::string_view name) const {
    if (listeners.countEvent) listeners.countEvent(name, 1);
}

void FileSyncPoller::refresh(SyncInterfaceRefresh what) const {
    if (listeners.refreshInterface) listeners.refreshInterface(what);
}

void FileSyncPoller::scanArrived(const std::filesystem::path& file, const std::filesystem::path& root) const {
    if (listeners.scanArrived) listeners.scanArrived(file, root);
}

bool FileSyncPoller::isRecorded(const std::string& folderId, std::int64_t fileId) const {
    std::lock_guard lock(mutex);
    const auto it = downloadedIDs.find(folderId);
    return it != downloadedIDs.end() && it->second.count(fileId) > 0;
}

// The lock ends before markPersistDirty, which takes the same non-recursive mutex itself.
// recordPlaced and unrecord keep to this pattern too.
void FileSyncPoller::record(const std::string& folderId, std::int64_t fileId) {
    {
        std::lock_guard lock(mutex);
        downloadedIDs[folderId].insert(fileId);
    }
    markPersistDirty();
}

void FileSyncPoller::recordPlaced(const std::string& folderId, std::int64_t fileId, const std::string& relativePath) {
    {
        std::lock_guard lock(mutex);
        downloadedIDs[folderId].insert(fileId);
        // The inner map is ordered by file id, so trimming from begin() drops the lowest ids
        // first: with 4097 entries the smallest one goes.
        auto& placed = placedNames[folderId];
        placed[fileId] = relativePath;
        while (placed.size() > maxPlacedNames) placed.erase(placed.begin());
    }
    markPersistDirty();
}

std::optional<std::string> FileSyncPoller::placedName(const std::string& folderId, std::int64_t fileId) const {
    std::lock_guard lock(mutex);
    const auto folder = placedNames.find(folderId);
    if (folder == placedNames.end()) return std::nullopt;
    const auto placed = folder->second.find(fileId);
    return placed == folder->second.end() ? std::nullopt : std::optional(placed->second);
}

// Forgets the placement together with the id; a leftover name would still be offered by placedName
// for a file no longer recorded.
void FileSyncPoller::unrecord(const std::string& folderId, std::int64_t fileId) {
    {
        std::lock_guard lock(mutex);
        if (auto it = downloadedIDs.find(folderId); it != downloadedIDs.end()) it->second.erase(fileId);
        if (auto it = placedNames.find(folderId); it != placedNames.end()) it->second.erase(fileId);
    }
    markPersistDirty();
}

bool FileSyncPoller::isRemote(const std::optional<std::string>& sourceDevice) const {
    // A missing or empty device counts as not remote. Both names are composed first, so "é"
    // written as one code point equals "e" followed by a combining accent.
    return sourceDevice && !sourceDevice->empty() && ula::composedIfUtf8(*sourceDevice) != ula::composedIfUtf8(deviceName);
}

std::map<std::string, std::int64_t> FileSyncPoller::lastServerIDs() const {
    std::lock_guard lock(mutex);
    return serverIDs;
}

std::map<std::string, std::set<std::int64_t>> FileSyncPoller::downloadedFileIDs() const {
    std::lock_guard lock(mutex);
    return downloadedIDs;
}

std::map<std::string, std::string> FileSyncPoller::sseLastEventIDs() const {
    std::lock_guard lock(mutex);
    return lastEventIDs;
}

bool FileSyncPoller::isPolling() const {
    std::lock_guard lock(mutex);
    return pollingTask.has_value();
}

// --- lifecycle -------------------------------------------------------------------

void FileSyncPoller::startPolling(const std::vector<Item>& items) {
    // Asks the earlier loop and streams to end without waiting for them, so their threads may
    // still be finishing while the new ones start.
    stopPolling();
    std::vector<Item> serverFolders;
    std::set<std::string> active;
    for (const auto& item : items)
        if (isServerFolderId(item.clientIdentifier)) {
            serverFolders.push_back(item);
            active.insert(item.clientIdentifier);
        }
    bool pruned = false;
    {
        std::lock_guard lock(mutex);
        // A generic lambda because the four maps differ in their value types. erase returns the
        // next iterator, which keeps the walk valid after a removal.
        auto prune = [&](auto& map) {
            for (auto it = map.begin(); it != map.end();)
                if (active.count(it->first)) ++it;
                else {
                    it = map.erase(it);
                    pruned = true;
                }
        };
        prune(serverIDs);
        prune(downloadedIDs);
        prune(lastEventIDs);
        prune(placedNames);
    }
    // Called after the lock is released, since persistNow locks the same mutex to copy the maps.
    if (pruned) persistNow();

    // The one-shot catch-up is not the loop's: stopPolling leaves it running.
    spawn([this, serverFolders](std::stop_token stop) {
        for (const auto& item : serverFolders) {
            removeDownloadLeftovers(item);
            catchUpDownloads(item, stop);
        }
    });
    // The loop gets all items, not just the server folders: activeItems filters them anew in every
    // cycle, so a folder removed later drops out without a restart.
    auto loop = spawn([this, items](std::stop_token stop) { runPollLoop(items, stop); });
    // Keyed by folder id, so a folder listed twice still gets one stream; two would handle each
    // event twice.
    std::map<std::string, std::stop_source> streams;
    for (const auto& item : serverFolders)
        if (!streams.count(item.clientIdentifier))
            streams.emplace(item.clientIdentifier,
                            spawn([this, item](std::stop_token stop) { runEventStream(item, stop); }));
    // Locked only now because spawn takes the mutex itself.
    std::lock_guard lock(mutex);
    pollingTask = std::move(loop);
    sseTasks = std::move(streams);
}

// Only requests the stops and drops the sources. The threads stay in `tasks` until a later spawn
// finds them finished or the destructor joins them.
void FileSyncPoller::stopPolling() {
    {
        std::lock_guard lock(mutex);
        if (pollingTask) pollingTask->request_stop();
        pollingTask.reset();
        for (auto& [id, stream] : sseTasks) stream.request_stop();
        sseTasks.clear();
    }
    flushPersistedState();
}

void FileSyncPoller::removeFolder(const std::string& folderId) {
    {
        std::lock_guard lock(mutex);
        if (auto it = sseTasks.find(folderId); it != sseTasks.end()) {
            it->second.request_stop();
            sseTasks.erase(it);
        }
    }
    // This mark is what takes the folder out of the poll loop, as activeItems asks for it. The
    // folder's progress stays in the maps until a startPolling without the folder prunes it.
    contentCacheManager().markFolderRemoved(folderId);
}

ContentCacheManager& FileSyncPoller::contentCacheManager() {
    std::lock_guard lock(mutex);
    // Made once and not replaced afterwards, so the returned reference can be used after the lock
    // is gone.
    if (!cache)
        cache = std::make_unique<ContentCacheManager>(clientFactory, [this](const std::string& line) { say(line); });
    return *cache;
}

std::vector<FileSyncPoller::Item> FileSyncPoller::activeItems(const std::vector<Item>& items) {
    auto& contentCache = contentCacheManager();
    std::vector<Item> active;
    for (const auto& item : items)
        if (isServerFolderId(item.clientIdentifier) && !contentCache.isFolderRemoved(item.clientIdentifier))
            active.push_back(item);
    return active;
}

void FileSyncPoller::runPollLoop(const std::vector<Item>& items, std::stop_token stop) {
    std::string ids;
    for (const auto& item : items) ids += (ids.empty() ? "" : ", ") + item.clientIdentifier;
    say("[PollLoop] started with " + std::to_string(items.size()) + " folders: " + ids);
    while (!stop.stop_requested()) {
        auto list = activeItems(items);
        // The structure of every folder is pushed before the first change poll of the cycle.
        for (const auto& item : list) {
            if (stop.stop_requested()) break;
            if (listeners.structureSync) listeners.structureSync(item.rootFolder);
        }
        for (const auto& item : list) {
            if (stop.stop_requested()) break;
            pollFolder(item, stop);
            processFileRequests(item);
            catchUpDownloads(item, stop);
        }
        // Asked again because the polls and downloads above can take long, and a folder may have
        // been removed meanwhile.
        list = activeItems(items);
        for (const auto& item : list) {
            if (stop.stop_requested()) break;
            contentCacheManager().startCacheUpload(item.clientIdentifier, item.encryptionKey, item.rootFolder, stop);
        }
        // The pause starts when the cycle ends, so a cycle's own duration adds to the interval. A
        // stop request cuts the sleep short.
        ula::sleepSeconds(pollingInterval, stop);
    }
}

void FileSyncPoller::runSyncChain(const Item& item, std::stop_token stop) {
    if (claimSyncChain(item.clientIdentifier)) runClaimedSyncChain(item, stop);
}

// Three asks in a row show the states: the first enters syncChainRunning and returns true, the
// second enters syncChainPending (again), the third finds itself there already (folded). Whoever
// gets true must call runClaimedSyncChain, which is what gives the claim back; otherwise the
// folder's chain would stay blocked.
bool FileSyncPoller::claimSyncChain(const std::string& id, Folding* folding) {
    {
        std::lock_guard lock(mutex);
        if (!syncChainRunning.count(id)) {
            syncChainRunning.insert(id);
            if (folding) *folding = Folding::started;
            return true;
        }
        // insert reports false in `second` when the id was already there, meaning a rerun had been
        // asked for before.
        const bool asked = !syncChainPending.insert(id).second;
        if (folding) *folding = asked ? Folding::folded : Folding::again;
    }
    // Outside the block above, so the listener runs without the mutex.
    count("sync.chain.coalesced");
    return false;
}

void FileSyncPoller::requestSyncChain(const Item& item, const std::function<void()>& announce) {
    Folding folding = Folding::started;
    const bool claimed = claimSyncChain(item.clientIdentifier, &folding);
    // Before the spawn, so the announcement is logged ahead of the chain's own lines.
    if (folding != Folding::folded) announce();
    if (claimed) spawn([this, item](std::stop_token stop) { runClaimedSyncChain(item, stop); });
}

void FileSyncPoller::startFolded(const Item& item, PassKind kind,
                                 std::function<void(std::stop_token, const std::function<void()>& begin)> pass,
                                 const std::function<void()>& announce) {
    // An entry under this key means a pass of that folder and kind waits or runs. The thread
    // started below is the one that removes it, once no further pass is asked for.
    const auto key = std::make_pair(item.clientIdentifier, kind);
    bool asked = false;
    {
        std::lock_guard lock(mutex);
        const auto [entry, made] = foldedPasses.try_emplace(key);
        if (!made) {
            // Example: event 1 makes the entry, and events 2 and 3 arrive during the wait, so
            // folded is 2. The pass begins, reports 2 and sets the count to 0. Event 4 sets
            // `again`; event 5 finds it set and counts as folded, to be reported when the second
            // pass begins.
            asked = entry->second.begun && !entry->second.again;
            if (asked)
                entry->second.again = true;
            else
                ++entry->second.folded;
        }
        if (!made && !asked) return;
    }
    announce();
    if (asked) return;
    spawn([this, key, pass = std::move(pass)](std::stop_token stop) {
        for (;;) {
            // Stays empty when the pass returns without calling `begin`, for instance because its
            // wait was cut short; the spacing below is then skipped.
            std::optional<platform::Instant> began;
            pass(stop, [&] {
                began = scheduler.clock().now();
                std::size_t folded = 0;
                {
                    std::lock_guard lock(mutex);
                    // at() can't miss: the entry is erased only by this thread, after its last
                    // pass.
                    auto& entry = foldedPasses.at(key);
                    entry.begun = true;
                    folded = std::exchange(entry.folded, 0);
                }
                if (folded > 0)
                    say("SSE: " + std::to_string(folded) + " more " + passEventName(key.second) + " events of folder " +
                        key.first + " folded into this pass");
            });
            // A quick pass still holds its place for a while: a storm of
            // events asks for one more pass a second at most.
            if (began) {
                // Measured from the start of the pass: one that took 0.3 s holds its place for 0.7
                // s more, one that took 2.5 s for no longer.
                const double left = eventPassSpacingSeconds - platform::toSeconds(scheduler.clock().now() - *began);
                if (left > 0) ula::sleepSeconds(left, stop);
            }
            // The check of `again` and the erase share one lock with startFolded. An event
            // therefore either sets `again` in time for the check or finds no entry and starts a
            // new thread; it can't fall between the two.
            std::lock_guard lock(mutex);
            auto entry = foldedPasses.find(key);
            if (!entry->second.again || stop.stop_requested()) {
                foldedPasses.erase(entry);
                return;
            }
            entry->second.begun = false; // the events it folded since stay counted
            entry->second.again = false;
        }
    });
}

// Expects the claim to be held. Each round takes in missed scans, polls and catches up, pauses,
// and catches up once more; the logged time leaves out the pause and the last catch-up.
void FileSyncPoller::runClaimedSyncChain(const Item& item, std::stop_token stop) {
    const std::string& id = item.clientIdentifier;
    for (;;) {
        const auto started = scheduler.clock().now();
        backfillMissedScans(item);
        pollFolder(item, stop);
        catchUpDownloads(item, stop);
        say("SSE-triggered poll completed in " +
            pollerElapsedText(platform::toSeconds(scheduler.clock().now() - started)) + "s");
        ula::sleepSeconds(syncChainPauseSeconds, stop);
        if (!stop.stop_requested()) catchUpDownloads(item, stop);
        // One lock covers looking for a rerun and giving up the claim. An ask arriving just before
        // is seen here, and one arriving just after can claim the chain itself.
        std::lock_guard lock(mutex);
        // erase runs first and returns 1 when a rerun was asked for, so the pending mark is
        // cleared even if a stop ends the chain. With a mark and no stop, the loop goes round
        // again and keeps the claim.
        if (!syncChainPending.erase(id) || stop.stop_requested()) {
            syncChainRunning.erase(id);
            return;
        }
    }
}

void FileSyncPoller::removeDownloadLeftovers(const Item& item) {
    // No download of the folder runs meanwhile: they all run in its turns.
    const auto turn = lockFolderWork(item.clientIdentifier, "[Catch-up]");
    if (const auto removed = detail::removeDownloadLeftovers(item.rootFolder))
        say("[Catch-up] removed " + std::to_string(removed) + " partial downloads an interrupted run left in " +
            item.rootFolder.string());
}

// --- local digests -----------------------------------------------------------------

std::optional<std::string> FileSyncPoller::localSHA256(const std::filesystem::path& file) {
    // A bare file name has an empty parent path, which stands for the current directory.
    const auto directory = platform::openDirectory(file.parent_path().empty() ? "." : file.parent_path());
    if (!directory) return std::nullopt;
    // The cache key is the path as given, so two spellings of one file get separate entries.
    return hashAt(file.string(), directory.get(), file.filename().string());
}

std::optional<std::string> FileSyncPoller::hashAt(const std::string& key, int directory, const std::string& name) {
    struct stat info {};
    std::int64_t mtime = INT64_MIN; // the distant past, for attributes that can't be read
    std::int64_t size = -1;
    // A symbolic link is looked at itself and so isn't a regular file: the answer is nothing. When
    // the attributes can't be read at all, the open below still decides.
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(info.st_mode)) return std::nullopt;
        // Seconds and nanoseconds in one number: 1 s and 5 ns give 1000000005. Two writes within
        // the same second can thus still be told apart where the file system records finer times.
        mtime = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
        size = static_cast<std::int64_t>(info.st_size);
    }
    {
        // Held for the lookup only; hashing a large file under it would block the other threads.
        // Two threads may therefore hash the same file at once, and the later result replaces the
        // earlier.
        std::lock_guard lock(mutex);
        if (auto it = localHashCache.find(key);
            it != localHashCache.end() && it->second.mtimeNanoseconds == mtime && it->second.size == size)
            return it->second.hash;
    }
    // O_NOFOLLOW again, because the name may have become a link since the attributes were read.
    const platform::UniqueFd file(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::nullopt;
    // Reads through the open descriptor, so the digest is of the file just opened even if its name
    // is given to another one meanwhile.
    auto hash = detail::sha256OfFile("/proc/self/fd/" + std::to_string(file.get()));
    if (!hash) return std::nullopt;
    std::lock_guard lock(mutex);
    // The size is checked before the insert, so the map can hold 4097 entries before the next
    // store empties it. Losing the cache costs only hashing again.
    if (localHashCache.size() > maxLocalHashEntries) localHashCache.clear();
    // Stored with the time and size read before hashing. A write that came in between leaves newer
    // attributes on the file, so the next lookup misses and hashes again.
    localHashCache[key] = HashEntry{mtime, size, *hash};
    return hash;
}

// --- persisted progress ---------------------------------------------------------------

void FileSyncPoller::markPersistDirty() {
    std::lock_guard lock(mutex);
    persistStateDirty = true;
    // A waiting timer is left alone instead of restarted, so steady changes can't put the write
    // off: marks at 0, 1 and 1.9 s lead to one write at 2 s.
    if (persistFlushTimer) return;
    persistFlushTimer = scheduler.after(platform::seconds(persistDelaySeconds), [alive = lifetime] {
        // Held during the whole callback, which makes the destructor wait for it. The poller's own
        // mutex is taken inside this one, so code holding that mutex must not lock this one.
        std::lock_guard guard(alive->mutex);
        if (alive->poller) alive->poller->onFlushTimer();
    });
}

void FileSyncPoller::onFlushTimer() {
    bool write = false;
    {
        std::lock_guard lock(mutex);
        // Cleared before the write, so a change made from here on sets a timer of its own.
        persistFlushTimer.reset();
        // May be false when a persistNow got in between and has already written the change.
        write = persistStateDirty;
    }
    if (write) persistNow();
}

void FileSyncPoller::flushPersistedState() {
    bool write = false;
    {
        std::lock_guard lock(mutex);
        if (persistFlushTimer) scheduler.cancel(*persistFlushTimer);
        persistFlushTimer.reset();
        write = persistStateDirty;
    }
    if (write) persistNow();
}

void FileSyncPoller::persistNow() {
    // Taken before the maps are copied, not just around the writes. Otherwise a thread with an
    // older copy could write last and put back outdated progress.
    std::lock_guard order(persistMutex);
    PollerJson ids = PollerJson::object(), files = PollerJson::object(), events = PollerJson::object(),
               placed = PollerJson::object();
    {
        std::lock_guard lock(mutex);
        // Cleared under the same lock as the copy: a change made afterwards isn't in the copy, and
        // it sets the flag again.
        persistStateDirty = false;
        for (const auto& [folder, id] : serverIDs) ids[folder] = std::to_string(id);
        for (const auto& [folder, set] : downloadedIDs) {
            auto& list = files[folder] = PollerJson::array();
            for (const auto id : set) list.push_back(std::to_string(id));
        }
        for (const auto& [folder, id] : lastEventIDs) events[folder] = id;
        for (const auto& [folder, names] : placedNames) {
            auto& byId = placed[folder] = PollerJson::object();
            for (const auto& [id, name] : names) byId[std::to_string(id)] = name;
        }
    }
    count("sync.persist.flush");
    try {
        // Written from the copies, with `mutex` released, so slow storage doesn't hold up the rest
        // of the poller.
        defaults.set(persistenceKey, std::move(ids));
        defaults.set(downloadedFileIDsKey, std::move(files));
        defaults.set(sseLastEventIDsKey, std::move(events));
        defaults.set(placedFileNamesKey, std::move(placed));
    } catch (const platform::SettingsError& error) {
        say(std::string("FileSyncPoller could not save its progress: ") + error.what());
    }
}

void FileSyncPoller::loadPersistedState() {
    bool converted = false;
    std::map<std::string, std::int64_t> ids;
    std::map<std::string, std::set<std::int64_t>> files;
    std::map<std::string, std::string> events;
    if (const auto stored = defaults.value(persistenceKey); stored && stored->is_object()) {
        // Text is the current form. A single value of another type sends the whole map through the
        // numeric branches below.
        const bool allText = std::all_of(stored->begin(), stored->end(), [](const PollerJson& v) { return v.is_string(); });
        for (const auto& [folder, value] : stored->items()) {
            if (allText) {
                // An id that doesn't parse is left out, so the folder starts as one without a
                // stored id.
                if (const auto id = detail::parseSyncInt64(value.get<std::string>())) ids[folder] = *id;
            } else if (value.is_number_unsigned()) {
                // nlohmann::json counts unsigned values as integers too, so this branch has to
                // come before the integer one. A value above INT64_MAX doesn't fit an id and is
                // skipped.
                if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
                    ids[folder] = static_cast<std::int64_t>(value.get<std::uint64_t>());
            } else if (value.is_number_integer()) {
                ids[folder] = value.get<std::int64_t>();
            } else if (value.is_number_float()) {
                // In range only: converting a larger or non-finite value is undefined.
                if (const double number = value.get<double>(); std::isfinite(number) && std::fabs(number) < 9.2e18)
                    ids[folder] = static_cast<std::int64_t>(number);
            }
        }
        // Stays false when no entry could be read, so nothing is written back in that case.
        converted = !allText && !ids.empty();
    }
    if (const auto stored = defaults.value(downloadedFileIDsKey); stored && stored->is_object()) {
        // All or nothing: one entry that isn't a list of texts leaves the whole map unread. Inside
        // a well-formed map, a text that is no number is skipped by itself.
        const bool wellFormed = std::all_of(stored->begin(), stored->end(), [](const PollerJson& v) {
            return v.is_array() && std::all_of(v.begin(), v.end(), [](const PollerJson& e) { return e.is_string(); });
        });
        if (wellFormed)
            for (const auto& [folder, list] : stored->items()) {
                auto& set = files[folder];
                for (const auto& text : list)
                    if (const auto id = detail::parseSyncInt64(text.get<std::string>())) set.insert(*id);
            }
    }
    if (const auto legacy = defaults.value(legacyDownloadedFileIDsKey); legacy && legacy->is_array() &&
        std::all_of(legacy->begin(), legacy->end(), [](const PollerJson& e) { return e.is_string(); })) {
        // The old list is dropped without being read into `files`. A failed removal is only
        // logged, so the load goes on and the next start tries again.
        try {
            defaults.remove(legacyDownloadedFileIDsKey);
        } catch (const platform::SettingsError& error) {
            say(std::string("FileSyncPoller could not remove an old key: ") + error.what());
        }
    }
    if (const auto stored = defaults.value(sseLastEventIDsKey); stored && stored->is_object() &&
        std::all_of(stored->begin(), stored->end(), [](const PollerJson& v) { return v.is_string(); }))
        for (const auto& [folder, id] : stored->items()) events[folder] = id.get<std::string>();
    std::map<std::string, std::map<std::int64_t, std::string>> placed;
    if (const auto stored = defaults.value(placedFileNamesKey); stored && stored->is_object())
        for (const auto& [folder, names] : stored->items()) {
            // Judged entry by entry, unlike the maps above: a bad folder, id or name is skipped
            // and the others are kept.
            if (!names.is_object()) continue;
            for (const auto& [id, name] : names.items())
                if (const auto fileId = detail::parseSyncInt64(id); fileId && name.is_string())
                    placed[folder][*fileId] = name.get<std::string>();
        }
    std::size_t fileCount = 0;
    // Counted before the moves below empty the local maps.
    const std::size_t folderCount = files.size(), eventCount = events.size();
    std::string printed;
    for (const auto& [folder, set] : files) fileCount += set.size();
    for (const auto& [folder, id] : ids)
        printed += (printed.empty() ? "" : ", ") + ("\"" + folder + "\": " + std::to_string(id));
    {
        std::lock_guard lock(mutex);
        serverIDs = std::move(ids);
        downloadedIDs = std::move(files);
        lastEventIDs = std::move(events);
        placedNames = std::move(placed);
    }
    // Has to follow the assignments above, because persistNow writes what the fields hold; called
    // earlier, it would replace the stored progress with empty maps.
    if (converted) persistNow();
    say("FileSyncPoller loaded: serverIDs=[" + printed + "], downloadedFiles=" + std::to_string(fileCount) + " across " +
        std::to_string(folderCount) + " folders, sseLastEventIDs=" + std::to_string(eventCount));
}

} // namespace trovix::mobile
