// The settings, cloud and mobile tools with bodies of their own. Each sends
// one internal request to the settings, cloud-conversion or mobile-sync
// routes and passes the answer on as plain text; the routes check the values.
#include "Trovix/mcp/McpToolExecutor.hpp"

#include <algorithm>
#include <array>

namespace trovix::mcp {

using api::HttpMethod;
using Object = AnyCodableValue::Object;

namespace {

/// The arguments as a JSON body, or none when no member is left without the nulls.
std::optional<nlohmann::json> bodyWhenGiven(const Object& arguments) {
    auto body = McpToolExecutor::plainJsonObject(arguments);
    if (body.empty()) return std::nullopt;
    return body;
}

} // namespace

McpToolResult McpToolExecutor::getSettings(const Object& arguments) const {
    const auto* given = stringArgument(arguments, "category");
    const std::string category = given ? *given : "all";
    if (category == "file_types")
        return convert(send(HttpMethod::get, "/api/v1/settings/file-types"), Conversion::plain);
    const auto all = send(HttpMethod::get, "/api/v1/settings");
    static constexpr std::array<std::string_view, 4> groups{"search", "processing", "appearance", "server"};
    if (std::find(groups.begin(), groups.end(), category) == groups.end() || all.statusCode != 200 || !all.body)
        return convert(all, Conversion::plain);
    // One group is the same object the settings route answers for it.
    const auto settings = nlohmann::json::parse(*all.body, nullptr, false);
    if (!settings.is_object() || !settings.contains(category) || !settings[category].is_object())
        return convert(all, Conversion::plain);
    return McpToolResult{{McpToolContent::textItem(compactJson(settings[category]))}, false, std::nullopt};
}

McpToolResult McpToolExecutor::listCloudItems(const Object& arguments) const {
    std::map<std::string, std::string> query;
    if (const auto* state = stringArgument(arguments, "state")) query["state"] = *state;
    return convert(send(HttpMethod::get, "/api/v1/cloud/items", {}, query), Conversion::plain);
}

McpToolResult McpToolExecutor::cloudSync(const Object& arguments) const {
    return convert(send(HttpMethod::post, "/api/v1/cloud/sync", {}, {}, bodyWhenGiven(arguments)), Conversion::plain);
}

McpToolResult McpToolExecutor::mobileSync(const Object& arguments) const {
    return convert(send(HttpMethod::post, "/api/v1/mobile/sync", {}, {}, bodyWhenGiven(arguments)), Conversion::plain);
}

McpToolResult McpToolExecutor::confirmMobilePairing(const Object& arguments) const {
    if (!confirmed(arguments)) return confirmationRefused();
    auto body = plainJsonObject(arguments);
    body.erase("confirm");
    return convert(send(HttpMethod::post, "/api/v1/mobile/confirm-pairing", {}, {}, body), Conversion::plain);
}

} // namespace trovix::mcp
