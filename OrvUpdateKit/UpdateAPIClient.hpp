#pragma once
// The client of the update service: "which is the latest version of product X?"
//
// Request:  GET <base URL>v1/products/<product id>/latest
//           Accept: application/json
//           Accept-Language: the user's languages, best first ("de-DE, en;q=0.9")
// Answer (200, JSON object):
//   version        text     the latest version's short version ("2.1.0")
//   build          integer  its build number; builds are what is compared
//   downloadUrl    text     optional: where to get it
//   releaseNotes   text     optional
//   minimumBuild   integer  optional: installed builds below it must update
//   minimumBuildDeadline  text  optional, "yyyy-MM-ddTHH:mm:ssZ": when that
//                                requirement takes effect (absent: at once)
//
// The answer decides what the user is offered to open and whether the
// application may keep running, so the client only talks to https services
// (plain http only to a loopback address, for stand-ins in tests); any other
// base URL fails as an invalid endpoint without a request.
//
// Any thread; each call blocks for at most the client's time-out.

#include "Platform/Clock.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct LatestVersionResponse {
    std::string version;
    std::int64_t build = 0;
    std::optional<std::string> downloadUrl;
    std::optional<std::string> releaseNotes;
    std::optional<std::int64_t> minimumBuild;
    std::optional<platform::WallTime> minimumBuildDeadline;
};

enum class UpdateErrorKind { networkError, serverError, undecodableAnswer, invalidEndpoint, timeout };

/// A short English description of the error kind ("the update service could not be reached").
std::string describe(UpdateErrorKind kind);

struct UpdateError : std::runtime_error {
    UpdateError(UpdateErrorKind kind, const std::string& detail)
        : std::runtime_error(describe(kind) + (detail.empty() ? "" : ": " + detail)), kind(kind) {}
    UpdateErrorKind kind;
};

class UpdateAPIClient {
public:
    /// The update service's base URL: the setting of OrvEndpoints.
    static std::string defaultBaseURL();
    /// The user's languages from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, best
    /// first, as language tags ("de_DE.UTF-8" → "de-DE"); never empty ("en").
    static std::vector<std::string> userPreferredLanguages();

    UpdateAPIClient(std::string baseURL, std::vector<std::string> preferredLanguages, double timeoutSeconds);

    /// Asks for the latest version of `productID`. Throws UpdateError. A stop
    /// request ends the wait within about a second (as a network error).
    LatestVersionResponse fetchLatestVersion(const std::string& productID, std::stop_token stop = {}) const;

    const std::string& baseURL() const { return base; }

private:
    std::string base;
    std::vector<std::string> languages;
    double timeout;
};

/// The answer's body as the latest version (fields above); throws UpdateError
/// undecodableAnswer when it is no such object.
LatestVersionResponse decodeLatestVersion(std::string_view answer);

/// "yyyy-MM-ddTHH:mm:ssZ" or "yyyy-MM-dd" (midnight) in UTC; nothing for any other text.
std::optional<platform::WallTime> parseUtcTimestamp(const std::string& text);

} // namespace orv
