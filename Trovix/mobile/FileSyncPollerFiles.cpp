// FileSyncPoller: the passes over a folder's server listing — the one-time
// backfill of missed scans, the catch-up downloads — and the answers to the
// phone's file requests.
//
// File requests: runs overlap (the poll loop, the file_request pass and the
// cache_interrupt pass each start one; a burst of events folds into its pass).
// A run claims the requests it picks, under the lock and at once, so every
// request is answered by one run only; the requests of one file share one
// upload: those a run picks while another run uploads the file join that
// upload. A request whose answer failed is released for the next run.
#include "Trovix/mobile/FileSyncPoller.hpp"

#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace trovix::mobile {
namespace {

using detail::SharedFolderDirectory;


} // namespace

void FileSyncPoller::backfillMissedScans(const Item& item) {
    const std::string& folderId = item.clientIdentifier;
    const std::string key = std::string(scanBackfillKey) + "_" + folderId;
    const bool done = defaults.boolValue(key, false);
    say("[Backfill] checking folder=" + folderId + " key=" + key + " done=" + (done ? "true" : "false"));
    if (done) return;
    FileListResponse listing;
    try {
        listing = clientFactory()->listFiles(folderId, item.encryptionKey, std::string("device"));
    } catch (const std::exception& error) {
        say("[Backfill] failed for folder " + folderId + ": " + error.what());
        return;
    }
    int registered = 0;
    for (const auto& file : listing.files) {
        if (!isRemote(file.source_device) || !isRecorded(folderId, file.id)) continue;
        const std::string name = detail::trimmedSyncText(file.relative_path ? *file.relative_path : file.filename);
        const auto components = detail::sharedFolderComponents(name);
        if (!components) continue;
        std::string error;
        const auto directory = SharedFolderDirectory::open(item.rootFolder, *components, false, error);
        if (!directory || directory->kind(components->back()) == SharedFolderDirectory::Kind::none) continue;
        scanArrived(item.rootFolder / detail::joinedSyncPath(*components), item.rootFolder);
        ++registered;
    }
    if (registered > 0) refresh({.sharing = true, .list = true, .dockBadge = true});
    say("[Backfill] folder=" + folderId + " registered " + std::to_string(registered) + " missed scan items");
    try {
        defaults.set(key, true);
    } catch (const platform::SettingsError& error) {
        say(std::string("[Backfill] could not store the flag: ") + error.what());
    }
}

