// FileSyncPoller: the folder event stream.
//
// The body is read byte by byte into lines: each byte is one character
// (U+0000–U+00FF, kept as UTF-8), CR is dropped anywhere, LF ends a line.
// Lines, prefix tests in this order:
//   ""                  ends a block: dispatches it unless a comment came last
//   "id:<v>"            pending event id (trimmed)
//   "event:<v>"         pending event name (trimmed); unknown names are "change"
//   "data:…", other     ignored
//   ": keepalive <n>"   the server's newest change id: a sync chain when ours is
//                       older; stored as the last event id either way
//   ":…"                comment
// A line longer than maxEventLineBytes ends the connection.
#include "Trovix/mobile/FileSyncPoller.hpp"

#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Utf8.hpp"

#include <array>
#include <cstdio>

namespace trovix::mobile {
namespace {

constexpr double eventStreamIdleSeconds = 310;
constexpr double eventStreamOverallSeconds = 600;
constexpr double eventStreamMaxRetrySeconds = 30;
constexpr double eventActionDelaySeconds = 2;

constexpr std::array<const char*, 8> eventKindNames{"change",            "file_request",    "file_available",
                                                    "file_not_available", "structure_changed", "cache_interrupt",
                                                    "device_changed",    "keepalive"};

std::string eventKindName(const std::optional<std::string>& name) {
    if (name)
        for (const char* kind : eventKindNames)
            if (*name == kind) return kind;
    return "change";
}

/// 1.0, 2.0, 30.0: at least one fractional digit.
std::string retrySecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

/// One connection's reading state: the line being read and the pending block.
struct EventStreamReader {
    std::string line;
    std::size_t lineBytes = 0;
    std::optional<std::string> pendingName;
    std::optional<std::string> pendingId;
    bool comment = false;
};

} // namespace

void FileSyncPoller::runEventStream(const Item& item, std::stop_token stop) {
    const std::string& folderId = item.clientIdentifier;
    if (!isServerFolderId(folderId)) return;
    std::optional<std::string> resumeId;
    {
        std::lock_guard lock(mutex);
        if (auto it = serverIDs.find(folderId); it != serverIDs.end() && it->second >= 1)
            resumeId = std::to_string(it->second);
    }
    if (stop.stop_requested()) return;
    double retryDelay = 1.0;

    for (;;) {
        double wait = retryDelay;
        bool established = false;
        bool overlong = false;
        EventStreamReader reader;
        auto handleLine = [&](const std::string& line) {
            if (line.empty()) {
                if (reader.comment) {
                    reader.comment = false;
                    return;
                }
                dispatchEvent(item, eventKindName(reader.pendingName), reader.pendingId);
                if (reader.pendingId) resumeId = reader.pendingId;
                reader.pendingName.reset();
                reader.pendingId.reset();
                return;
            }
            if (line.rfind("id:", 0) == 0) {
                reader.pendingId = detail::trimmedSyncText(std::string_view(line).substr(3));
                reader.comment = false;
            } else if (line.rfind("event:", 0) == 0) {
                reader.pendingName = detail::trimmedSyncText(std::string_view(line).substr(6));
                reader.comment = false;
            } else if (line.front() != ':') {
                reader.comment = false;
            } else if (line.rfind(": keepalive ", 0) == 0) {
                const std::string value = detail::trimmedSyncText(std::string_view(line).substr(12));
                std::optional<std::int64_t> local;
                {
                    std::lock_guard lock(mutex);
                    if (auto it = serverIDs.find(folderId); it != serverIDs.end()) local = it->second;
                }
                const auto server = detail::parseSyncInt64(value);
                if (local && server && *local < *server) {
                    say("SSE keepalive gap detected: server=" + std::to_string(*server) +
                        " local=" + std::to_string(*local) + ", triggering poll");
                    wakeFolderWaits(folderId);
                    spawn([this, item](std::stop_token stop) { runSyncChain(item, stop); });
                }
                if (!value.empty()) {
                    {
                        std::lock_guard lock(mutex);
                        lastEventIDs[folderId] = value;
                    }
                    markPersistDirty();
                    resumeId = value;
                }
                reader.comment = true;
            } else {
                reader.comment = true;
            }
        };

        try {
            auto client = clientFactory();
            auto request = client->folderRequest(folderId, item.encryptionKey, "/events", "GET");
            request.headers.emplace_back("Accept", "text/event-stream");
            request.headers.emplace_back("Cache-Control", "no-cache");
            if (resumeId) request.headers.emplace_back("Last-Event-ID", *resumeId);
            request.timeoutSeconds = eventStreamOverallSeconds;
            request.idleTimeoutSeconds = eventStreamIdleSeconds;
            request.minimumBytesPerSecond = 0;
            request.stop = stop;
            request.receiveBody = [&](const platform::http::Response& head, std::string_view chunk) {
                if (!established) {
                    if (head.status < 200 || head.status > 299) return false;
                    established = true;
                    say("SSE connected for folder " + folderId + ", iterating raw bytes...");
                }
                for (const char byte : chunk) {
                    if (stop.stop_requested()) return false;
                    if (byte == '\r') continue;
                    if (byte == '\n') {
                        handleLine(std::exchange(reader.line, {}));
                        reader.lineBytes = 0;
                        continue;
                    }
                    if (++reader.lineBytes > maxEventLineBytes) {
                        overlong = true;
                        return false;
                    }
                    ula::appendUtf8(reader.line, static_cast<unsigned char>(byte));
                }
                return true;
            };
            const auto response = client->send(request);
            if (!established) throw FileSyncError::serverError(static_cast<int>(response.status));
            if (overlong) {
                if (stop.stop_requested()) return;
                say("SSE error for folder " + folderId + ": a line is longer than " +
                    std::to_string(maxEventLineBytes) + " bytes, retrying in " + retrySecondsText(1.0) + "s");
            } else {
                say("SSE stream ended for folder " + folderId + " (iteration finished), reconnecting...");
            }
            wait = 1.0;
        } catch (const std::exception& error) {
            if (stop.stop_requested()) return;
            if (established) wait = 1.0;
            say("SSE error for folder " + folderId + ": " + error.what() + ", retrying in " + retrySecondsText(wait) +
                "s");
        }
        if (stop.stop_requested()) return;
        ula::sleepSeconds(wait, stop);
        if (stop.stop_requested()) return;
        retryDelay = std::min(2 * wait, eventStreamMaxRetrySeconds);
    }
}

void FileSyncPoller::dispatchEvent(const Item& item, const std::string& kind, const std::optional<std::string>& id) {
    const std::string& folderId = item.clientIdentifier;
    say("SSE event received for folder " + folderId + ", eventType=" + kind + ", eventID=" + id.value_or("nil"));
    // The server talks again: a rate limit's wait on the folder ends here.
    wakeFolderWaits(folderId);
    if (id) {
        {
            std::lock_guard lock(mutex);
            lastEventIDs[folderId] = *id;
        }
        markPersistDirty();
    }
    // Actions run on threads of their own, so the stream goes on reading; they
    // outlive the stream and are stopped only by the poller's destructor.
    if (kind == "change") {
        count("sync.sse.change");
        spawn([this, item](std::stop_token stop) { runSyncChain(item, stop); });
    } else if (kind == "file_request") {
        spawn([this, item](std::stop_token stop) {
            ula::sleepSeconds(eventActionDelaySeconds, stop);
            if (!stop.stop_requested()) processFileRequests(item);
        });
    } else if (kind == "file_available" || kind == "file_not_available") {
        spawn([this, item](std::stop_token stop) { pollFolder(item, stop); });
    } else if (kind == "structure_changed") {
        spawn([this, item](std::stop_token stop) {
            ula::sleepSeconds(eventActionDelaySeconds, stop);
            if (!stop.stop_requested()) contentCacheManager().startCacheUpload(item.clientIdentifier, item.encryptionKey, item.rootFolder, stop);
        });
    } else if (kind == "cache_interrupt") {
        spawn([this, item](std::stop_token stop) {
            contentCacheManager().pause();
            ula::sleepSeconds(eventActionDelaySeconds, stop);
            if (!stop.stop_requested()) processFileRequests(item);
            contentCacheManager().resume();
        });
    } else if (kind == "device_changed") {
        refresh({.sharing = true});
    }
}

} // namespace trovix::mobile
