// FileSyncPoller: the folder event stream. Its bytes are read into blocks
// and keepalives by SyncEventStreamReader (internal/SyncEventStream.hpp); a
// block is dispatched as its event, a keepalive carries the server's newest
// change id: a sync chain when ours is older, stored as the last event id
// either way. A line longer than maxEventLineBytes ends the connection.
#include "Trovix/mobile/FileSyncPoller.hpp"

#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"
#include "Trovix/mobile/internal/SyncEventStream.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"

#include <cstdio>

namespace trovix::mobile {
namespace {

// Both limits are set on each request below: the idle one is the shorter, 310 against 600 seconds.
// A connection that ends at either limit is reopened by the loop in runEventStream.
constexpr double eventStreamIdleSeconds = 310;
constexpr double eventStreamOverallSeconds = 600;
// Ceiling for the doubling at the end of the loop: attempts that never connect wait 1, 2, 4, 8,
// 16, then 30 seconds, since 32 is cut to 30, and stay there.
constexpr double eventStreamMaxRetrySeconds = 30;
constexpr double eventActionDelaySeconds = 2;

/// 1.0, 2.0, 30.0: at least one fractional digit.
std::string retrySecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

} // namespace

// Holds the calling thread until a stop is requested, making one connection per turn of the loop.
// An id that isn't a server folder's returns at once. Only resumeId and retryDelay live on from
// one connection to the next.
void FileSyncPoller::runEventStream(const Item& item, std::stop_token stop) {
    const std::string& folderId = item.clientIdentifier;
    if (!isServerFolderId(folderId)) return;
    std::optional<std::string> resumeId;
    {
        std::lock_guard lock(mutex);
        // An id below 1 is not sent, so the first request then goes out without Last-Event-ID.
        if (auto it = serverIDs.find(folderId); it != serverIDs.end() && it->second >= 1)
            resumeId = std::to_string(it->second);
    }
    if (stop.stop_requested()) return;
    double retryDelay = 1.0;

    for (;;) {
        double wait = retryDelay;
        // Set by the receive callback and read after send returns or throws: established tells a
        // refused request from a stream that broke later, overlong tells a reader's refusal from
        // an ordinary end.
        bool established = false;
        bool overlong = false;
        // A new reader for each connection, so half a line left by a broken one is never joined to
        // the first bytes of the next.
        detail::SyncEventStreamReader reader(maxEventLineBytes);
        // Called from reader.feed, on the way through send. An event without an id leaves resumeId
        // as it was.
        auto handleSignal = [&](const detail::SyncStreamSignal& signal) {
            if (signal.kind == detail::SyncStreamSignal::Kind::event) {
                dispatchEvent(item, signal.name, signal.id);
                if (signal.id) resumeId = signal.id;
                return;
            }
            // Relies on the reader giving each keepalive signal an id, perhaps an empty one; only
            // events are checked for a missing one.
            const std::string& value = *signal.id;
            std::optional<std::int64_t> local;
            {
                std::lock_guard lock(mutex);
                if (auto it = serverIDs.find(folderId); it != serverIDs.end()) local = it->second;
            }
            const auto server = detail::parseSyncInt64(value);
            // With local 41 and server 45 a sync chain is requested; with 45 on both sides, a
            // value that doesn't parse, or no entry yet for the folder, it is not.
            if (local && server && *local < *server) {
                wakeFolderWaits(folderId);
                requestSyncChain(item, [&] {
                    say("SSE keepalive gap detected: server=" + std::to_string(*server) +
                        " local=" + std::to_string(*local) + ", triggering poll");
                });
            }
            if (!value.empty()) {
                {
                    std::lock_guard lock(mutex);
                    lastEventIDs[folderId] = value;
                }
                markPersistDirty();
                resumeId = value;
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
            // A healthy stream may carry almost nothing between events, so slowness must not count
            // as failure; the idle limit covers silence.
            request.minimumBytesPerSecond = 0;
            request.stop = stop;
            // The status is checked on the first chunk only. Returning false ends the transfer,
            // and for a status outside 200 to 299 it leaves established false, so the check after
            // send raises the error.
            request.receiveBody = [&](const platform::http::Response& head, std::string_view chunk) {
                if (!established) {
                    if (head.status < 200 || head.status > 299) return false;
                    established = true;
                    say("SSE connected for folder " + folderId + ", iterating raw bytes...");
                }
                const auto outcome = reader.feed(chunk, handleSignal, stop);
                if (outcome == detail::SyncEventStreamReader::Outcome::overlong) overlong = true;
                return outcome == detail::SyncEventStreamReader::Outcome::more;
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
            // A connection that had worked starts the delays over: after waits of 1, 2 and 4, a
            // stream that connects and then breaks waits 1 again, and the next failure 2.
            if (established) wait = 1.0;
            say("SSE error for folder " + folderId + ": " + error.what() + ", retrying in " + retrySecondsText(wait) +
                "s");
        }
        if (stop.stop_requested()) return;
        ula::sleepSeconds(wait, stop);
        // The sleep takes the stop token too, so it may end early because of a stop; without this
        // check another connection would be opened.
        if (stop.stop_requested()) return;
        retryDelay = std::min(2 * wait, eventStreamMaxRetrySeconds);
    }
}

void FileSyncPoller::dispatchEvent(const Item& item, const std::string& kind, const std::optional<std::string>& id) {
    const std::string& folderId = item.clientIdentifier;
    // The server talks again: a rate limit's wait on the folder ends here.
    wakeFolderWaits(folderId);
    // The id is stored whatever the kind, and before the event's work has run, so the resume point
    // doesn't wait for a pass to succeed.
    if (id) {
        {
            std::lock_guard lock(mutex);
            lastEventIDs[folderId] = *id;
        }
        markPersistDirty();
    }
    // Each kind's pass runs on a thread of its own, so the stream goes on
    // reading; a burst folds into one pass per folder and kind (and one more
    // after it), which outlives the stream and is stopped only by the
    // poller's destructor.
    const auto announce = [&] {
        say("SSE event received for folder " + folderId + ", eventType=" + kind +
            ", eventID=" + ula::logExcerpt(id.value_or("nil")));
    };
    const auto after = [](double seconds, std::function<void(std::stop_token)> work) {
        // The work and delay are held by value because the pass runs after dispatchEvent has
        // returned. A stop during the delay ends it before begin, so nothing is started.
        return [seconds, work = std::move(work)](std::stop_token stop, const std::function<void()>& begin) {
            if (seconds > 0) ula::sleepSeconds(seconds, stop);
            if (stop.stop_requested()) return;
            begin();
            work(stop);
        };
    };
    if (kind == "change") {
        count("sync.sse.change");
        requestSyncChain(item, announce);
    } else if (kind == "file_request") {
        startFolded(item, PassKind::fileRequests,
                    after(eventActionDelaySeconds, [this, item](std::stop_token) { processFileRequests(item); }),
                    announce);
    } else if (kind == "file_available" || kind == "file_not_available") {
        // Both kinds share one pass kind, so a burst that mixes them still folds into one poll.
        startFolded(item, PassKind::poll, after(0, [this, item](std::stop_token stop) { pollFolder(item, stop); }),
                    announce);
    } else if (kind == "structure_changed") {
        startFolded(item, PassKind::cacheUpload,
                    after(eventActionDelaySeconds,
                          [this, item](std::stop_token stop) {
                              contentCacheManager().startCacheUpload(item.clientIdentifier, item.encryptionKey,
                                                                     item.rootFolder, stop);
                          }),
                    announce);
    } else if (kind == "cache_interrupt") {
        startFolded(
            item, PassKind::interruptedRequests,
            [this, item](std::stop_token stop, const std::function<void()>& begin) {
                // The pause has to come before the delay, which is why this pass doesn't use the
                // after helper. A stop during the delay skips the requests but still reaches the
                // resume below.
                contentCacheManager().pause();
                ula::sleepSeconds(eventActionDelaySeconds, stop);
                if (!stop.stop_requested()) {
                    begin();
                    processFileRequests(item);
                }
                contentCacheManager().resume();
            },
            announce);
    } else if (kind == "device_changed") {
        startFolded(item, PassKind::deviceChanged, after(0, [this](std::stop_token) { refresh({.sharing = true}); }),
                    announce);
    } else {
        // Kinds that no branch above names also end here: they are logged, and their id has
        // already been stored.
        announce(); // a keepalive event: nothing to do
    }
}

} // namespace trovix::mobile