void FileSyncPoller::catchUpDownloads(const Item& item, std::stop_token stop) {
    const std::string& folderId = item.clientIdentifier;
    const auto turn = lockFolderWork(folderId, "[Catch-up]");
    if (stop.stop_requested()) return;
    std::unique_ptr<FileSyncClient> client;
    FileListResponse listing;
    try {
        client = clientFactory();
        listing = client->listFiles(folderId, item.encryptionKey, std::string("device"));
    } catch (const std::exception& error) {
        say("[Catch-up] ERROR folder=" + folderId + ": " + error.what());
        return;
    }
    std::size_t fresh = 0;
    for (const auto& file : listing.files)
        if (!isRecorded(folderId, file.id)) ++fresh;
    say("[Catch-up] folder=" + folderId + " root=" + item.rootFolder.string() +
        " total=" + std::to_string(listing.files.size()) + " new=" + std::to_string(fresh) +
        " alreadyDownloaded=" + std::to_string(listing.files.size() - fresh));

    // Whether the change feed was read to its end in this pass (not read yet: nothing).
    std::optional<bool> feedCurrent;
    for (std::size_t next = 0; next < listing.files.size();) {
        const auto& file = listing.files[next++];
        if (stop.stop_requested()) return;
        if (isRecorded(folderId, file.id) || file.has_content != true) continue;
        std::string resolved = detail::trimmedSyncText(file.relative_path ? *file.relative_path : file.filename);
        if (resolved.empty() || resolved == ".pdf") resolved = detail::trimmedSyncText(file.filename);
        // Names come from the server: the log carries an excerpt of each.
        const std::string shown = ula::logExcerpt(resolved);
        say("[Catch-up] file.id=" + std::to_string(file.id) + " filename=" + ula::logExcerpt(file.filename) +
            " relative_path=" + ula::logExcerpt(file.relative_path.value_or("nil")) + " → resolved=" + shown);
        const auto components = detail::sharedFolderComponents(resolved);
        if (!components) continue;
        if (detail::holdsControlCharacter(resolved)) {
            say("Catch-up download failed: " + shown + ": the name holds a control character");
            continue;
        }
        const std::string leaf = components->back();
        const auto local = item.rootFolder / detail::joinedSyncPath(*components);
        say("[Catch-up] rootFolderUrl=" + item.rootFolder.string() +
            " localURL=" + ula::logExcerpt(local.string(), ula::maxExcerptBytes + item.rootFolder.native().size()));
        const bool remote = isRemote(file.source_device);
        const Announced announced{file.size_bytes, file.sha256};
        // A name the file system can't hold fails this file before anything is made for it.
        if (const auto problem = SharedFolderDirectory::namesProblem(item.rootFolder, *components)) {
            say("Catch-up download failed: " + shown + ": " + *problem);
            continue;
        }

        std::string error;
        auto directory = SharedFolderDirectory::open(item.rootFolder, *components, false, error);
        const bool folderMissing = !directory && errno == ENOENT; // before anything else can change errno
        if (directory && directory->kind(leaf) != SharedFolderDirectory::Kind::none) {
            say("[Catch-up] file.id=" + std::to_string(file.id) +
                " source_device=" + ula::logExcerpt(file.source_device.value_or("nil")) +
                " isRemote=" + (remote ? "true" : "false") + " localName=" + deviceName);
            if (!file.sha256 || file.sha256->empty() || hashAt(local.string(), directory->fd(), leaf) == *file.sha256) {
                record(folderId, file.id);
                if (remote) {
                    scanArrived(local, item.rootFolder);
                    refresh({.sharing = true, .list = true, .dockBadge = true});
                }
                continue;
            }
            // The change feed may replace or remove the local file (the phone
            // replaced it in one go): it is read first, once per pass, and the
            // file looked at again, so no second copy goes beside an old one.
            if (!feedCurrent) {
                feedCurrent = readChangeFeed(item, stop).current;
                if (*feedCurrent) {
                    --next;
                    continue;
                }
            }
            if (!*feedCurrent) {
                say("[Catch-up] " + shown + " waits for the next pass: the change feed was not read to its end");
                continue;
            }
            const auto unique = directory->nextAvailableName(leaf, error);
            if (!unique) {
                say("[Catch-up] download failed (unique) " + ula::logExcerpt(leaf) + ": " + error);
                continue;
            }
            say("[Catch-up] hash mismatch for " + shown + ", downloading as " + ula::logExcerpt(*unique));
            switch (download(*client, item, file.id, announced, *directory, *unique, error)) {
            case DownloadOutcome::invalidAddress:
            case DownloadOutcome::noRoom:
                continue;
            case DownloadOutcome::failed:
                say("[Catch-up] download failed (unique) " + ula::logExcerpt(*unique) + ": " + error);
                continue;
            case DownloadOutcome::done:
                break;
            }
            recordPlaced(folderId, file.id, detail::siblingSyncPath(*components, *unique));
            if (remote) {
                scanArrived(local.parent_path() / *unique, item.rootFolder);
                refresh({.sharing = true, .list = true, .dockBadge = true});
            }
            continue;
        }

        say("Catch-up download: " + shown + " (id=" + std::to_string(file.id) + ")");
        if (folderMissing) directory = SharedFolderDirectory::open(item.rootFolder, *components, true, error);
        if (!directory) {
            say("Catch-up download failed: " + shown + ": " + error);
            continue;
        }
        switch (download(*client, item, file.id, announced, *directory, leaf, error)) {
        case DownloadOutcome::invalidAddress:
        case DownloadOutcome::noRoom:
            continue;
        case DownloadOutcome::failed:
            say("Catch-up download failed: " + shown + ": " + error);
            continue;
        case DownloadOutcome::done:
            break;
        }
        record(folderId, file.id);
        say("Catch-up downloaded: " + shown + " source_device=" + ula::logExcerpt(file.source_device.value_or("nil")));
        if (remote) scanArrived(local, item.rootFolder);
        refresh({.sharing = true, .list = true, .dockBadge = remote});
    }
}

void FileSyncPoller::processFileRequests(const Item& item) {
    const std::string& folderId = item.clientIdentifier;
    std::unique_ptr<FileSyncClient> client;
    PendingFileRequestListResponse pending;
    try {
        client = clientFactory();
        pending = client->pendingFileRequests(folderId, item.encryptionKey);
    } catch (const std::exception& error) {
        say(std::string("[FileRequests] Error fetching pending requests: ") + error.what());
        return;
    }
    if (pending.requests.empty()) {
        say("[FileRequests] No pending requests for folder " + folderId);
        return;
    }
    say("[FileRequests] " + std::to_string(pending.requests.size()) + " pending requests for folder " + folderId);
    std::map<std::int64_t, SyncFileInfo> byId;
    try {
        for (auto& file : client->listFiles(folderId, item.encryptionKey, std::nullopt).files)
            byId[file.id] = std::move(file);
    } catch (const std::exception& error) {
        say(std::string("[FileRequests] Error fetching pending requests: ") + error.what());
        return;
    }
    // Requests for one file share one upload; files in the order the server
    // first names them. A request another run claimed is left out.
    std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> byFile;
    {
        std::lock_guard lock(mutex);
        auto& claims = requestClaims[folderId];
        for (const auto& request : pending.requests) {
            if (!claims.claimed.insert(request.id).second) continue;
            auto group = std::find_if(byFile.begin(), byFile.end(),
                                      [&](const auto& entry) { return entry.first == request.file_id; });
            if (group == byFile.end()) group = byFile.insert(byFile.end(), {request.file_id, {}});
            group->second.push_back(request.id);
        }
    }
    for (const auto& [fileId, requestIds] : byFile) {
        const auto entry = byId.find(fileId);
        if (entry == byId.end()) {
            for (const auto id : requestIds) setRequestStatus(*client, item, id, "not_existing");
            continue;
        }
        const std::string shown = entry->second.relative_path ? *entry->second.relative_path : entry->second.filename;
        auto file = requestedFile(item, fileId, entry->second);
        if (!file) {
            for (const auto id : requestIds) {
                setRequestStatus(*client, item, id, "not_existing");
                say("[FileRequests] File not found locally: " + shown);
            }
            continue;
        }
        answerFileRequests(*client, item, requestIds, fileId, *file, shown);
    }
}

