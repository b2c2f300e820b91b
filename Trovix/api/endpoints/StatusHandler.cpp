/*
 * Builds the answers for program status, update check, documentation page and OpenAPI file. The
 * status and update answers read the app identity afresh on each call and collect their values in
 * ordered JSON, so members appear in the order they are assigned. The update check passes its
 * gates in turn, edition, then client, then the fetch, and turns a failure at one of them into an
 * error response. The page and the file come from static functions that use no handler state; the
 * page's script is embedded, while the address it names leads back to this server.
 */
#include "Trovix/api/endpoints/StatusHandler.hpp"

#include "OrvUpdateKit/BundleVersion.hpp"
#include "OrvUpdateKit/Edition.hpp"
#include "Platform/AtomicFile.hpp"
#include "Trovix/api/endpoints/HealthHandler.hpp"
#include "Trovix/api/internal/DocsViewer.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "UlaTools/JsonFiles.hpp"

namespace trovix::api {

ApiResponse StatusHandler::status() const {
    const AppIdentity app = identity();
    const double uptime = platform::toSeconds(clock->now() - startTime);

    const auto tasks = registry->taskManager();
    const std::int64_t active = tasks->activeTasks();
    const std::int64_t queued = tasks->queuedTasks();

    std::int64_t folders = 0;
    std::int64_t documents = 0;
    for (const auto& folder : registry->balancedDataManagerDict()) {
        ++folders;
        const auto manager = registry->managerForKey(folder.first);
        if (!manager) continue; // removed while counting
        // The counts per state cover every distinct item of the folder once.
        for (const auto& perState : manager->pimItemsDict().processingStateCounts()) documents += perState.second;
    }

    nlohmann::ordered_json processing;
    // Waiting work counts as activity even when nothing runs: 0 active and 3 queued tasks give
    // true.
    processing["is_active"] = queued != 0 || active > 0;
    processing["active_tasks"] = active;
    processing["queued_tasks"] = queued;
    nlohmann::ordered_json storage;
    storage["total_folders"] = folders;
    storage["total_documents"] = documents;

    nlohmann::ordered_json body;
    body["version"] = orUnknown(app.version);
    body["build_number"] = orUnknown(app.build);
    // There are only two answers here, so a directly distributed build also reports "orv_store".
    body["store_type"] = orv::editionOf(app.bundleIdentifier) == orv::Edition::appStore ? "app_store" : "orv_store";
    body["uptime"] = uptime;
    body["processing"] = std::move(processing);
    body["storage"] = std::move(storage);
    return ApiResponse::json(200, body);
}

ApiResponse StatusHandler::checkForUpdate() const {
    const AppIdentity app = identity();
    // The edition is tested first, so a build of another edition gets its 403 without the update
    // service being asked.
    if (orv::editionOf(app.bundleIdentifier) != orv::Edition::direct)
        return ApiResponse::error(403, "forbidden", "Update check is only available for web-store builds");
    // An identity without a build is read as "0", whereas the version below goes through
    // orUnknown; the build must be a number to be compared.
    const std::int64_t currentBuild = orv::buildNumber(app.build.value_or("0"));

    // Calling an empty std::function would throw std::bad_function_call, so a handler without a
    // client answers here.
    if (!fetchLatestVersion)
        return ApiResponse::error(500, "internal_error", "Update check failed: no update client is set up");
    orv::LatestVersionResponse latest;
    try {
        latest = fetchLatestVersion("trovix");
    } catch (const std::exception& error) { // orv::UpdateError, described by its kind
        return ApiResponse::error(500, "internal_error", std::string("Update check failed: ") + error.what());
    }

    nlohmann::ordered_json body;
    body["current_version"] = orUnknown(app.version);
    body["current_build"] = currentBuild;
    body["latest_version"] = latest.version;
    body["latest_build"] = latest.build;
    // Strictly less: builds 120 and 121 give true, 121 and 121 give false, and a local build newer
    // than the published one gives false too.
    body["update_available"] = currentBuild < latest.build;
    // An absent optional leaves its member out of the answer instead of writing null.
    if (latest.downloadUrl) body["download_url"] = *latest.downloadUrl;
    if (latest.releaseNotes) body["release_notes"] = *latest.releaseNotes;
    return ApiResponse::json(200, body);
}

ApiResponse StatusHandler::docsPage(std::uint16_t actualPort) {
    // The port is part of the page text, so the caller must pass the port really bound, not merely
    // the configured one.
    const std::string openApiUrl = "http://127.0.0.1:" + std::to_string(actualPort) + "/api/v1/openapi.yaml";
    std::string page = "<!DOCTYPE html>\n"
                       "<html>\n"
                       "<head>\n"
                       "    <title>Trovix API</title>\n"
                       "    <meta charset=\"utf-8\"/>\n"
                       "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "    <style>body { margin: 0; padding: 0; }</style>\n"
                       "</head>\n"
                       "<body>\n"
                       "    <redoc openapi-url='" +
                       openApiUrl +
                       "'></redoc>\n"
                       "    <script>\n" +
                       std::string(docsViewerScript) +
                       "    </script>\n"
                       "</body>\n"
                       "</html>";
    ApiResponse response;
    response.headers["Content-Type"] = "text/html; charset=utf-8";
    response.body = std::move(page);
    return response;
}

ApiResponse StatusHandler::openApiDocument() {
    const auto file = ula::mainBundle().resourcesDirectory / "rest-api.yaml";
    std::string bytes;
    std::error_code ec;
    // The error_code overload reports a file system error as false instead of throwing, so a
    // missing file, a directory and a failed read all end in the same 404.
    if (!std::filesystem::is_regular_file(file, ec) || !platform::readWholeFile(file, bytes))
        return ApiResponse::error(404, "not_found", "OpenAPI spec not found in bundle");
    ApiResponse response;
    response.headers["Content-Type"] = "text/yaml; charset=utf-8";
    response.body = std::move(bytes);
    return response;
}

} // namespace trovix::api
