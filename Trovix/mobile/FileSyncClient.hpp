#pragma once
// FileSyncClient — the one HTTP client of the sync server that pairs this
// computer with the companion phone app. Every request to the sync server is
// an operation here, or is built with makeRequest() and judged with validate().
//
// Endpoints (paths below the base URL; X-Folder-Token carries the folder token
// on every one except folder creation and pairing confirmation):
//   createFolder         POST   /sync/folders                        JSON {name, owner_id?, source_device_name?}
//   deleteFolder         DELETE /sync/folders/<f>
//   listFiles            GET    /sync/folders/<f>/files[?source=<s>]
//   downloadURL          GET    /sync/folders/<f>/files/<id>/url
//   listDevices          GET    /sync/folders/<f>/devices
//   removeDevice         DELETE /sync/folders/<f>/devices/<id>
//   confirmPairing       POST   /sync/pair/confirm                   PairConfirmRequest (token in the body)
//   uploadFileContent    PUT    /sync/folders/<f>/files/<id>/content multipart streamed from a temporary file
//   pendingFileRequests  GET    /sync/folders/<f>/file-requests?status=pending
//   updateFileRequest    PUT    /sync/folders/<f>/file-requests/<id> UpdateFileRequestRequest
//   putStructure         PUT    /sync/folders/<f>/structure          {files:[…]}, gzipped from 4096 bytes
//   getStructure         GET    /sync/folders/<f>/structure
//   headStructure        HEAD   /sync/folders/<f>/structure          → the ETag without quotes
//   cacheAcquire         POST   /sync/folders/<f>/cache/acquire      {device_id}
//   cachePlan            POST   /sync/folders/<f>/cache/plan         no body, no Content-Type
//   cacheHeartbeat       POST   /sync/folders/<f>/cache/heartbeat    {session_id}
//   cacheRelease         POST   /sync/folders/<f>/cache/release      {session_id}
//   uploadCacheContent   PUT    /sync/folders/<f>/files/<id>/content?upload_reason=cache
//                               multipart streamed from a temporary file; X-Cache-Session
//   downloadFile         GET    the download address itself, no header at all
//
// Multipart layout (one part, field "file"; CRLF line ends):
//   "--" boundary CRLF
//   Content-Disposition: form-data; name="file"; filename="<name>" CRLF
//   "Content-Type: " mimeTypeForPathExtension(ext) CRLF CRLF
//   <the file's bytes> CRLF "--" boundary "--" CRLF
// The boundary is a new UUID per upload. In the file name `"`, CR and LF are
// written %22, %0D and %0A, so a name can't break out of the quotes or the line.
//
// Safety rules:
//   (1) Requests under the base URL go only to https, or to http on a loopback
//       address; download addresses and every redirect hop (at most 5) follow
//       the same rule, with TLS verification on. Anything else is refused
//       (FileSyncRefused) before a byte is sent or read.
//   (2) Folder ids must be decimal 64-bit integers, the listing's source a plain
//       word, and header values (token, session id, hash) free of control
//       characters; file, device and request ids are integers. So nothing the
//       server or a caller hands in can change a request's path or headers.
//   (3) downloadFile writes into an unnamed file in the destination's folder
//       and renames it over the destination once complete: a failed download
//       loses nothing, and a crash leaves nothing behind.
//   (4) An upload's multipart body goes through an unnamed temporary file, so
//       a large file never sits in memory; an upload whose file can't be
//       opened, or whose size differs from what was copied, fails before
//       anything is sent. A file request's answer never follows a link.
//   (5) Tokens and pairing codes are never logged or put in an error text.
//
// Threading: no mutable state; any number of operations may run at once on
// any threads. Each call blocks until its transfer ends.

#include "Platform/Clock.hpp"
#include "Platform/Http/HttpClient.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/mobile/FileSyncError.hpp"
#include "Trovix/mobile/SyncServerRecords.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mobile {

/// True when `clientIdentifier` names a folder on the sync server: a signed
/// 64-bit decimal integer with an optional "+" or "-" and nothing else.
bool isServerFolderId(std::string_view clientIdentifier);

/// "application/pdf", "image/jpeg", "image/png", "image/heic", "image/tiff"
/// for their extensions (letter case ignored); "application/octet-stream" else.
std::string mimeTypeForPathExtension(std::string_view extension);

/// One gzip member (RFC 1952) holding `data` as one raw deflate stream; nothing
/// when the encoder can't produce it in one pass into len + len/100 + 64 bytes.
std::optional<std::string> gzipCompress(std::string_view data);

class FileSyncClient {
public:
    /// Largest response body read into memory (JSON answers).
    static constexpr std::uint64_t maxJsonBodyBytes = 64ull << 20;
    /// Cap of a download whose size the server did not announce.
    static constexpr std::uint64_t maxUnannouncedDownloadBytes = 4ull << 30;
    /// Redirect hops a download follows.
    static constexpr int maxRedirects = 5;

    /// A client of the configured sync server (OrvEndpoints::syncServerBaseUrl).
    FileSyncClient();
    /// A client of `baseURL`; text that is no http(s) URL gives the configured one.
    explicit FileSyncClient(const std::string& baseURL,
                            const platform::SettingsStore& settings = platform::SettingsStore::standard());
    virtual ~FileSyncClient() = default;

    const std::string& baseURL() const { return base; }