std::optional<FileSyncPoller::RequestedFile> FileSyncPoller::requestedFile(const Item& item, std::int64_t fileId,
                                                                           const SyncFileInfo& listed) {
    // Where the file's bytes are: where a download of it was placed under a
    // name of its own (a file of the user's held the listing's), else the
    // listing's place.
    std::vector<std::string> places;
    if (auto placed = placedName(item.clientIdentifier, fileId)) places.push_back(std::move(*placed));
    places.push_back(listed.relative_path ? *listed.relative_path : listed.filename);
    // A file from a phone is the bytes the server holds its digest of; a file
    // of this computer is what is at its place now (edited here since, too).
    const bool digestKnown = isRemote(listed.source_device) && listed.sha256 && !listed.sha256->empty();
    for (const auto& place : places) {
        const auto components = detail::sharedFolderComponents(place);
        std::string error;
        const auto directory =
            components ? SharedFolderDirectory::open(item.rootFolder, *components, false, error) : std::nullopt;
        if (!directory) continue;
        // Only a regular file is sent (a link could point anywhere on this
        // computer), and only the one holding the listed bytes: what is sent
        // is what was checked here.
        platform::UniqueFd file(
            ::openat(directory->fd(), components->back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status {};
        if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (digestKnown && !detail::sameDigest(detail::sha256OfFile(platform::descriptorPath(file.get())).value_or(""),
                                               *listed.sha256)) {
            say("[FileRequests] " + place + " does not hold the bytes of file " + std::to_string(fileId) +
                ", not sent for it");
            continue;
        }
        return RequestedFile{std::move(file), components->back()};
    }
    return std::nullopt;
}

void FileSyncPoller::setRequestStatus(const FileSyncClient& client, const Item& item, std::int64_t requestId,
                                      const char* status) {
    bool taken = true;
    try {
        client.updateFileRequest(item.clientIdentifier, item.encryptionKey, requestId, status);
    } catch (const std::exception&) {
        taken = false; // the request stays pending on the server and comes back with the next run
    }
    std::lock_guard lock(mutex);
    auto& claims = requestClaims[item.clientIdentifier];
    if (!taken) {
        claims.claimed.erase(requestId);
        return;
    }
    claims.answered.push_back(requestId);
    while (claims.answered.size() > maxAnsweredRequests) {
        claims.claimed.erase(claims.answered.front());
        claims.answered.pop_front();
    }
}

void FileSyncPoller::answerFileRequests(const FileSyncClient& client, const Item& item,
                                        const std::vector<std::int64_t>& requestIds, std::int64_t fileId,
                                        const RequestedFile& file, const std::string& shown) {
    const std::string& folderId = item.clientIdentifier;
    {
        std::lock_guard lock(mutex);
        auto& running = runningUploads[folderId];
        if (const auto upload = running.find(fileId); upload != running.end()) {
            for (const auto id : requestIds) {
                upload->second.push_back(id);
                say("[FileRequests] Request " + std::to_string(id) + " joins the running upload of " + shown);
            }
            return;
        }
        running[fileId] = requestIds;
    }
    std::optional<std::string> failure;
    try {
        client.uploadFileContent(folderId, item.encryptionKey, fileId, file.file.get(), file.name);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    std::vector<std::int64_t> answered;
    {
        std::lock_guard lock(mutex);
        auto& running = runningUploads[folderId];
        answered = std::move(running[fileId]);
        running.erase(fileId);
        // A failed upload answers nothing: its requests are free for the next run.
        if (failure)
            for (const auto id : answered) requestClaims[folderId].claimed.erase(id);
    }
    for (const auto id : answered) {
        if (failure) {
            say("[FileRequests] Upload failed for " + shown + ": " + *failure);
            continue;
        }
        setRequestStatus(client, item, id, "fulfilled");
        say("[FileRequests] Fulfilled request " + std::to_string(id) + " for file " + shown);
    }
}

} // namespace trovix::mobile
