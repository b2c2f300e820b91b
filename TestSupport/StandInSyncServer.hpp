#pragma once
// A stand-in for the sync server on 127.0.0.1, serving several connections at
// once (a held-open event stream never blocks other requests).
//
// What it answers, first match wins:
//   1. a scripted answer for "METHOD target" (target = path and query as
//      sent): script() queues answers used once each, in order; answer()
//      sets one used every time after the queue is empty;
//   2. GET /sync/folders/<f>/events: an event stream held open; the test
//      pushes events, comments and ids with pushEvent()/pushRaw();
//   3. the cache session flow: POST …/cache/acquire grants "session-1"
//      ({"status":"granted","session_id":…}), …/cache/plan answers the plan
//      set with setCachePlan() (empty by default), …/cache/heartbeat
//      {"status":"active"}, …/cache/release {"status":"released"};
//      PUT …/files/<id>/content with the granted X-Cache-Session (or without
//      "upload_reason=cache") stores the part and answers a
//      ContentUploadResponse; a cache upload with another session gets 409;
//   4. POST /sync/pair/confirm {"status":"paired"};
//   5. GET /downloads/<n> from addDownload() and addStallingDownload(),
//      redirects from addRedirect();
//   6. anything else: 404.
// A request held with hold() waits, unanswered, until release(): a test can
// keep one transfer in flight while it starts another.
// Every request is logged with its headers, its body gunzipped when sent with
// Content-Encoding gzip, and its multipart parts split out.

#include "TestSupport/StandInHttpServer.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct StandInMultipartPart {
    std::string disposition; ///< the Content-Disposition line's value
    std::string contentType;
    std::string bytes;
};

struct StandInSyncRequest : StandInRequest {
    std::string path;        ///< target without the query
    std::string decodedBody; ///< body, gunzipped when it was gzip-encoded
    std::vector<StandInMultipartPart> parts;
    std::uint64_t bodyBytes = 0; ///< as received, also when the body was not kept
};

/// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256Hex(const std::string& bytes);

/// `data` gunzipped (one or more gzip members); throws std::runtime_error when it isn't gzip.
std::string gunzip(const std::string& data);

class StandInSyncServer {
public:
    /// Listens on `port` of 127.0.0.1 (0: any free port).
    explicit StandInSyncServer(std::uint16_t port = 0);
    ~StandInSyncServer();
    StandInSyncServer(const StandInSyncServer&) = delete;
    StandInSyncServer& operator=(const StandInSyncServer&) = delete;

    /// "http://127.0.0.1:<port>/"
    std::string baseUrl() const;
    std::uint16_t port() const;

    void script(const std::string& method, const std::string& target, std::vector<StandInResponse> answers);
    void answer(const std::string& method, const std::string& target, StandInResponse response);
    void setCachePlan(nlohmann::json plan);
    /// Requests for "METHOD target" wait until release() (or the server's end).
    void hold(const std::string& method, const std::string& target);
    void release(const std::string& method, const std::string& target);
    /// Bodies larger than this are read and counted but not kept (nor split
    /// or stored as uploads), so a benchmark can send gigabytes.
    void keepBodiesUpTo(std::uint64_t bytes);

    /// A download address ("http://127.0.0.1:<port>/downloads/<n>") serving `bytes`.
    std::string addDownload(std::string bytes);
    /// A download address serving `bytes` that sends the head (with the whole
    /// length) and the first `sentBeforeStall` bytes, then stalls until the
    /// server ends: a transfer cut off part-way.
    std::string addStallingDownload(std::string bytes, std::size_t sentBeforeStall);
    /// How many stalling downloads have sent their first bytes and stalled.
    std::size_t stalledDownloads() const;
    /// Makes GET `path` answer `status` with Location `location`.
    void addRedirect(const std::string& path, const std::string& location, int status = 302);

    /// Sends "id: <id>\nevent: <event>\ndata: <data>\n\n" (no id line when empty)
    /// on folder `folderId`'s open event streams; with none open, the text
    /// waits for the next stream of the folder.
    void pushEvent(const std::string& folderId, const std::string& event, const std::string& data,
                   const std::string& id = "");
    /// Sends `text` as it stands (comments, partial lines).
    void pushRaw(const std::string& folderId, const std::string& text);
    /// Ends every open event stream.
    void closeEventStreams();

    std::vector<StandInSyncRequest> requests() const;
    /// "METHOD target" of every request, oldest first.
    std::vector<std::string> requestLines() const;
    /// The contents stored by uploads, by file id.
    std::map<std::int64_t, std::string> uploadedContents() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace testsupport
