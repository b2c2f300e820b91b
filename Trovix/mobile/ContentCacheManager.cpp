/*
 * Runs cache upload sessions against the sync server, one at a time. startCacheUpload claims the
 * session by setting `uploading` under the mutex, gets a client from the factory, and goes from
 * acquire to plan to one uploadOne call per file. Each return after the claim passes through
 * endSession, without which no later start would be let in. The flags other threads set are polled
 * between files, so a pause or a removal takes effect once the current file and its waits are
 * done. recentUploads and removedFolderIds outlive a session and decide what later ones skip.
 */
#include "Trovix/mobile/ContentCacheManager.hpp"

#include "Platform/PathContainment.hpp"
#include "Platform/Scheduler.hpp"
#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace trovix::mobile {
namespace {

using FolderPath = std::filesystem::path;

std::string cacheHostName() {
    // The buffer is zeroed and gethostname is told of one byte less, so the name stays terminated
    // even when it is cut short.
    char name[256] = {0};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Linux";
    return name;
}

platform::Instant cacheNow() {
    return platform::Scheduler::shared().clock().now();
}

double cacheSecondsSince(platform::Instant then) {
    return platform::toSeconds(cacheNow() - then);
}

/// The plan's file below the shared folder; nothing when the relative path
/// would lead out of it (".." parts, an absolute path, a link elsewhere).
std::optional<FolderPath> cacheLocalFile(const FolderPath& root, const std::string& relativePath) {
    FolderPath local = root;
    std::size_t start = 0;
    // The bound includes size() so that the last part is handled too: "a/b" gives "a" at 0 and "b"
    // at 2, then start becomes 4 and the loop ends. Empty parts and "." are dropped, so "/a//b"
    // becomes root/a/b.
    while (start <= relativePath.size()) {
        const auto end = std::min(relativePath.find('/', start), relativePath.size());
        const std::string part = relativePath.substr(start, end - start);
        // A ".." is refused and not resolved, even where the result would still lie inside. Only a
        // whole part counts: a name such as "a..b" passes.
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") local /= part;
        start = end + 1;
    }
    if (!platform::isWithin(local, root)) return std::nullopt;
    return local;
}

// Cuts the fraction for log lines, so 29.9 reads 29. The value must fit 64 bits, which the
// one-hour cap on Retry-After ensures.
std::string cacheWholeSeconds(double seconds) {
    return std::to_string(static_cast<std::int64_t>(std::trunc(seconds)));
}

} // namespace

// Inside the initializers `log` means the parameter, not the member. An empty sink is replaced
// here because calling an empty std::function throws; say() can therefore call it unchecked.
ContentCacheManager::ContentCacheManager(ClientFactory clientFactory, LogSink log)
    : clientFactory(std::move(clientFactory)),
      log(log ? std::move(log) : LogSink([](const std::string& line) { ula::logMessage(line); })),
      device(cacheHostName()) {}

// Must be called with the mutex released, as all callers here do: a sink that calls a public
// method would otherwise deadlock, and a slow one would block other threads.
void ContentCacheManager::say(const std::string& line) const {
    log("[ContentCache] " + line);
}

// Only sets the flag. It stays set after the session has stopped, until resume() or the next start
// clears it.
void ContentCacheManager::pause() {
    {
        std::lock_guard lock(mutex);
        paused = true;
    }
    say("Pause requested (file request priority)");
}

// Starts nothing: a session that already stopped stays stopped. If pause and resume both fall
// within one file's upload, the session never notices.
void ContentCacheManager::resume() {
    {
        std::lock_guard lock(mutex);
        paused = false;
    }
    say("Resumed after file request");
}

// No method takes an id out again, so the folder is refused for the rest of this object's life. A
// repeated call changes nothing.
void ContentCacheManager::markFolderRemoved(const std::string& folderId) {
    {
        std::lock_guard lock(mutex);
        removedFolderIds.insert(folderId);
    }
    say("Folder " + folderId + " marked as removed");
}

bool ContentCacheManager::isFolderRemoved(const std::string& folderId) const {
    std::lock_guard lock(mutex);
    return removedFolderIds.count(folderId) > 0;
}

