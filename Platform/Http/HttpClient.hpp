#pragma once
// Our HTTP client (libcurl underneath): plain requests, streamed uploads made
// of in-memory and file segments, and downloads to a file with a size cap.
//
// Safety rules built in: only http and https are spoken, redirects are not
// followed, TLS peers and host names are always verified, and a response body
// larger than the request's cap ends the transfer with an error instead of
// filling memory or disk.
//
// Threading: any thread; each call uses its own curl handle and blocks until
// the transfer ends.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace platform::http {

/// A transfer that produced no HTTP response: no connection, time-out, TLS
/// failure, a body over the cap, or an unreadable upload file.
struct TransportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// One piece of a request body: bytes held in memory, or a whole file that is
/// streamed from disk while sending.
using BodySegment = std::variant<std::string, std::filesystem::path>;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<BodySegment> body;
    double timeoutSeconds = 60;
    /// When set, a response body is written to this file (created or truncated)
    /// instead of into Response::body.
    std::optional<std::filesystem::path> downloadTo;
    /// Largest response body accepted, in bytes.
    std::uint64_t maxBodyBytes = 64ull << 20;
};

struct Response {
    long status = 0;
    std::map<std::string, std::string> headers;  ///< names lower-cased; last value wins
    std::string body;                            ///< empty when Request::downloadTo was set
    std::uint64_t bodyBytes = 0;

    std::optional<std::string> header(const std::string& lowerCaseName) const;
};

/// Sends `request` and returns the response, whatever its status.
/// Throws TransportError when no HTTP response arrived.
Response send(const Request& request);

/// Percent-encodes `text` for use as one URL path segment (RFC 3986
/// unreserved characters stay, everything else is %XX).
std::string encodePathSegment(const std::string& text);

/// True when `url` may carry secrets: https anywhere, or http to a loopback
/// host (127.0.0.0/8, [::1], localhost), which tests use for stand-in servers.
bool isSecureOrLoopback(const std::string& url);

} // namespace platform::http
