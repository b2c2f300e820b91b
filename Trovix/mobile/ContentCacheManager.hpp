#pragma once
// ContentCacheManager — keeps the contents of a shared folder's files in the
// sync server's content cache, so that the paired phone can open them.
//
// A session, for one folder at a time in the whole application:
//   acquire the folder's slot → fetch the plan → leave out files uploaded less
//   than 1800 s ago with the same hash → for each remaining file: stop when
//   the folder was removed, the caller cancelled or a file request paused the
//   cache; heartbeat when more than 60 s passed; skip a file missing locally or
//   whose SHA-256 differs from the plan's; upload it → release the slot.
// Upload outcomes: success (1 s pause after it), 404 (retried once after
// 1.5 s), 429 (waits its Retry-After, 30 s without one; next file), 410 (the
// structure probe tells a deleted file from a deleted folder), 409 (the slot
// is lost: stop), anything else (logged; next file).
//
// Every step logs one "[ContentCache] …" line through the log sink. Nothing is
// persisted; startCacheUpload never throws.
//
// Threading: an actor. Public methods lock `mutex` only to read or change the
// fields; requests, file reads and waits run without it, so pause(),
// resume(), markFolderRemoved() and a refused second start answer at once
// while a session runs. Times and waits use the shared scheduler's clock.

#include "Platform/Clock.hpp"
#include "Trovix/mobile/FileSyncClient.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace trovix::mobile {

class ContentCacheManager {
public:
    using ClientFactory = std::function<std::unique_ptr<FileSyncClient>()>;
    using LogSink = std::function<void(const std::string&)>;

    /// How long a recent upload keeps its file out of later plans.
    static constexpr double cooldownInterval = 1800;
    /// Heartbeats go out between files once this much time has passed.
    static constexpr double heartbeatInterval = 60;

    /// `log` defaults to the application log (ula::logMessage). The device
    /// id is this computer's host name, read once here.
    explicit ContentCacheManager(ClientFactory clientFactory, LogSink log = {});

    /// Runs one session for the folder and returns when it ended or was
    /// refused. `cancel` stops it between files (the release is still sent).
    void startCacheUpload(const std::string& folderId, const std::string& folderToken,
                          const std::filesystem::path& rootFolder, std::stop_token cancel = {});
    void pause();
    void resume();
    void markFolderRemoved(const std::string& folderId);
    bool isFolderRemoved(const std::string& folderId) const;

    bool isUploading() const;
    bool isPaused() const;
    std::optional<std::string> activeSessionId() const;
    const std::string& deviceId() const { return device; }

private:
    struct RecentUpload {
        std::string sha256;
        platform::Instant uploadedAt;
    };
    enum class FileStep { next, stop };

    FileStep uploadOne(const FileSyncClient& client, const std::string& folderId, const std::string& folderToken,
                       const CachePlanFile& file, const std::filesystem::path& local, const std::string& sessionId,
                       int& count, std::size_t kept, std::stop_token cancel);
    void endSession();
    void say(const std::string& line) const;

    const ClientFactory clientFactory;
    const LogSink log;
    const std::string device;

    mutable std::mutex mutex;
    bool paused = false;                                // guarded by mutex
    bool uploading = false;                             // guarded by mutex
    std::optional<std::string> sessionId;               // guarded by mutex
    std::map<std::int64_t, RecentUpload> recentUploads; // guarded by mutex
    std::set<std::string> removedFolderIds;             // guarded by mutex
};

} // namespace trovix::mobile
