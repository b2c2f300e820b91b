// The folder, processing and scan tools with bodies of their own: each checks
// its one identifying argument and sends one internal request.
#include "Trovix/mcp/McpToolExecutor.hpp"

namespace trovix::mcp {

using api::HttpMethod;
using Object = AnyCodableValue::Object;

// limit and offset are independent, and either may be missing. Query values are strings, so limit
// 20 with offset 40 is sent as "20" and "40"; neither is range-checked here.
McpToolResult McpToolExecutor::listFolderContents(const Object& arguments) const {
    const auto* id = stringArgument(arguments, "folder_id");
    if (!id) return missingParameter("folder_id");
    std::map<std::string, std::string> query;
    if (const auto limit = intArgument(arguments, "limit")) query["limit"] = std::to_string(*limit);
    if (const auto offset = intArgument(arguments, "offset")) query["offset"] = std::to_string(*offset);
    return convert(send(HttpMethod::get, "/api/v1/folders/" + *id + "/contents", {{"id", *id}}, query),
                   Conversion::structured);
}

// Without a force argument the request has no body at all. With one, the body is sent even for
// false, as {"force": false}, because the test is for presence, not for truth.
McpToolResult McpToolExecutor::reprocessDocument(const Object& arguments) const {
    const auto* id = stringArgument(arguments, "document_id");
    if (!id) return missingParameter("document_id");
    std::optional<nlohmann::json> body;
    if (const auto force = boolArgument(arguments, "force")) body = nlohmann::json{{"force", *force}};
    return convert(send(HttpMethod::post, "/api/v1/documents/" + *id + "/reprocess", {{"id", *id}}, {}, body),
                   Conversion::plain);
}

// The id belongs between the two path pieces: folder id 7 gives /api/v1/folders/7/rescan. The
// other tools built on identifiedRoute follow the same pattern.
McpToolResult McpToolExecutor::rescanFolder(const Object& arguments) const {
    return identifiedRoute(arguments, "folder_id", HttpMethod::post, "/api/v1/folders/", "/rescan", Conversion::plain);
}

// Converted as structured, unlike the processing status below, which is plain. Changing the
// conversion changes the form of the result clients receive.
McpToolResult McpToolExecutor::getFolderStats(const Object& arguments) const {
    return identifiedRoute(arguments, "folder_id", HttpMethod::get, "/api/v1/folders/", "/stats",
                           Conversion::structured);
}

McpToolResult McpToolExecutor::getFolderProcessingStatus(const Object& arguments) const {
    return identifiedRoute(arguments, "folder_id", HttpMethod::get, "/api/v1/folders/", "/processing",
                           Conversion::plain);
}

// The identifying argument here is scan_id, and that is also the name a missing-argument message
// has to give.
McpToolResult McpToolExecutor::markScanAsRead(const Object& arguments) const {
    return identifiedRoute(arguments, "scan_id", HttpMethod::post, "/api/v1/scans/recent/", "/read", Conversion::plain);
}

// The path goes in the JSON body since the folder has no id yet. This tool only requires that the
// argument is there; judging the path is left to the route.
McpToolResult McpToolExecutor::addFolder(const Object& arguments) const {
    const auto* path = stringArgument(arguments, "path");
    if (!path) return missingParameter("path");
    return convert(send(HttpMethod::post, "/api/v1/folders", {}, {}, nlohmann::json{{"path", *path}}), Conversion::plain);
}

// The confirmation is tested before folder_id, so an unconfirmed call never reaches the route.
McpToolResult McpToolExecutor::deleteFolder(const Object& arguments) const {
    if (!confirmed(arguments)) return confirmationRefused();
    return identifiedRoute(arguments, "folder_id", HttpMethod::delete_, "/api/v1/folders/", "", Conversion::plain);
}

} // namespace trovix::mcp
