// FileSyncPoller: change polling of a folder, and placing and removing the
// files its changes name.
//
// Change feed: GET /sync/folders/<f>/changes?since=<cursor>&limit=500 answers
// {"changes":[FileChange…], "latest_server_id":n, "has_more":b}. A folder
// without a cursor (absent or 0) skips its history: the first poll only
// stores each page's latest_server_id. A regular poll applies each change in
// order and then stores the page's latest_server_id; stopped part-way, it
// stores the server_id of the last change it applied, so the rest of the page
// comes again with the next poll. At most 40 pages per call.
//
// The change poll and the catch-up of one folder take turns (lockFolderWork):
// a change is applied by one of them only, and an id either has recorded is
// never fetched again. A 429's wait (at most maxRateLimitWaitSeconds) is
// slept after the turn ends and is cut short by the folder's next event.
//
// Placing never replaces a local file. A download goes to an unnamed file in
// its target's folder, is cut at the announced size and is linked into place
// only when its bytes have the announced SHA-256; otherwise it is dropped and
// the id stays unrecorded, so the catch-up tries it again. A quit or a crash
// mid-download leaves nothing in the folder. A deleted change
// removes the local file only while its digest is the one the change names:
// a file changed on this computer since is kept.
#include "Trovix/mobile/FileSyncPoller.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"
#include "Trovix/mobile/LanTransferReceiver.hpp"
#include "Trovix/mobile/internal/FreeSpace.hpp"
#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>

