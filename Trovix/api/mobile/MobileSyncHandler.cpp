/*
 * Answers the mobile routes from the list of shared folders. Each method takes one snapshot and
 * works on that, so the counts and entries of an answer agree even when sharing changes meanwhile.
 * The status and device routes only read; a sync request hands root folders back to the shared
 * folders object. Pairing runs in a fixed order: decode the body, choose a folder, confirm with
 * the sync server, wait, then restart the poller. An early return at any of the first three steps
 * leaves the poller alone.
 */
#include "Trovix/api/mobile/MobileSyncHandler.hpp"

#include "OrvEndpoints/OrvEndpoints.hpp"
#include "Platform/Clock.hpp"
#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/routes/RouteBodies.hpp"
#include "Trovix/mobile/FileSyncClient.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;
using mobile::SharedFolderSnapshot;

/// The reply to a client that polls the mobile status.
constexpr int mobilePollingIntervalSeconds = 30;
/// The pause between a confirmed pairing and the poller's restart, so the
/// server has the pairing in place when the poller asks.
constexpr double pairingSettleSeconds = 1.5;

const char* const noSharedFolderMessage =
    "No shared folders configured. Enable sharing for a folder first in Settings → Sharing.";

// A path that ends in a slash has an empty filename: for "/data/Scans/" the parent path is
// "/data/Scans", which gives "Scans".
std::string mobileFolderName(const std::filesystem::path& root) {
    const auto name = root.filename();
    return name.empty() ? root.parent_path().filename().string() : name.string();
}

std::optional<std::string> mobileSyncDate(double secondsSince1970) {
    // Written as !(x > 0) so that NaN is refused along with zero and negative times. Values over
    // the upper bound, infinity included, give no date either.
    if (!(secondsSince1970 > 0) || secondsSince1970 > 253402300799.0) return std::nullopt;
    const auto date = platform::wallTimeFromSeconds(secondsSince1970);
    return date ? std::optional(formatApiDate(*date)) : std::nullopt;
}

/// The entry whose root path equals `path` (composed forms equal, case counts).
std::optional<SharedFolderSnapshot> sharedFolderAtPath(const std::vector<SharedFolderSnapshot>& folders,
                                                       const std::string& path) {
    // Both sides are composed before comparing, so an "é" stored as one character equals an "e"
    // followed by a combining accent.
    const std::string wanted = ula::composedIfUtf8(path);
    for (const auto& folder : folders)
        if (ula::composedIfUtf8(folder.rootFolder.string()) == wanted) return folder;
    return std::nullopt;
}

// Blocks the calling thread until the scheduler fires. It must not be called on a thread the
// scheduler needs to run the callback, or the wait would never end.
void waitOnMobileScheduler(platform::Scheduler& scheduler, double seconds) {
    struct Flag {
        std::mutex mutex;
        std::condition_variable done;
        bool fired = false;
    };
    // The callback holds its own reference, so the mutex and the condition variable still exist
    // while it notifies and unlocks, even if the waiter has already returned.
    auto flag = std::make_shared<Flag>();
    scheduler.after(platform::seconds(seconds), [flag] {
        std::lock_guard lock(flag->mutex);
        flag->fired = true;
        flag->done.notify_all();
    });
    std::unique_lock lock(flag->mutex);
    // The predicate covers a callback that fired before the wait began, and spurious wake-ups.
    flag->done.wait(lock, [&] { return flag->fired; });
}

} // namespace

// With three shared folders of which two have server identifiers, the answer is 3 connected, 2
// http and polling active. The active flag is derived from that count; the poller itself is not
// asked.
ApiResponse MobileSyncHandler::status() const {
    const auto shared = folders->snapshot();
    const auto http = std::count_if(shared.begin(), shared.end(), [](const SharedFolderSnapshot& folder) {
        return mobile::isServerFolderId(folder.clientIdentifier);
    });
    Json body;
    body["connected_folders"] = shared.size();
    body["http_folders"] = http;
    body["polling_active"] = http > 0;
    body["polling_interval_seconds"] = mobilePollingIntervalSeconds;
    return ApiResponse::json(200, body);
}

