#pragma once
// Client of the remote conversion service, which turns Office and similar
// documents into PDF: upload a file, ask for a job's state, download the
// result. Every request carries the API key in `X-API-Key` and first asks the
// request gate (the user's consent) whether anything may be sent at all.
//
// Wire protocol (paths appended to the configured base URL):
//   POST api/v1/convert            multipart/form-data: output_format, file
//                                  2xx {"job_id", "status_url"}; 400 detail; 401; 413; 429; 503 Retry-After
//   GET  api/v1/jobs/<id>          200 {"status": queued|processing|completed|failed, "filename",
//                                  "output_format", "download_url", "error"}; 404; 401
//   GET  api/v1/jobs/<id>/download 2xx: the converted file
//
// Safety: the base URL must be https (http only to loopback, for tests); the
// API key is never logged; the job id is percent-encoded into the path (an
// empty id, "." and ".." are no jobs); the file name in the multipart header
// has quotes and line breaks escaped; uploads stream from disk and downloads
// go to disk with a size cap.
//
// Time limits: a request ends after timeoutInterval seconds (at most 60)
// without a byte moving; the whole transfer may take five intervals plus the
// time its size needs at minimumBytesPerSecond.
//
// Threading: the client holds only its configuration; any thread, any number
// of requests at once. Each call blocks until its request is answered.

#include "KelvaneClient/KelvaneError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace platform::http {
struct Response;
}

namespace kelvane {

struct KelvaneConfiguration {
    std::string baseURL;
    std::string apiKey;  ///< secret: never logged
    double timeoutInterval = 30;
    std::function<bool()> requestGate;  ///< consulted before every request; false: nothing is sent

    /// The service endpoint with an empty key, 30 s and no gate.
    static KelvaneConfiguration makeDefault();
    /// The application's configuration: the endpoint from the setting
    /// serviceUrlSettingsKey (default: makeDefault's), the API key from the
    /// secret store (service "kelvane", account "apiKey"; empty, and logged,
    /// when the store can't be read), 60 s, and `gate`.
    static KelvaneConfiguration fromSettings(std::function<bool()> gate);

    static constexpr const char* serviceUrlSettingsKey = "kelvaneServiceUrlKey";
    static constexpr const char* apiKeySecretService = "kelvane";
    static constexpr const char* apiKeySecretAccount = "apiKey";
};

struct KelvaneUploadResult {
    std::string jobId;
    std::string statusURL;
};

enum class KelvaneJobState { queued, processing, completed, failed };
/// "queued", "processing", "completed", "failed".
std::string rawValue(KelvaneJobState state);
std::optional<KelvaneJobState> jobStateFromRawValue(const std::string& text);

struct KelvaneJobStatus {
    std::string jobId;
    KelvaneJobState state = KelvaneJobState::queued;
    std::optional<std::string> filename;
    std::optional<std::string> outputFormat;
    std::optional<std::string> downloadURL;
    std::optional<std::string> error;
};

/// The service's answer to an upload: the job it made. Throws KelvaneError
/// for the refusals (see upload); nlohmann::json::parse_error for a 2xx body
/// that is not JSON.
KelvaneUploadResult uploadResultFrom(const platform::http::Response& answer);
/// The service's answer to a status query for `jobId`. Throws KelvaneError
/// (jobNotFound for 404 and unknown states); nlohmann::json::parse_error for
/// a 200 body that is not JSON.
KelvaneJobStatus jobStatusFrom(const std::string& jobId, const platform::http::Response& answer);

class KelvaneApiClient {
public:
    explicit KelvaneApiClient(KelvaneConfiguration config);

    /// Uploads `fileURL` for conversion to `outputFormat`. Throws KelvaneError;
    /// nlohmann::json::parse_error for a 2xx body that is not JSON. A stop
    /// request ends the transfer with networkError.
    KelvaneUploadResult upload(const std::filesystem::path& fileURL, const std::string& outputFormat,
                               std::stop_token stop = {});
    /// The same for the file named `fileURL` (its name and type go to the
    /// service) whose bytes are read from `readFrom`: the descriptor path of
    /// the file as it was opened for the upload.
    KelvaneUploadResult upload(const std::filesystem::path& fileURL, const std::filesystem::path& readFrom,
                               const std::string& outputFormat, std::stop_token stop = {});
    /// The state of job `jobId`. Throws KelvaneError (jobNotFound for 404 and
    /// unknown states); nlohmann::json::parse_error for a 200 body that is not JSON.
    KelvaneJobStatus jobStatus(const std::string& jobId);
    /// Writes the converted file of `jobId` to `destination` atomically,
    /// creating its folder. Throws KelvaneError, or std::filesystem::filesystem_error
    /// when the file system refuses.
    void download(const std::string& jobId, const std::filesystem::path& destination);

    const KelvaneConfiguration& configuration() const { return config; }

    /// MIME type by lower-cased extension; "application/octet-stream" otherwise.
    static std::string mimeType(const std::string& fileName);
    /// "detail" of a JSON object body, else the body as UTF-8, else "Unknown error".
    static std::string errorMessage(const std::string& body);

    /// Largest converted file accepted from the service.
    static constexpr std::uint64_t maxDownloadBytes = 2ull << 30;
    /// The slowest line a transfer is given time for (about 0.5 Mbit/s).
    static constexpr double minimumBytesPerSecond = 64 * 1024;

private:
    std::string endpoint(const std::string& path) const;

    const KelvaneConfiguration config;
};

} // namespace kelvane