// True from the claim on, so also while the slot is still being requested and activeSessionId() is
// empty.
bool ContentCacheManager::isUploading() const {
    std::lock_guard lock(mutex);
    return uploading;
}

bool ContentCacheManager::isPaused() const {
    std::lock_guard lock(mutex);
    return paused;
}

std::optional<std::string> ContentCacheManager::activeSessionId() const {
    std::lock_guard lock(mutex);
    return sessionId;
}

// Clears both fields under one lock, so no reader sees an id left over from a finished session.
// `paused` and recentUploads are kept on purpose of the callers that still read them.
void ContentCacheManager::endSession() {
    std::lock_guard lock(mutex);
    uploading = false;
    sessionId.reset();
}

void ContentCacheManager::startCacheUpload(const std::string& folderId, const std::string& folderToken,
                                           const FolderPath& rootFolder, std::stop_token cancel) {
    {
        // The test and the setting of `uploading` share one lock, so only one of two simultaneous
        // starts gets through. It is a unique_lock because the refusals must unlock before they
        // log.
        std::unique_lock lock(mutex);
        if (removedFolderIds.count(folderId)) {
            lock.unlock();
            say("Folder " + folderId + " was removed, skipping");
            return;
        }
        if (uploading) {
            lock.unlock();
            say("Already uploading for folder " + folderId + ", skipping");
            return;
        }
        // A pause left over from earlier doesn't count; only one that arrives during this session
        // stops it.
        paused = false;
        uploading = true;
    }
    std::unique_ptr<FileSyncClient> client;
    std::optional<std::string> session;
    // Acquire and plan; a failure of either ends the session here.
    auto failSession = [&](const std::exception& error) {
        say(std::string("Error: ") + error.what());
        // A "gone" reply to the acquire or the plan means the folder itself, so later starts are
        // refused without a request.
        if (const auto* sync = dynamic_cast<const FileSyncError*>(&error);
            sync && sync->errorCase == FileSyncErrorCase::gone) {
            std::lock_guard lock(mutex);
            removedFolderIds.insert(folderId);
        }
        // Set only after a successful acquire, so `client` can't be null here. When the factory or
        // the acquire failed there is no slot to give back.
        if (session) {
            try {
                client->cacheRelease(folderId, folderToken, *session);
            } catch (const std::exception&) {
                // The server lets an unreleased slot run out on its own.
            }
        }
        endSession();
    };
    // Needs `client` and `session` to be set. It swallows failures so that the endSession() after
    // it always runs.
    auto release = [&] {
        try {
            client->cacheRelease(folderId, folderToken, *session);
        } catch (const std::exception&) {
            // The server lets an unreleased slot run out on its own.
        }
    };

    CachePlanResponse plan;
    try {
        client = clientFactory();
        const auto acquired = client->cacheAcquire(folderId, folderToken, device);
        // A busy slot comes back as an ordinary reply. The retry time is only logged: nothing
        // waits here, and trying again is up to the caller.
        if (acquired.status == "busy") {
            say("Slot busy for folder " + folderId + ", retry after " +
                std::to_string(acquired.retry_after_seconds.value_or(30)) + "s");
            endSession();
            return;
        }
        if (!acquired.session_id) {
            say("No session_id in acquire response");
            endSession();
            return;
        }
        session = acquired.session_id;
        {
            // Published for activeSessionId(); the requests below use the local copy and need no
            // lock.
            std::lock_guard lock(mutex);
            sessionId = session;
        }
        say("Slot acquired for folder " + folderId + ", session=" + ula::logExcerpt(*session));
        // If this throws, `session` is already set, so failSession also releases the slot.
        plan = client->cachePlan(folderId, folderToken);
    } catch (const std::exception& error) {
        failSession(error);
        return;
    }

    if (plan.files_to_cache.empty()) {
        say("Nothing to cache for folder " + folderId + " (" + std::to_string(plan.already_cached_bytes) +
            " bytes already cached)");
        release();
        endSession();
        return;
    }

    std::vector<CachePlanFile> kept;
    {
        std::lock_guard lock(mutex);
        const auto now = cacheNow();
        // Expired entries go first, which keeps the map from growing without end. An entry exactly
        // 1800 s old survives this test but fails the "<" below, so its file is uploaded again.
        std::erase_if(recentUploads, [&](const auto& entry) {
            return platform::toSeconds(now - entry.second.uploadedAt) > cooldownInterval;
        });
        for (const auto& file : plan.files_to_cache) {
            const auto recent = recentUploads.find(file.file_id);
            // A plan entry without a hash counts as unchanged. A different hash means new content,
            // which is uploaded despite the cooldown.
            const bool cooling = recent != recentUploads.end() &&
                                 (file.sha256.empty() || file.sha256 == recent->second.sha256) &&
                                 platform::toSeconds(now - recent->second.uploadedAt) < cooldownInterval;
            if (!cooling) kept.push_back(file);
        }
    }
    const std::size_t planned = plan.files_to_cache.size();
    if (kept.size() < planned)
        say("Cooldown filtered " + std::to_string(planned - kept.size()) +
            " files (recently uploaded, server must have evicted them)");
    if (kept.empty()) {
        say("All planned files are still in cooldown, deferring upload cycle");
        release();
        endSession();
        return;
    }
    say("Plan: " + std::to_string(kept.size()) + "/" + std::to_string(planned) + " files (" +
        std::to_string(plan.total_bytes) + " bytes) for folder " + folderId);

    // The acquire and the plan have just reached the server, so the first heartbeat is counted
    // from here.
    auto lastHeartbeat = cacheNow();
    int count = 0;
    for (const auto& file : kept) {
        {
            // Both flags are copied under one lock, which is dropped before logging. Each break
            // below leads to the release after the loop.
            std::unique_lock lock(mutex);
            const bool removed = removedFolderIds.count(folderId) > 0;
            const bool isPausedNow = paused;
            lock.unlock();
            if (removed) {
                say("Folder " + folderId + " removed, stopping cache upload");
                break;
            }
            if (cancel.stop_requested()) {
                say("Cancelled, stopping cache upload");
                break;
            }
            if (isPausedNow) {
                say("Paused for file request, stopping cache upload");
                break;
            }
        }
        // Checked only between files, so a long upload delays the heartbeat: with files ending at
        // 59 s and 130 s, the first one goes out at 130 s.
        if (cacheSecondsSince(lastHeartbeat) > heartbeatInterval) {
            try {
                const auto beat = client->cacheHeartbeat(folderId, folderToken, *session);
                lastHeartbeat = cacheNow();
                if (beat.status == "interrupted") {
                    say("Interrupted by server: " + ula::logExcerpt(beat.reason.value_or("unknown")));
                    break;
                }
                if (beat.status == "expired") {
                    say("Session expired");
                    break;
                }
            } catch (const std::exception& error) {
                // Any heartbeat failure ends the loop, since the slot can no longer be counted on;
                // "gone" also bars the folder from later sessions.
                if (const auto* sync = dynamic_cast<const FileSyncError*>(&error);
                    sync && sync->errorCase == FileSyncErrorCase::gone) {
                    std::lock_guard lock(mutex);
                    removedFolderIds.insert(folderId);
                }
                say(std::string("Heartbeat failed: ") + error.what());
                break;
            }
        }
        const auto local = cacheLocalFile(rootFolder, file.relative_path);
        std::error_code ec;
        // The error_code form returns false where the other would throw. No handler surrounds this
        // loop, so an exception would skip endSession() and leave `uploading` set.
        if (!local || !std::filesystem::exists(*local, ec)) {
            say("File not found locally: " + ula::logExcerpt(file.relative_path));
            continue;
        }
        if (!file.sha256.empty()) {
            // When no hash can be computed the file is not skipped; the upload then reports what
            // is wrong with it.
            const auto hash = detail::sha256OfFile(*local);
            if (hash && *hash != file.sha256) {
                say("SHA256 changed for " + ula::logExcerpt(file.relative_path) + ", skipping (will be in next plan)");
                continue;
            }
        }
        if (uploadOne(*client, folderId, folderToken, file, *local, *session, count, kept.size(), cancel) ==
            FileStep::stop)
            break;
    }

    // Reached by every way out of the loop, also after the slot was lost or expired; a refusal of
    // this release is ignored.
    release();
    say("Done. Uploaded " + std::to_string(count) + " files for folder " + folderId);
    // Comes last, so a new start is let in only after the release was sent.
    endSession();
}

