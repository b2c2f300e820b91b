#pragma once
// The one error of the sync server client, with the texts the interface and
// the logs show, and the refusals the client makes before sending anything.
//
// Status check (FileSyncClient::validate):
//   200, 201                  success (every other 2xx is not)
//   401 unauthorized  403 forbidden  404 notFound  410 gone
//   413 fileTooLarge  422 validationError
//   429 rateLimited with the parsed Retry-After (nothing when missing or unreadable)
//   any other status          serverError with that status
// A transfer that produced no HTTP response is a platform::http::TransportError,
// passed on unchanged.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace trovix::mobile {

enum class FileSyncErrorCase {
    rateLimited,
    downloadFailed,
    serverError,
    preconditionFailed,
    invalidResponse,
    unauthorized,
    forbidden,
    notFound,
    gone,
    fileTooLarge,
    validationError,
};

class FileSyncError : public std::runtime_error {
public:
    /// A case without payload.
    explicit FileSyncError(FileSyncErrorCase errorCase);
    static FileSyncError rateLimited(std::optional<double> retryAfter);
    static FileSyncError downloadFailed(int statusCode);
    static FileSyncError serverError(int statusCode);
    static FileSyncError preconditionFailed(std::string currentHash);

    FileSyncErrorCase errorCase;
    std::optional<double> retryAfter; ///< rateLimited: seconds, 0 to 3600
    int statusCode = 0;               ///< downloadFailed, serverError
    std::string currentHash;          ///< preconditionFailed

    /// The user-visible text ("Server error (409)", ...); also what().
    std::string errorDescription() const { return what(); }

private:
    FileSyncError(FileSyncErrorCase errorCase, const std::string& description);
};

/// The client would not send a request: the base URL or a download address is
/// neither https nor http to this computer, or a value meant for a path or a
/// header holds characters that would change the request. Nothing was sent.
struct FileSyncRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace trovix::mobile
