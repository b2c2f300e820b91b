#pragma once
// GET /api/v1/health (liveness; no token) and GET /api/v1/info (which
// application answers on this port; the MCP bridge checks that bundle_id
// starts with "software.velmar." and that port is the port it probed).
//
//   health  {"status":"ok","version":…,"uptime":<seconds, fractional>}
//   info    {"app_name","bundle_id","version","build_number","port","build_timestamp"}
// A missing value is "unknown"; build_timestamp is the executable's
// modification time (2024-03-05T14:07:09Z). Nothing is cached; the request
// itself is not read. Never an error status.

#include "Platform/Clock.hpp"
#include "Trovix/api/endpoints/AppIdentity.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <cstdint>
#include <functional>

namespace trovix::api {

struct HealthHandler {
    const platform::Clock* clock;              ///< for uptime
    platform::Instant startTime;               ///< the server's creation
    std::function<AppIdentity()> identity;     ///< read per request
    std::function<std::uint16_t()> actualPort; ///< the bound port, 0 when not listening

    ApiResponse health() const;
    ApiResponse info() const;
};

/// "unknown" for an absent text.
std::string orUnknown(const std::optional<std::string>& text);

} // namespace trovix::api
