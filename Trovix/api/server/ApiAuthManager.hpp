#pragma once
// The protections in front of every handler of the local API.
//
// Request guards (checkHostOriginAndContentType), in this order:
//   1. Unless local-network access is allowed, the Host must name this machine
//      (127.0.0.1, localhost, ::1, or the local host name, optionally with
//      ".local"), with or without port: protection against DNS rebinding.
//   2. A non-empty Origin must be loopback or the local host name (both modes).
//   3. POST /mcp must carry a JSON content type.
// Token check (isAuthorized): "Authorization: Bearer <token>" (exactly that
// prefix) compared without early exit with the vault's token; the exempt
// paths (exact match) pass without one, and so does GET /api/v1/info with the
// bridge's discovery challenge (its answer proves the token instead of asking
// for it, see HealthHandler). No token in the vault: every other request fails.
//
// Threading: any thread; the only shared state is the vault's.

#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace trovix::api {

class ApiTokenVault;
class DiagnosticsCollector;

struct ApiRequestGuardVerdict {
    enum class Kind {
        foreignHost,    ///< `value`: the Host header, empty when missing
        foreignOrigin,  ///< `value`: the Origin header
        badContentType, ///< POST /mcp without a JSON content type
        allowed,
    };
    Kind kind = Kind::allowed;
    std::string value;
};

/// The host of a Host or Origin authority without its port: "[::1]:80" → "::1",
/// "a:80" → "a", "fe80::1" → itself; nothing for an absent or empty text, an
/// unclosed "[", or anything but host and port: a user part ("a:80@b"), a
/// path, a space, other characters than a host name's or address's, a port
/// that is not digits.
std::optional<std::string> hostWithoutPort(const std::optional<std::string>& text);
/// True for 127.0.0.1, localhost and ::1 (any case, any port).
bool isLoopbackHost(const std::optional<std::string>& host);
/// This machine's host name, cut before its first ".".
std::string localHostName();
/// True when `host` (without port, any case) is `localName` or `localName`.local.
bool isLocalHostName(const std::optional<std::string>& host, std::string_view localName);
/// True when the Origin value must be refused (see the file comment).
bool isForeignOrigin(std::string_view origin, std::string_view localName);
/// True when the value's media type (before any ";") is application/json.
bool isJsonContentType(const std::optional<std::string>& value);

class ApiAuthManager {
public:
    /// A manager over `vault`, which must outlive it.
    explicit ApiAuthManager(ApiTokenVault& vault) : vault(vault) {}

    /// Paths that pass the token check without a token: /api/v1/health,
    /// /api/v1/docs, /api/v1/openapi.yaml and /mcp (the MCP endpoint checks its own bearer).
    static const std::set<std::string, std::less<>>& exemptPaths();

    static ApiRequestGuardVerdict checkHostOriginAndContentType(HttpMethod method, std::string_view path,
                                                                const std::map<std::string, std::string>& headers,
                                                                bool lanAccessAllowed);
    /// The answer to a refused guard verdict: 403 "forbidden" for host and
    /// origin, 400 "bad_request" for the content type; nothing when allowed.
    static std::optional<ApiResponse> guardRefusal(const ApiRequestGuardVerdict& verdict);
    bool isAuthorized(const ApiRequest& request) const;
    /// Equal texts, compared over the longer length without early exit; false
    /// when `expected` is empty.
    static bool constantTimeEquals(std::string_view presented, std::string_view expected);

    /// The MCP endpoint's own bearer refusal (401 with a flat {"error": …}
    /// body), or nothing when the request carries the token. Records
    /// "mcp.unauthorized" with the reason in `diagnostics`.
    std::optional<ApiResponse> mcpBearerRefusal(const ApiRequest& request, DiagnosticsCollector& diagnostics) const;

private:
    ApiTokenVault& vault;
};

} // namespace trovix::api