// Returns stop only for a lost slot or a deleted folder; other failures cost just this file.
// `count` rises only on success, and the loop runs at most twice because only the first 404
// continues it.
ContentCacheManager::FileStep ContentCacheManager::uploadOne(const FileSyncClient& client, const std::string& folderId,
                                                             const std::string& folderToken, const CachePlanFile& file,
                                                             const FolderPath& local, const std::string& session,
                                                             int& count, std::size_t kept, std::stop_token cancel) {
    // A cancelled wait ends early; the loop then sees the cancellation and stops.
    for (int attempt = 0;; ++attempt) {
        try {
            client.uploadCacheContent(folderId, folderToken, file.file_id, local, session);
            ++count;
            {
                std::lock_guard lock(mutex);
                // Written only once the server took the file, with the plan's hash, which the
                // cooldown compares with the next plan's.
                recentUploads[file.file_id] = RecentUpload{file.sha256, cacheNow()};
            }
            say("Cached " + std::to_string(count) + "/" + std::to_string(kept) + ": " +
                ula::logExcerpt(file.relative_path));
            ula::sleepSeconds(1.0, cancel);
            return FileStep::next;
        } catch (const FileSyncError& error) {
            // A `continue` in here repeats the upload, while a `break` only leaves the switch and
            // reaches the "Upload failed" line below it.
            switch (error.errorCase) {
            case FileSyncErrorCase::notFound:
                if (attempt == 0) {
                    say(ula::logExcerpt(file.relative_path) + " not projected yet, retrying in 1.5s");
                    ula::sleepSeconds(1.5, cancel);
                    if (!cancel.stop_requested()) continue;
                }
                break;
            case FileSyncErrorCase::rateLimited: {
                // Retry-After is bounded to an hour when it is read.
                const double wait = error.retryAfter.value_or(30.0);
                say("Rate limited, waiting " + cacheWholeSeconds(wait) + "s (Retry-After honored)");
                // The file is not tried again in this session. Cancelling cuts the wait short; a
                // pause is noticed only after it.
                ula::sleepSeconds(wait, cancel);
                return FileStep::next;
            }
            case FileSyncErrorCase::gone:
                try {
                    client.headStructure(folderId, folderToken);
                } catch (const FileSyncError& probe) {
                    // A probe error other than "gone" falls through to the same result as a
                    // successful probe: only the file counts as deleted.
                    if (probe.errorCase == FileSyncErrorCase::gone) {
                        {
                            std::lock_guard lock(mutex);
                            removedFolderIds.insert(folderId);
                        }
                        say("Folder " + folderId + " deleted on server (410), stopping cache upload");
                        return FileStep::stop;
                    }
                } catch (const std::exception&) {
                    // Any other probe failure: the folder may well exist; only this file is gone.
                }
                say(ula::logExcerpt(file.relative_path) + " deleted on server (410), skipping");
                return FileStep::next;
            case FileSyncErrorCase::serverError:
                // FileSyncClient::validate has no case of its own for 409, so it arrives as a
                // serverError carrying the status.
                if (error.statusCode == 409) {
                    say("Slot lost (409), stopping");
                    return FileStep::stop;
                }
                break;
            // Listed one by one without a default, so the compiler can warn when a new error case
            // is not handled here.
            case FileSyncErrorCase::downloadFailed:
            case FileSyncErrorCase::preconditionFailed:
            case FileSyncErrorCase::invalidResponse:
            case FileSyncErrorCase::unauthorized:
            case FileSyncErrorCase::forbidden:
            case FileSyncErrorCase::fileTooLarge:
            case FileSyncErrorCase::validationError:
                break;
            }
            say("Upload failed for " + ula::logExcerpt(file.relative_path) + ": " + error.what());
            return FileStep::next;
        } catch (const std::exception& error) {
            // Errors of other types end here, such as the filesystem_error for a file that can't
            // be read or changed size during the copy.
            say("Upload failed for " + ula::logExcerpt(file.relative_path) + ": " + error.what());
            return FileStep::next;
        }
    }
}

} // namespace trovix::mobile
