#pragma once
// Our HTTP client (libcurl underneath): plain requests, streamed uploads made
// of in-memory and file segments, and downloads to a file with a size cap.
//
// An event stream is read with a body receiver: each chunk of the body goes
// to a function as it arrives (nothing is kept), and the receiver can end the
// transfer by answering false.
//
// Safety rules built in: only http and https are spoken, redirects are not
// followed, TLS peers and host names are always verified, and a response body
// larger than the request's cap ends the transfer with an error instead of
// filling memory or disk.
//
// Time limits: a transfer ends when no byte has moved either way for the idle
// limit, and when the whole transfer takes longer than its limit. The whole
// limit can grow with the transfer's size (the request body, and the response
// body once its length is announced), so a large file on a slow line is not
// cut off while it is still moving.
//
// Threading: any thread; each call uses its own curl handle and blocks until
// the transfer ends.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::http {

/// A transfer that produced no HTTP response: no connection, time-out, TLS
/// failure, a body over the cap, an unreadable upload file, or a stop request.
struct TransportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The server answered, but with a body larger than the request's cap: the
/// connection worked, the answer is what can't be taken.
struct ResponseTooLarge : TransportError {
    ResponseTooLarge(long status, std::uint64_t limit)
        : TransportError("response body larger than " + std::to_string(limit) + " bytes"), status(status),
          limit(limit) {}
    long status;         ///< the answer's HTTP status
    std::uint64_t limit; ///< the cap it went over, in bytes
};

/// One piece of a request body: bytes held in memory, or a whole file that is
/// streamed from disk while sending.
using BodySegment = std::variant<std::string, std::filesystem::path>;

struct Response;

/// Receives the body of a response as it arrives. It is called once with an
/// empty chunk when the final response head is complete (status and headers
/// set in `head`), then once per chunk of the body. Answering false ends the
/// transfer: send() then returns the response without an error.
using BodyReceiver = std::function<bool(const Response& head, std::string_view chunk)>;

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<BodySegment> body;
    /// Longest time for the whole transfer, before any growth with its size.
    double timeoutSeconds = 60;
    /// The transfer ends after this long without a byte moving; 0: no idle limit.
    double idleTimeoutSeconds = 0;
    /// When above 0, the whole-transfer limit grows by the time the transfer's
    /// known size needs at this rate.
    double minimumBytesPerSecond = 0;
    /// A stop request ends the transfer (within about a second) with a TransportError.
    std::stop_token stop;
    /// When set, a response body is written to this file (created or truncated)
    /// instead of into Response::body.
    std::optional<std::filesystem::path> downloadTo;
    /// Largest response body accepted, in bytes (not applied to a receiver).
    std::uint64_t maxBodyBytes = 64ull << 20;
    /// When set, the body goes to this function instead of Response::body or
    /// downloadTo.
    BodyReceiver receiveBody;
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
/// unreserved characters stay, everything else is %XX). The dots of "." and
/// ".." are encoded too, so the segment can't be read as a step up the path.
std::string encodePathSegment(const std::string& text);

/// `text` for a quoted header parameter (a multipart file name): `"`, CR and
/// LF percent-escaped the way browsers do, so the text can neither end the
/// quotes early nor start a header line of its own; all else unchanged.
std::string quotedParameterText(const std::string& text);

/// The absolute URL that `reference` (a redirect's Location, absolute or
/// relative) names when read against `base`; nothing when either is not a
/// URL libcurl can parse.
std::optional<std::string> resolveReference(const std::string& base, const std::string& reference);

/// True when `url` may carry secrets: https anywhere, or http to a loopback
/// host, which tests use for stand-in servers: an IPv4 address in 127.0.0.0/8
/// or the IPv6 address [::1] (each parsed as an address, never matched as
/// text), or the name localhost.
bool isSecureOrLoopback(const std::string& url);

} // namespace platform::http