namespace trovix::mobile {
namespace {

using detail::SharedFolderDirectory;

constexpr int downloadRetries = 2;
constexpr double downloadRetryDelaySeconds = 3.0;

/// Seconds to wait after a 429 on the page after `pagesDone` full pages.
double rateLimitWait(const FileSyncError& error, int pagesDone) {
    if (error.retryAfter && std::isfinite(*error.retryAfter) && *error.retryAfter >= 0)
        return std::min(*error.retryAfter, FileSyncPoller::maxRateLimitWaitSeconds);
    return std::min(std::pow(2.0, std::min(pagesDone, 5)), 30.0);
}

using detail::sameDigest;

/// `relative_path` trimmed, or the trimmed `filename` when that is empty or ".pdf".
std::string resolvedChangePath(const std::optional<std::string>& relativePath, const std::string& filename) {
    const std::string candidate = detail::trimmedSyncText(relativePath.value_or(""));
    if (candidate.empty() || candidate == ".pdf") return detail::trimmedSyncText(filename);
    return candidate;
}


} // namespace

void FileSyncPoller::pollFolder(const Item& item, std::stop_token stop) {
    const std::string& folderId = item.clientIdentifier;
    if (!isServerFolderId(folderId)) return;
    FeedRead read;
    {
        const auto turn = lockFolderWork(folderId, "[PollFolder]");
        if (stop.stop_requested()) return;
        read = readChangeFeed(item, stop);
    }
    if (read.rateLimitWait) waitForFolderEvent(folderId, *read.rateLimitWait, read.eventsSeen, stop);
}

std::unique_lock<std::mutex> FileSyncPoller::lockFolderWork(const std::string& folderId, const std::string& tag) {
    std::mutex* work = nullptr;
    {
        std::lock_guard lock(mutex);
        work = &folderWork[folderId]; // map nodes stay where they are
    }
    std::unique_lock turn(*work, std::try_to_lock);
    if (!turn.owns_lock()) {
        say(tag + " waits for the running change poll or catch-up of folder " + folderId);
        turn.lock();
    }
    return turn;
}

void FileSyncPoller::waitForFolderEvent(const std::string& folderId, double seconds, std::uint64_t eventsSeen,
                                        std::stop_token stop) {
    std::stop_source wake;
    std::multimap<std::string, std::stop_source>::iterator entry;
    {
        std::lock_guard lock(mutex);
        if (const auto it = folderEvents.find(folderId); it != folderEvents.end() && it->second != eventsSeen) return;
        entry = folderEventWaits.emplace(folderId, wake);
    }
    {
        std::stop_callback forward(stop, [&wake] { wake.request_stop(); });
        ula::sleepSeconds(seconds, wake.get_token());
    }
    std::lock_guard lock(mutex);
    folderEventWaits.erase(entry);
}

std::uint64_t FileSyncPoller::folderEventsSeen(const std::string& folderId) const {
    std::lock_guard lock(mutex);
    const auto it = folderEvents.find(folderId);
    return it == folderEvents.end() ? 0 : it->second;
}

void FileSyncPoller::wakeFolderWaits(const std::string& folderId) {
    std::lock_guard lock(mutex);
    ++folderEvents[folderId];
    const auto [first, last] = folderEventWaits.equal_range(folderId);
    for (auto it = first; it != last; ++it) it->second.request_stop();
}

FileSyncPoller::FeedRead FileSyncPoller::readChangeFeed(const Item& item, std::stop_token stop) {
    const std::string& folderId = item.clientIdentifier;
    std::int64_t cursor = 0;
    {
        std::lock_guard lock(mutex);
        if (auto it = serverIDs.find(folderId); it != serverIDs.end()) cursor = it->second;
    }
    const bool firstPoll = cursor == 0;
    say("[PollFolder] folder=" + folderId + " root=" + item.rootFolder.string() + " sinceID=" +
        std::to_string(cursor) + " isFirstPoll=" + (firstPoll ? "true" : "false"));

    std::unique_ptr<FileSyncClient> client;
    int pagesDone = 0;
    std::int64_t skipped = 0;
    std::int64_t position = cursor;
    auto storeCursor = [&](std::int64_t id) {
        {
            std::lock_guard lock(mutex);
            serverIDs[folderId] = id;
        }
        persistNow();
    };
    auto firstPollSummary = [&] {
        say("First poll for folder " + folderId + ": skipped " + std::to_string(skipped) +
            " historical changes, synced to server_id " + std::to_string(position));
    };

    for (;;) {
        ChangesResponse page;
        try {
            if (!client) client = clientFactory();
            const auto request = client->folderRequest(folderId, item.encryptionKey,
                                                       "/changes?since=" + std::to_string(cursor) +
                                                           "&limit=" + std::to_string(changesPageSize),
                                                       "GET");
            const auto response = client->send(request);
            FileSyncClient::validate(response);
            page = decodeSyncRecord<ChangesResponse>(response.body);
        } catch (const FileSyncError& error) {
            if (error.errorCase != FileSyncErrorCase::rateLimited) {
                say("Poll failed for folder " + folderId + ": " + error.what());
                return {};
            }
            const double wait = rateLimitWait(error, pagesDone);
            const std::uint64_t eventsSeen = folderEventsSeen(folderId);
            const std::string whole = std::to_string(static_cast<std::int64_t>(wait));
            say(firstPoll ? "First poll rate-limited on folder " + folderId + " — sleeping " + whole +
                                "s, progress preserved at since=" + std::to_string(cursor)
                          : "Poll rate-limited on folder " + folderId + " — sleeping " + whole +
                                "s, pagination progress preserved at since=" + std::to_string(cursor));
            if (firstPoll) firstPollSummary();
            return {.current = false, .rateLimitWait = wait, .eventsSeen = eventsSeen};
        } catch (const std::exception& error) {
            say("Poll failed for folder " + folderId + ": " + error.what());
            return {};
        }

        if (firstPoll) {
            const bool held = !page.changes.empty();
            if (held) {
                skipped += static_cast<std::int64_t>(page.changes.size());
                position = page.latest_server_id;
                storeCursor(page.latest_server_id);
            } else {
                position = cursor;
            }
            // A page that does not move the cursor would be asked for again and
            // again: the history ends there.
            if (held && page.has_more && !stop.stop_requested() && page.latest_server_id > cursor) {
                cursor = page.latest_server_id;
                ++pagesDone;
                continue;
            }
            firstPollSummary();
            return {.current = !stop.stop_requested(), .rateLimitWait = std::nullopt, .eventsSeen = 0};
        }

        say("[Poll] folder=" + folderId + " sinceID=" + std::to_string(cursor) + " → " +
            std::to_string(page.changes.size()) + " changes (latest_server_id=" +
            std::to_string(page.latest_server_id) + ", page " + std::to_string(pagesDone + 1) + ")");
        bool stopped = false;
        std::optional<std::int64_t> lastApplied;
        for (const auto& change : page.changes) {
            if (stop.stop_requested()) {
                stopped = true;
                break;
            }
            if (change.merged_into && *change.merged_into != change.file_id) {
                bool remapped = false;
                {
                    std::lock_guard lock(mutex);
                    if (auto it = downloadedIDs.find(folderId);
                        it != downloadedIDs.end() && it->second.erase(change.file_id)) {
                        it->second.insert(*change.merged_into);
                        remapped = true;
                    }
                }
                if (remapped) {
                    markPersistDirty();
                    say("[Compaction] Remapped file_id " + std::to_string(change.file_id) + " → " +
                        std::to_string(*change.merged_into) + " in folder " + folderId);
                }
            }
            if (change.action == "created") {
                handleCreatedChange(change, item, *client);
            } else if (change.action == "deleted") {
                if (change.merged_into)
                    say("[Poll] Skipped delete handler for merged file_id=" + std::to_string(change.file_id) + " → " +
                        std::to_string(*change.merged_into));
                else
                    handleDeletedChange(change, item, *client);
            }
            lastApplied = change.server_id;
        }
        const std::optional<std::int64_t> reached = stopped ? lastApplied : page.latest_server_id;
        if (reached && *reached > cursor) {
            storeCursor(*reached);
            cursor = *reached;
        }
        if (stopped) return {};
        if (page.has_more && !stop.stop_requested()) {
            ++pagesDone;
            if (pagesDone < changesPageCap) continue;
        } else if (pagesDone != changesPageCap - 1) {
            return {.current = !page.has_more, .rateLimitWait = std::nullopt, .eventsSeen = 0};
        }
        say("Poll for folder " + folderId + " hit page cap (" + std::to_string(changesPageCap) +
            "), resuming next tick from since=" + std::to_string(cursor));
        return {.current = !page.has_more, .rateLimitWait = std::nullopt, .eventsSeen = 0};
    }
}

FileSyncPoller::DownloadOutcome FileSyncPoller::download(const FileSyncClient& client, const Item& item,
                                                         std::int64_t fileId, const Announced& announced,
                                                         SharedFolderDirectory& directory, const std::string& name,
                                                         std::string& error) {
    try {
        const std::string& folderId = item.clientIdentifier;
        // Room for the file beside the reserve, before anything is asked or
        // written; a file that would not fit waits for a later pass.
        const auto fits = [&](std::int64_t size) {
            const auto available = detail::freeSpaceOf(directory.fd());
            if (detail::fitsWithReserve(available, static_cast<std::uint64_t>(size),
                                        LanTransferReceiver::freeSpaceReserve))
                return true;
            bool first = false;
            {
                std::lock_guard lock(mutex);
                auto& waiting = roomAwaited[folderId];
                if (waiting.size() >= maxRoomAwaited) waiting.clear(); // said again, at worst
                first = waiting.insert(fileId).second;
            }
            if (first)
                say("Download of " + ula::logExcerpt(name) + " (file_id: " + std::to_string(fileId) +
                    ") waits for room: " + std::to_string(size) + " bytes and " +
                    std::to_string(LanTransferReceiver::freeSpaceReserve >> 20) + " MiB to spare, " +
                    (available ? std::to_string(*available) : std::string("?")) + " bytes free on its volume");
            return false;
        };
        if (announced.size && *announced.size >= 0 && !fits(*announced.size)) return DownloadOutcome::noRoom;
        const auto answer = client.downloadURL(item.clientIdentifier, item.encryptionKey, fileId);
        if (!orv::urlHost(answer.url)) return DownloadOutcome::invalidAddress;
        std::optional<std::int64_t> cap = announced.size;
        if (!cap && answer.size_bytes > 0) {
            if (!fits(answer.size_bytes)) return DownloadOutcome::noRoom;
            cap = answer.size_bytes;
        }
        // Of a size no one told: no more than the room beside the reserve.
        if (const auto available = detail::freeSpaceOf(directory.fd()); !cap && available)
            cap = static_cast<std::int64_t>(
                *available > LanTransferReceiver::freeSpaceReserve
                    ? std::min<std::uint64_t>(*available - LanTransferReceiver::freeSpaceReserve,
                                              FileSyncClient::maxUnannouncedDownloadBytes)
                    : 0);
        // Nothing of the download is seen in the folder before it is checked
        // and in place, and nothing stays there when it fails or the program ends.
        platform::PendingFile file = directory.createPending();
        if (!file) {
            error = platform::errorText(errno);
            return DownloadOutcome::failed;
        }
        client.downloadInto(answer.url, file.fd(), downloadRetries, downloadRetryDelaySeconds, cap);
        struct stat written {};
        const bool sized = ::fstat(file.fd(), &written) == 0;
        if (announced.size && (!sized || written.st_size != *announced.size)) {
            error = "the server sent " + (sized ? std::to_string(written.st_size) : std::string("?")) +
                    " bytes where " + std::to_string(*announced.size) + " were announced; tried again later";
        } else if (announced.sha256 && !announced.sha256->empty() &&
                   !sameDigest(detail::sha256OfFile(file.path()).value_or(""), *announced.sha256)) {
            error = "the bytes sent do not have the announced SHA-256; tried again later";
        } else if (file.place(name)) {
            std::lock_guard lock(mutex);
            if (const auto waiting = roomAwaited.find(folderId); waiting != roomAwaited.end())
                waiting->second.erase(fileId);
            return DownloadOutcome::done;
        } else {
            error = platform::errorText(errno);
        }
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    return DownloadOutcome::failed;
}

void FileSyncPoller::handleCreatedChange(const FileChange& change, const Item& item, const FileSyncClient& client) {
    if (!change.filename || change.has_content != true) return;
    const std::string& folderId = item.clientIdentifier;
    const std::string resolved = resolvedChangePath(change.relative_path, *change.filename);
    // Names come from the server: the log carries an excerpt of each.
    const std::string shown = ula::logExcerpt(*change.filename);
    say("[Download] file_id=" + std::to_string(change.file_id) + " filename=" + shown + " relative_path=" +
        ula::logExcerpt(change.relative_path.value_or("nil")) + " → resolved=" + ula::logExcerpt(resolved));
    const auto components = detail::sharedFolderComponents(resolved);
    if (!components) return;
    if (detail::holdsControlCharacter(resolved)) {
        say("Download failed for " + shown + ": the name holds a control character");
        return;
    }
    // The catch-up took it over already (or an earlier page named it twice).
    if (isRecorded(folderId, change.file_id)) {
        say("[Download] file_id=" + std::to_string(change.file_id) + " was taken over already, not fetched again");
        return;
    }
    const std::string leaf = components->back();
    const auto destination = item.rootFolder / detail::joinedSyncPath(*components);
    say("[Download] rootFolderUrl=" + item.rootFolder.string() + " destinationURL=" +
        ula::logExcerpt(destination.string(), ula::maxExcerptBytes + item.rootFolder.native().size()));
    const bool remote = isRemote(change.source_device);
    auto sayRemote = [&] {
        say("[Download] file_id=" + std::to_string(change.file_id) +
            " source_device=" + ula::logExcerpt(change.source_device.value_or("nil")) +
            " isRemote=" + (remote ? "true" : "false") + " localName=" + deviceName);
    };
    const Announced announced{change.size_bytes, change.sha256};
    // A name the file system can't hold fails this file before anything is made for it.
    if (const auto problem = SharedFolderDirectory::namesProblem(item.rootFolder, *components)) {
        say("Download failed for " + shown + ": " + *problem);
        return;
    }

    std::string error;
    auto directory = SharedFolderDirectory::open(item.rootFolder, *components, false, error);
    const bool folderMissing = !directory && errno == ENOENT; // before anything else can change errno
    if (directory && directory->kind(leaf) != SharedFolderDirectory::Kind::none) {
        sayRemote();
        if (!remote) {
            record(folderId, change.file_id);
            return;
        }
        const bool same = !change.sha256 || change.sha256->empty() ||
                          hashAt(destination.string(), directory->fd(), leaf) == *change.sha256;
        if (same) {
            record(folderId, change.file_id);
            scanArrived(destination, item.rootFolder);
            refresh({.sharing = true, .list = true, .dockBadge = true});
            return;
        }
        const auto unique = directory->nextAvailableName(leaf, error);
        if (!unique) {
            say("Download failed (unique) for " + ula::logExcerpt(leaf) + ": " + error);
            return;
        }
        say("[Download] hash mismatch, downloading as unique file: " + ula::logExcerpt(*unique));
        switch (download(client, item, change.file_id, announced, *directory, *unique, error)) {
        case DownloadOutcome::invalidAddress:
        case DownloadOutcome::noRoom:
            return;
        case DownloadOutcome::failed:
            say("Download failed (unique) for " + ula::logExcerpt(*unique) + ": " + error);
            return;
        case DownloadOutcome::done:
            break;
        }
        recordPlaced(folderId, change.file_id, detail::siblingSyncPath(*components, *unique));
        say("Downloaded (unique): " + ula::logExcerpt(*unique) + " (file_id: " + std::to_string(change.file_id) + ")");
        scanArrived(destination.parent_path() / *unique, item.rootFolder);
        refresh({.sharing = true, .list = true, .dockBadge = true});
        return;
    }

    if (folderMissing) directory = SharedFolderDirectory::open(item.rootFolder, *components, true, error);
    if (!directory) {
        say("Download failed for " + shown + ": " + error);
        return;
    }
    switch (download(client, item, change.file_id, announced, *directory, leaf, error)) {
    case DownloadOutcome::invalidAddress:
    case DownloadOutcome::noRoom:
        return;
    case DownloadOutcome::failed:
        say("Download failed for " + shown + ": " + error);
        return;
    case DownloadOutcome::done:
        break;
    }
    record(folderId, change.file_id);
    say("Downloaded: " + shown + " (file_id: " + std::to_string(change.file_id) + ")");
    sayRemote();
    if (remote) scanArrived(destination, item.rootFolder);
    refresh({.sharing = true, .list = true, .dockBadge = remote});
}

void FileSyncPoller::handleDeletedChange(const FileChange& change, const Item& item, const FileSyncClient& client) {
    const std::string& folderId = item.clientIdentifier;
    if (!change.filename || !isRecorded(folderId, change.file_id)) return;
    const std::string shown = ula::logExcerpt(*change.filename);
    const std::string path =
        change.relative_path && !change.relative_path->empty() ? *change.relative_path : *change.filename;
    // An empty or climbing path never names the shared folder or anything outside it.
    const auto components = detail::sharedFolderComponents(path);
    if (!components) return;
    FileListResponse listing;
    try {
        listing = client.listFiles(folderId, item.encryptionKey, std::string("device"));
    } catch (const std::exception&) {
        return;
    }
    const std::string key = change.relative_path ? *change.relative_path : *change.filename;
    const bool replaced = std::any_of(listing.files.begin(), listing.files.end(), [&](const SyncFileInfo& file) {
        return (file.relative_path ? *file.relative_path : file.filename) == key && file.id != change.file_id;
    });
    auto skip = [&] {
        say("Skip delete " + shown + ": replaced by newer file at same path");
        unrecord(folderId, change.file_id);
    };
    // With the digest of the deleted version the local file tells whether it
    // is that version; without one, a file replaced on the phone is left alone.
    const bool named = change.sha256 && !change.sha256->empty();
    if (replaced && !named) return skip();
    std::string error;
    auto directory = SharedFolderDirectory::open(item.rootFolder, *components, false, error);
    const auto kind = directory ? directory->kind(components->back()) : SharedFolderDirectory::Kind::none;
    // A folder now stands where the file was: it is not the file this
    // computer placed, and removing it would take everything inside along.
    if (kind == SharedFolderDirectory::Kind::none || kind == SharedFolderDirectory::Kind::directory) {
        if (replaced) skip();
        return;
    }
    if (named) {
        const auto local = kind == SharedFolderDirectory::Kind::file
                               ? hashAt((item.rootFolder / detail::joinedSyncPath(*components)).string(),
                                        directory->fd(), components->back())
                               : std::nullopt;
        if (!local || !sameDigest(*local, *change.sha256)) {
            if (replaced) return skip();
            say("Kept " + shown +
                ": changed on this computer since it was synced, so the deletion on the phone leaves it");
            unrecord(folderId, change.file_id);
            return;
        }
    }
    directory->removeFile(components->back());
    unrecord(folderId, change.file_id);
    say("Removed locally: " + shown);
    refresh({.list = true});
}

} // namespace trovix::mobile
