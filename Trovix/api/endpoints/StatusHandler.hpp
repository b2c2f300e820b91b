#pragma once
// GET /api/v1/status, GET /api/v1/updates/check, GET /api/v1/docs and
// GET /api/v1/openapi.yaml. None of them reads the request.
//
// status   {"version","build_number","store_type","uptime",
//           "processing":{"is_active","active_tasks","queued_tasks"},
//           "storage":{"total_folders","total_documents"}}
//          store_type is "app_store" for the App Store edition (orv::Edition),
//          else "orv_store". The counts are snapshots taken one
//          after the other (registry, task manager, each folder's item map);
//          a folder removed meanwhile is skipped. No database is opened.
// updates/check   only for the directly distributed edition (else 403):
//          {"current_version","current_build","latest_version","latest_build",
//           "update_available", "download_url"?, "release_notes"?}; builds are
//          compared, not versions; a failed check is 500 "Update check failed: …".
// docs     an HTML page that shows the OpenAPI document. It loads nothing
//          from the network: its viewer is a script inside the page.
// openapi.yaml   the bundle resource "rest-api.yaml" as it stands (404 when missing).

#include "OrvUpdateKit/UpdateAPIClient.hpp"
#include "Platform/Clock.hpp"
#include "Trovix/api/endpoints/AppIdentity.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::api {

/// Asks the update service (10 s time-out) for the latest version of a
/// product; throws orv::UpdateError when that fails.
using FetchLatestVersion = std::function<orv::LatestVersionResponse(const std::string& productID)>;

struct StatusHandler {
    const platform::Clock* clock;          ///< for uptime
    platform::Instant startTime;           ///< the server's creation
    std::function<AppIdentity()> identity; ///< read per request
    indexing::CoreManagerData* registry;
    /// The update kit's client (ApiServerOptions::standard() sets it up);
    /// without one every check fails with 500.
    FetchLatestVersion fetchLatestVersion;

    ApiResponse status() const;
    ApiResponse checkForUpdate() const;

    /// The documentation page for a server listening on `actualPort`.
    static ApiResponse docsPage(std::uint16_t actualPort);
    /// The OpenAPI document from the main bundle's resources.
    static ApiResponse openApiDocument();
};

} // namespace trovix::api
