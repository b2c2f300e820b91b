// FileSyncPoller: the passes over a folder's server listing — the one-time
// backfill of missed scans, the catch-up downloads — and the answers to the
// phone's file requests.
#include "Trovix/mobile/FileSyncPoller.hpp"

#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"

#include <cerrno>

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

    for (const auto& file : listing.files) {
        if (stop.stop_requested()) return;
        if (isRecorded(folderId, file.id) || file.has_content != true) continue;
        std::string resolved = detail::trimmedSyncText(file.relative_path ? *file.relative_path : file.filename);
        if (resolved.empty() || resolved == ".pdf") resolved = detail::trimmedSyncText(file.filename);
        say("[Catch-up] file.id=" + std::to_string(file.id) + " filename=" + file.filename +
            " relative_path=" + file.relative_path.value_or("nil") + " → resolved=" + resolved);
        const auto components = detail::sharedFolderComponents(resolved);
        if (!components) continue;
        const std::string leaf = components->back();
        const auto local = item.rootFolder / detail::joinedSyncPath(*components);
        say("[Catch-up] rootFolderUrl=" + item.rootFolder.string() + " localURL=" + local.string());
        const bool remote = isRemote(file.source_device);

        std::string error;
        auto directory = SharedFolderDirectory::open(item.rootFolder, *components, false, error);
        const bool folderMissing = !directory && errno == ENOENT; // before anything else can change errno
        if (directory && directory->kind(leaf) != SharedFolderDirectory::Kind::none) {
            say("[Catch-up] file.id=" + std::to_string(file.id) + " source_device=" +
                file.source_device.value_or("nil") + " isRemote=" + (remote ? "true" : "false") +
                " localName=" + deviceName);
            if (!file.sha256 || file.sha256->empty() || hashAt(local.string(), directory->fd(), leaf) == *file.sha256) {
                record(folderId, file.id);
                if (remote) {
                    scanArrived(local, item.rootFolder);
                    refresh({.sharing = true, .list = true, .dockBadge = true});
                }
                continue;
            }
            const std::string unique = directory->nextAvailableName(leaf);
            say("[Catch-up] hash mismatch for " + resolved + ", downloading as " + unique);
            switch (download(*client, item, file.id, *directory, unique, error)) {
            case DownloadOutcome::invalidAddress:
                continue;
            case DownloadOutcome::failed:
                say("[Catch-up] download failed (unique) " + unique + ": " + error);
                continue;
            case DownloadOutcome::done:
                break;
            }
            record(folderId, file.id);
            if (remote) {
                scanArrived(local.parent_path() / unique, item.rootFolder);
                refresh({.sharing = true, .list = true, .dockBadge = true});
            }
            continue;
        }

        say("Catch-up download: " + resolved + " (id=" + std::to_string(file.id) + ")");
        if (folderMissing) directory = SharedFolderDirectory::open(item.rootFolder, *components, true, error);
        if (!directory) {
            say("Catch-up download failed: " + resolved + ": " + error);
            continue;
        }
        switch (download(*client, item, file.id, *directory, leaf, error)) {
        case DownloadOutcome::invalidAddress:
            continue;
        case DownloadOutcome::failed:
            say("Catch-up download failed: " + resolved + ": " + error);
            continue;
        case DownloadOutcome::done:
            break;
        }
        record(folderId, file.id);
        say("Catch-up downloaded: " + resolved + " source_device=" + file.source_device.value_or("nil"));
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
    auto setStatus = [&](std::int64_t requestId, const char* status) {
        try {
            client->updateFileRequest(folderId, item.encryptionKey, requestId, status);
        } catch (const std::exception&) {
            // The request stays pending on the server and comes back with the next run.
        }
    };
    for (const auto& request : pending.requests) {
        const auto entry = byId.find(request.file_id);
        if (entry == byId.end()) {
            setStatus(request.id, "not_existing");
            continue;
        }
        const std::string shown = entry->second.relative_path ? *entry->second.relative_path : entry->second.filename;
        const auto components = detail::sharedFolderComponents(shown);
        std::string error;
        std::optional<SharedFolderDirectory> directory;
        if (components) directory = SharedFolderDirectory::open(item.rootFolder, *components, false, error);
        // Only a regular file is sent: a link could point anywhere on this computer.
        if (!directory || directory->kind(components->back()) != SharedFolderDirectory::Kind::file) {
            setStatus(request.id, "not_existing");
            say("[FileRequests] File not found locally: " + shown);
            continue;
        }
        try {
            client->uploadFileContent(folderId, item.encryptionKey, request.file_id,
                                      directory->handlePath(components->back()));
        } catch (const std::exception& failure) {
            say("[FileRequests] Upload failed for " + shown + ": " + failure.what());
            continue;
        }
        setStatus(request.id, "fulfilled");
        say("[FileRequests] Fulfilled request " + std::to_string(request.id) + " for file " + shown);
    }
}

} // namespace trovix::mobile
