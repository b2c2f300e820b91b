#include "Trovix/api/endpoints/HealthHandler.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"

#include <sys/stat.h>

namespace trovix::api {
namespace {

/// The executable's modification time, or "unknown".
std::string buildTimestamp(const std::optional<std::filesystem::path>& executable) {
    if (!executable) return "unknown";
    struct stat st {};
    if (::stat(executable->c_str(), &st) != 0) return "unknown";
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return formatApiDate(platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(since)));
}

} // namespace

std::string orUnknown(const std::optional<std::string>& text) { return text.value_or("unknown"); }

ApiResponse HealthHandler::health() const {
    const double uptime = platform::toSeconds(clock->now() - startTime);
    const AppIdentity app = identity();
    nlohmann::ordered_json body;
    body["status"] = "ok";
    body["version"] = orUnknown(app.version);
    body["uptime"] = uptime;
    return ApiResponse::json(200, body);
}

ApiResponse HealthHandler::info() const {
    const AppIdentity app = identity();
    nlohmann::ordered_json body;
    body["app_name"] = orUnknown(app.name);
    body["bundle_id"] = orUnknown(app.bundleIdentifier);
    body["version"] = orUnknown(app.version);
    body["build_number"] = orUnknown(app.build);
    body["port"] = actualPort();
    body["build_timestamp"] = buildTimestamp(app.executable);
    return ApiResponse::json(200, body);
}

} // namespace trovix::api
