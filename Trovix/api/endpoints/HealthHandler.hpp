#pragma once
// GET /api/v1/health (liveness; no token) and GET /api/v1/info (which
// application answers on this port; the MCP bridge checks that bundle_id
// starts with "software.velmar." and that port is the port it probed).
//
//   health  {"status":"ok","version":…,"uptime":<seconds, fractional>}
//   info    {"app_name","bundle_id","version","build_number","port","build_timestamp"}
// A missing value is "unknown"; build_timestamp is the executable's
// modification time (2024-03-05T14:07:09Z). Nothing is cached. Never an error
// status.
//
// Discovery challenge of the bridge: a GET /api/v1/info carrying
// "X-Trovix-Challenge: <64 hex digits>" needs no token and is answered with
//   X-Trovix-Proof: hex HMAC-SHA256(key = the API token,
//                                   message = "trovix-info-proof:v1:" + challenge + ":" + port)
// where port is the reply's "port". Only the token's holder can answer, so the
// bridge sends its token only to the real application. Without a token, or
// for a challenge of another form, the reply has no proof.

#include "Platform/Clock.hpp"
#include "Trovix/api/endpoints/AppIdentity.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <cstdint>
#include <functional>

namespace trovix::api {

class ApiTokenVault;

struct HealthHandler {
    const platform::Clock* clock;              ///< for uptime
    platform::Instant startTime;               ///< the server's creation
    std::function<AppIdentity()> identity;     ///< read per request
    std::function<std::uint16_t()> actualPort; ///< the bound port, 0 when not listening
    ApiTokenVault* vault;                      ///< key of the discovery proof

    ApiResponse health() const;
    ApiResponse info(const ApiRequest& request) const;
};

/// The request header of the bridge's discovery challenge (lower case).
inline constexpr const char* infoChallengeHeader = "x-trovix-challenge";
/// The lower-case hex proof of `challenge` and `port` under `token`.
std::string infoProof(const std::string& token, const std::string& challenge, std::uint16_t port);

/// "unknown" for an absent text.
std::string orUnknown(const std::optional<std::string>& text);

} // namespace trovix::api
