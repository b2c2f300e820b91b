#pragma once
// GET /api/v1/status, GET /api/v1/updates/check, GET /api/v1/docs and
// GET /api/v1/openapi.yaml. None of them reads the request.
//
// status   {"version","build_number","store_type","uptime",
//           "processing":{"is_active","active_tasks","queued_tasks"},
//           "storage":{"total_folders","total_documents"}}
//          store_type is "app_store" for the App Store edition's bundle
//          identifier, else "orv_store". The counts are snapshots taken one
//          after the other (registry, task manager, each folder's item map);
//          a folder removed meanwhile is skipped. No database is opened.
// updates/check   only for the directly distributed edition (else 403):
//          {"current_version","current_build","latest_version","latest_build",
//           "update_available", "download_url"?, "release_notes"?}; builds are
//          compared, not versions; a failed check is 500 "Update check failed: …".
// docs     an HTML page that shows the OpenAPI document. It loads nothing
//          from the network: its viewer is a script inside the page.
// openapi.yaml   the bundle resource "rest-api.yaml" as it stands (404 when missing).

#include "Platform/Clock.hpp"
#include "Trovix/api/endpoints/AppIdentity.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::api {

/// What the update service says about the latest build.
struct LatestVersionResponse {
    std::string version;
    std::int64_t build = 0;
    std::optional<std::string> downloadUrl;
    std::optional<std::string> releaseNotes;
};

/// Why asking the update service failed.
enum class UpdateError { networkError, serverError, undecodableAnswer, invalidEndpoint, timeout };

using LatestVersionResult = std::variant<LatestVersionResponse, UpdateError>;
/// Asks the update service (10 s time-out) for the latest version of a product.
using FetchLatestVersion = std::function<LatestVersionResult(const std::string& productID)>;

struct StatusHandler {
    /// Bundle identifiers of the two editions (build settings).
    static const char* const appStoreBundleIdentifier;
    static const char* const webStoreBundleIdentifier;

    const platform::Clock* clock;          ///< for uptime
    platform::Instant startTime;           ///< the server's creation
    std::function<AppIdentity()> identity; ///< read per request
    indexing::CoreManagerData* registry;
    /// The update kit's client; without one every check fails with 500.
    FetchLatestVersion fetchLatestVersion;

    ApiResponse status() const;
    ApiResponse checkForUpdate() const;

    /// The documentation page for a server listening on `actualPort`.
    static ApiResponse docsPage(std::uint16_t actualPort);
    /// The OpenAPI document from the main bundle's resources.
    static ApiResponse openApiDocument();
};

} // namespace trovix::api