    /// The request for `path` (beginning with "/") under the base URL: the base
    /// with its "/"s stripped from both ends, then the path; method set, time
    /// limit 300 s without progress. No header, no body.
    platform::http::Request makeRequest(const std::string& path, const std::string& method) const;
    /// Nothing for 200 and 201; otherwise throws the status's FileSyncError.
    static void validate(const platform::http::Response& response);
    /// Seconds of a Retry-After header: a number (negative and NaN give 0), or an
    /// HTTP date ("Wed, 21 Oct 2026 07:28:00 GMT") counted from `now` (past: 0).
    /// Spaces and tabs around are ignored. Clamped to at most 3600 s. Nothing
    /// for a missing, empty or unreadable header.
    static std::optional<double> parseRetryAfter(const std::optional<std::string>& header, platform::WallTime now);
    static std::optional<double> parseRetryAfter(const std::optional<std::string>& header);
    /// `body` unchanged below 4096 bytes; otherwise gzipped with the header
    /// "Content-Encoding: gzip" added to `request` (unchanged when gzip fails).
    static std::string applyGzipBody(std::string body, platform::http::Request& request);

    virtual CreateFolderResponse createFolder(const std::string& name, std::optional<std::int64_t> ownerId,
                                              const std::optional<std::string>& sourceDeviceName) const;
    virtual DeleteFolderResponse deleteFolder(const std::string& folderId, const std::string& folderToken) const;
    virtual FileListResponse listFiles(const std::string& folderId, const std::string& folderToken,
                                       const std::optional<std::string>& source) const;
    virtual DownloadURLResponse downloadURL(const std::string& folderId, const std::string& folderToken,
                                            std::int64_t fileId) const;
    virtual PairedDeviceListResponse listDevices(const std::string& folderId, const std::string& folderToken) const;
    virtual void removeDevice(const std::string& folderId, const std::string& folderToken, std::int64_t deviceId) const;
    virtual PairConfirmResponse confirmPairing(const std::string& code, const std::string& folderId,
                                               const std::string& folderToken) const;
    virtual ContentUploadResponse uploadFileContent(const std::string& folderId, const std::string& folderToken,
                                                    std::int64_t fileId, const std::filesystem::path& file) const;
    /// The same for the regular file open at `file` (read from its start),
    /// named `name` in the upload: the file the caller opened and checked,
    /// whatever its path leads to by now.
    virtual ContentUploadResponse uploadFileContent(const std::string& folderId, const std::string& folderToken,
                                                    std::int64_t fileId, int file,
                                                    const std::filesystem::path& name) const;
    virtual PendingFileRequestListResponse pendingFileRequests(const std::string& folderId,
                                                               const std::string& folderToken) const;
    virtual UpdateFileRequestResponse updateFileRequest(const std::string& folderId, const std::string& folderToken,
                                                        std::int64_t requestId, const std::string& status) const;
    virtual StructureUploadResponse putStructure(const std::string& folderId, const std::string& folderToken,
                                                 const std::vector<StructureFileEntry>& files) const;
    virtual StructureResponse getStructure(const std::string& folderId, const std::string& folderToken) const;
    /// The structure hash from the ETag; "" without one. Only 401, 403, 404
    /// and 410 fail; every other status answers.
    virtual std::string headStructure(const std::string& folderId, const std::string& folderToken) const;
    /// Fetches `address` to `destination` with up to `maxRetries` more attempts
    /// after a refused status, `delaySeconds` apart on the shared scheduler.
    /// A transport error ends it at once; a stop request ends the wait with
    /// a TransportError. `announcedSize` caps the body when given.
    virtual void downloadFile(const std::string& address, const std::filesystem::path& destination, int maxRetries,
                              double delaySeconds, std::optional<std::int64_t> announcedSize = std::nullopt,
                              std::stop_token stop = {}) const;
    /// The same transfer into the open file `file` (emptied by every attempt):
    /// nothing is named, the caller checks and places the file.
    virtual void downloadInto(const std::string& address, int file, int maxRetries, double delaySeconds,
                              std::optional<std::int64_t> announcedSize = std::nullopt,
                              std::stop_token stop = {}) const;
    virtual CacheAcquireResponse cacheAcquire(const std::string& folderId, const std::string& folderToken,
                                              const std::string& deviceId) const;
    virtual CachePlanResponse cachePlan(const std::string& folderId, const std::string& folderToken) const;
    virtual CacheHeartbeatResponse cacheHeartbeat(const std::string& folderId, const std::string& folderToken,
                                                  const std::string& sessionId) const;
    virtual void cacheRelease(const std::string& folderId, const std::string& folderToken,
                              const std::string& sessionId) const;
    virtual ContentUploadResponse uploadCacheContent(const std::string& folderId, const std::string& folderToken,
                                                     std::int64_t fileId, const std::filesystem::path& file,
                                                     const std::string& sessionId) const;

    /// makeRequest() for "/sync/folders/<folderId><rest>" with X-Folder-Token
    /// set; throws FileSyncRefused for a folder id that is no decimal number or
    /// a token with a control character (rule 2).
    platform::http::Request folderRequest(const std::string& folderId, const std::string& folderToken,
                                          const std::string& rest, const std::string& method) const;
    /// Sends a request built here, whatever the answer's status; throws
    /// FileSyncRefused under rule 1 or 2, TransportError without an answer.
    platform::http::Response send(const platform::http::Request& request) const;

private:
    template <typename Record> Record sendForRecord(const platform::http::Request& request) const;
    /// Sends `request` with the multipart body of `file` (opened with
    /// `openFlags` added), streamed from a temporary file (rule 4).
    ContentUploadResponse sendFileUpload(platform::http::Request request, const std::filesystem::path& file,
                                         int openFlags) const;
    /// The same for the open file `source`, named `file`.
    ContentUploadResponse sendFileUpload(platform::http::Request request, int source,
                                         const std::filesystem::path& file) const;

    std::string base;
};

} // namespace trovix::mobile