ApiResponse MobileSyncHandler::devices() const {
    const auto shared = folders->snapshot();
    Json items = Json::array();
    for (const auto& folder : shared) {
        Json item;
        item["folder_path"] = folder.rootFolder.string();
        item["folder_name"] = mobileFolderName(folder.rootFolder);
        item["client_identifier"] = folder.clientIdentifier;
        item["backend"] = mobile::isServerFolderId(folder.clientIdentifier) ? "http" : "nio";
        // A time that gives no date leaves its key out, rather than writing null.
        if (auto date = mobileSyncDate(folder.lastUploadDatabaseTimestamp)) item["last_database_sync"] = *date;
        if (auto date = mobileSyncDate(folder.lastMobileFileRequestSyncTimestamp))
            item["last_file_request_sync"] = *date;
        if (auto date = mobileSyncDate(folder.lastHistoryItemSyncTimestamp)) item["last_history_sync"] = *date;
        items.push_back(std::move(item));
    }
    Json body;
    // The size is read before the next line moves the array away.
    body["connected_folders"] = items.size();
    body["folders"] = std::move(items);
    return ApiResponse::json(200, body);
}

ApiResponse MobileSyncHandler::triggerSync(const ApiRequest& request) const {
    const auto folderPath = decodeMobileSyncFolder(request.body);
    const auto shared = folders->snapshot();
    // A named path must match a shared folder; otherwise the answer is 404 and nothing is
    // scheduled.
    if (folderPath) {
        const auto folder = sharedFolderAtPath(shared, *folderPath);
        if (!folder) return ApiResponse::error(404, "not_found", "Folder not connected: " + *folderPath);
        folders->scheduleSync(folder->rootFolder);
        Json body;
        body["synced_folders"] = 1;
        body["message"] = "Sync triggered for " + mobileFolderName(folder->rootFolder);
        return ApiResponse::json(200, body);
    }
    for (const auto& folder : shared) folders->scheduleSync(folder.rootFolder);
    Json body;
    // Counts the folders a sync was asked for, not finished syncs; with nothing shared it is 0,
    // still with status 200.
    body["synced_folders"] = shared.size();
    body["message"] = "Sync triggered for all folders";
    return ApiResponse::json(200, body);
}

ApiResponse MobileSyncHandler::confirmPairing(const ApiRequest& request) const {
    auto decoded = decodePairingBody(request.body);
    if (auto* refusal = std::get_if<ApiResponse>(&decoded)) return std::move(*refusal);
    // These names refer into `decoded`, which must stay alive and unchanged until the answer is
    // built.
    const auto& [code, folderPath] = std::get<PairingBody>(decoded);

    const auto shared = folders->snapshot();
    std::optional<SharedFolderSnapshot> folder;
    // A given path that matches nothing does not fall back to the first folder; the first is taken
    // only when no path was sent.
    if (folderPath)
        folder = sharedFolderAtPath(shared, *folderPath);
    else if (!shared.empty())
        folder = shared.front();
    if (!folder) return ApiResponse::error(404, "not_found", noSharedFolderMessage);

    // The client is built inside the try, so a failure to set it up is answered with 400 like a
    // refused pairing.
    try {
        const mobile::FileSyncClient client(orv::OrvEndpoints::syncServerBaseUrl(*settings), *settings);
        client.confirmPairing(code, folder->clientIdentifier, folder->encryptionKey);
    } catch (const mobile::FileSyncError& error) {
        if (error.errorCase == mobile::FileSyncErrorCase::notFound)
            return ApiResponse::error(400, "bad_request", "Pairing code expired or invalid");
        return ApiResponse::error(400, "bad_request", std::string("Pairing failed: ") + error.what());
    } catch (const std::exception& error) {
        return ApiResponse::error(400, "bad_request", std::string("Pairing failed: ") + error.what());
    }
    // The handler's thread is held for this pause, and the client gets its answer only after it.
    waitOnMobileScheduler(*scheduler, pairingSettleSeconds);
    folders->restartHTTPPolling();
    Json body;
    body["status"] = "confirmed";
    body["folder_path"] = folder->rootFolder.string();
    body["folder_name"] = mobileFolderName(folder->rootFolder);
    body["message"] = "Pairing confirmed for code " + code;
    return ApiResponse::json(200, body);
}

} // namespace trovix::api
