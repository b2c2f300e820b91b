/*
 * Decides whether a request may reach the API, in two separate stages. The first looks at the
 * Host, Origin and Content-Type headers and gives a verdict, which guardRefusal turns into a
 * response or into nothing. The second compares the bearer token with the one in the vault:
 * isAuthorized does so for ordinary routes but lets /mcp through, so that path depends on
 * mcpBearerRefusal being called for it. Host and Origin share one strict host parser, and what it
 * cannot read counts as not local.
 */
#include "Trovix/api/server/ApiAuthManager.hpp"

#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/endpoints/HealthHandler.hpp"
#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace trovix::api {
namespace {

constexpr std::string_view whiteSpaceAndLineBreaks = " \t\r\n\v\f";
constexpr std::string_view bearerPrefix = "Bearer ";

// Expects a lowercase name without brackets or port, as hostWithoutPort and asciiLowercased leave
// it. Other addresses in the 127 range do not match.
bool isLoopbackName(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

// The lookup is an exact map search and the callers pass lowercase names, so the map's keys must
// be lowercase too.
std::optional<std::string> header(const std::map<std::string, std::string>& headers, const std::string& name) {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

// Gives a body of the form {"error": "..."} with the message directly under the key, built here
// without ApiResponse::error.
ApiResponse flatMcpRefusal(std::string_view message) {
    ApiResponse response;
    response.statusCode = 401;
    response.headers["Content-Type"] = "application/json";
    nlohmann::ordered_json body;
    body["error"] = message;
    response.body = body.dump();
    return response;
}

} // namespace

// "localhost:8080" gives "localhost" and "[::1]:8080" gives "::1". ":8080" gives an empty string,
// not nothing, so callers must test for both.
std::optional<std::string> hostWithoutPort(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    const std::string_view value = *text;
    std::string_view host;
    std::string_view port;
    bool bracketed = false;
    if (value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = value.substr(1, close - 1);
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
        // Set for address forms: it allows colons in the host and rules out "-", "_" and "~".
        bracketed = true;
    } else if (value.find(':') == std::string_view::npos || value.find("::") != std::string_view::npos) {
        host = value;
        bracketed = value.find(':') != std::string_view::npos; // a bare IPv6 address
    } else {
        // An IPv6 address written in full without brackets lands here, is cut at its last colon
        // and then fails the character test because of the colons left in it.
        const auto colon = value.rfind(':');
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    // Strictly an authority: a user part ("@"), a path, a space or any other
    // character outside a host name or address makes the value no host at all.
    const auto hostCharacter = [bracketed](char c) {
        // The cast matters: std::isalnum is undefined for negative values, which a plain char can
        // hold for non-ASCII bytes.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.') return true;
        return bracketed ? c == ':' : (c == '-' || c == '_' || c == '~');
    };
    if (!std::all_of(host.begin(), host.end(), hostCharacter)) return std::nullopt;
    // An empty port passes, so "localhost:" is still localhost.
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return std::string(host);
}

// The whole name must match, so "LOCALHOST:8080" is accepted and "localhost.example" is not.
bool isLoopbackHost(const std::optional<std::string>& host) {
    auto bare = hostWithoutPort(host);
    if (!bare) return false;
    const std::string name = asciiLowercased(*bare);
    return !name.empty() && isLoopbackName(name);
}

// Keeps the first label only, so "desk.lan" becomes "desk". On failure the result is empty, which
// isLocalHostName matches with nothing.
std::string localHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even if the
    // name is cut off.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string text(name);
    return text.substr(0, text.find('.'));
}

bool isLocalHostName(const std::optional<std::string>& host, std::string_view localName) {
    auto bare = hostWithoutPort(host);
    if (!bare) return false;
    const std::string name = asciiLowercased(*bare);
    const std::string local = asciiLowercased(trimmed(localName, whiteSpaceAndLineBreaks));
    // Without the test for an empty local name, the host ".local" would match below.
    if (name.empty() || local.empty()) return false;
    return name == local || name == local + ".local";
}

bool isForeignOrigin(std::string_view origin, std::string_view localName) {
    const std::string_view value = trimmed(origin, whiteSpaceAndLineBreaks);
    if (value.empty()) return false;
    // Browsers send "null" for opaque origins, such as sandboxed frames, so it names no local
    // page.
    if (asciiLowercased(value) == "null") return true;
    const auto scheme = value.find("://");
    if (scheme == std::string_view::npos) return true;
    auto host = hostWithoutPort(std::string(value.substr(scheme + 3)));
    if (!host) return true;
    const std::string name = asciiLowercased(*host);
    if (name.empty()) return true;
    if (isLoopbackName(name)) return false;
    return !isLocalHostName(name, localName);
}

// Parameters are ignored: "Application/JSON; charset=utf-8" passes. A missing header fails.
bool isJsonContentType(const std::optional<std::string>& value) {
    if (!value) return false;
    std::string_view text = *value;
    // The first non-empty piece before a ";".
    while (!text.empty() && text.front() == ';') text.remove_prefix(1);
    if (text.empty()) return false;
    const std::string_view mediaType = text.substr(0, text.find(';'));
    return asciiLowercased(trimmed(mediaType, " \t")) == "application/json";
}

// Matched as whole paths, so a trailing slash is enough to need a token. The set is never
// destroyed, which keeps the reference valid even while the process exits.
const std::set<std::string, std::less<>>& ApiAuthManager::exemptPaths() {
    static const std::set<std::string, std::less<>>* paths =
        new std::set<std::string, std::less<>>{"/api/v1/health", "/api/v1/docs", "/api/v1/openapi.yaml", "/mcp"};
    return *paths;
}

// The first failing check decides: host, then origin, then content type. LAN access lifts only the
// host check.
ApiRequestGuardVerdict ApiAuthManager::checkHostOriginAndContentType(HttpMethod method, std::string_view path,
                                                                     const std::map<std::string, std::string>& headers,
                                                                     bool lanAccessAllowed) {
    using Kind = ApiRequestGuardVerdict::Kind;
    if (!lanAccessAllowed) {
        const auto host = header(headers, "host");
        // A missing Host header is refused as well, with an empty detail in the verdict.
        if (!isLoopbackHost(host) && !isLocalHostName(host, localHostName()))
            return {Kind::foreignHost, host.value_or("")};
    }
    // Clients that send no Origin, as many outside a browser do, pass this step.
    if (const auto origin = header(headers, "origin"); origin && !origin->empty()) {
        if (isForeignOrigin(*origin, localHostName())) return {Kind::foreignOrigin, *origin};
    }
    if (path == "/mcp" && method == HttpMethod::post)
        return isJsonContentType(header(headers, "content-type")) ? ApiRequestGuardVerdict{}
                                                                  : ApiRequestGuardVerdict{Kind::badContentType, ""};
    return {};
}

std::optional<ApiResponse> ApiAuthManager::guardRefusal(const ApiRequestGuardVerdict& verdict) {
    switch (verdict.kind) {
    case ApiRequestGuardVerdict::Kind::foreignHost:
        return ApiResponse::error(403, "forbidden", "Request rejected: Host header does not address this machine.");
    case ApiRequestGuardVerdict::Kind::foreignOrigin:
        return ApiResponse::error(403, "forbidden", "Request rejected: cross-origin request.");
    case ApiRequestGuardVerdict::Kind::badContentType:
        return ApiResponse::error(400, "bad_request", "MCP expects Content-Type: application/json.");
    case ApiRequestGuardVerdict::Kind::allowed:
        return std::nullopt;
    }
    // The switch has no default, so compilers can warn when a new kind is left out; only a value
    // outside the enum gets here.
    std::abort();
}

bool ApiAuthManager::isAuthorized(const ApiRequest& request) const {
    if (exemptPaths().contains(request.path)) return true;
    // The header's presence alone opens this route, whatever its value; without it, info needs the
    // token like the others.
    if (request.method == HttpMethod::get && request.path == "/api/v1/info" && request.header(infoChallengeHeader))
        return true;
    const auto authorization = request.header("authorization");
    // The prefix is case-sensitive and includes its space, so "bearer abc" is refused.
    if (!authorization || !authorization->starts_with(bearerPrefix)) return false;
    const std::string_view presented = std::string_view(*authorization).substr(bearerPrefix.size());
    if (presented.empty()) return false;
    const auto token = vault.currentToken();
    // With no token set, every path not let through above is refused.
    if (!token || token->empty()) return false;
    return constantTimeEquals(presented, *token);
}

// Runs over the longer of the two texts without stopping at the first difference, so the timing
// does not show how many leading characters were right.
bool ApiAuthManager::constantTimeEquals(std::string_view presented, std::string_view expected) {
    if (expected.empty()) return false;
    // The length must count by itself: shorter text is padded with zeros, so a value with extra
    // zero bytes at its end would otherwise compare equal.
    unsigned difference = presented.size() == expected.size() ? 0 : 1;
    const std::size_t length = std::max(presented.size(), expected.size());
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
        const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        difference |= static_cast<unsigned>(a ^ b);
    }
    return difference == 0;
}

// Nothing means the request may go on. The token setting is checked first, so without one even a
// request lacking the header is told to configure it.
std::optional<ApiResponse> ApiAuthManager::mcpBearerRefusal(const ApiRequest& request,
                                                            DiagnosticsCollector& diagnostics) const {
    const auto token = vault.currentToken();
    if (!token || token->empty()) {
        diagnostics.record("mcp.unauthorized", "Kein Token in den Einstellungen hinterlegt");
        return flatMcpRefusal("MCP requires an API token configured in settings");
    }
    const auto authorization = request.header("authorization");
    if (!authorization) {
        diagnostics.record("mcp.unauthorized", "Anfrage ohne Authorization-Header");
        return flatMcpRefusal("Missing or invalid Bearer token");
    }
    if (authorization->starts_with(bearerPrefix) &&
        constantTimeEquals(std::string_view(*authorization).substr(bearerPrefix.size()), *token))
        return std::nullopt;
    // A wrong scheme and a wrong token both end here. The client gets the same text as for a
    // missing header; only the diagnostics entry tells them apart.
    diagnostics.record("mcp.unauthorized", "Token stimmt nicht mit den Einstellungen überein");
    return flatMcpRefusal("Missing or invalid Bearer token");
}

} // namespace trovix::api
