// The app state and navigation tools: get_app_status answers by itself; the
// others send one internal request to the window's remote-control routes,
// which do their work on the main thread, and pass the answer on as plain
// text (ui_screenshot as an image when the route sends a PNG).
//
// Arguments of the wrong type are left out of the bodies without a message;
// the route answers as it does for a missing member.
#include "Trovix/mcp/McpToolExecutor.hpp"

namespace trovix::mcp {

using api::HttpMethod;
using Object = AnyCodableValue::Object;

namespace {

/// The members of `names` that are string arguments, copied unchanged.
void copyStrings(const Object& arguments, std::initializer_list<std::string_view> names, nlohmann::json& body) {
    for (const auto name : names)
        if (const auto* text = stringArgument(arguments, name)) body[std::string(name)] = *text;
}

/// The body of the reveal and open routes: document_id and file_path when they are strings.
nlohmann::json fileBody(const Object& arguments) {
    auto body = nlohmann::json::object();
    copyStrings(arguments, {"document_id", "file_path"}, body);
    return body;
}

} // namespace

McpToolResult McpToolExecutor::appStatus(const Object&) const {
    const auto identity = app.identity();
    const auto version = identity.version.value_or("unknown");
    const auto build = identity.build.value_or("unknown");
    // nlohmann::json keeps its members sorted: build, port, status, version.
    const nlohmann::json status{{"status", "ok"}, {"version", version}, {"build", build}, {"port", app.port()}};
    std::string text;
    try {
        text = status.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return McpToolResult{{McpToolContent::textItem("App is running, version " + version)}, false, std::nullopt};
    }
    return McpToolResult{{McpToolContent::textItem(text)}, false, AnyCodableValue::decodeJson(status)};
}

McpToolResult McpToolExecutor::uiSearch(const Object& arguments) const {
    const auto* query = stringArgument(arguments, "query");
    if (!query) return missingParameter("query");
    return convert(send(HttpMethod::post, "/api/v1/ui/search", {}, {}, nlohmann::json{{"query", *query}}),
                   Conversion::plain);
}

McpToolResult McpToolExecutor::uiNavigate(const Object& arguments) const {
    auto body = nlohmann::json::object();
    copyStrings(arguments, {"direction", "document_id"}, body);
    if (const auto index = intArgument(arguments, "index")) body["index"] = *index;
    const auto* path = body.contains("direction") ? "/api/v1/ui/navigate" : "/api/v1/ui/select";
    return convert(send(HttpMethod::post, path, {}, {}, body), Conversion::plain);
}

McpToolResult McpToolExecutor::uiSelectDocument(const Object& arguments) const {
    auto body = nlohmann::json::object();
    copyStrings(arguments, {"document_id"}, body);
    if (const auto index = intArgument(arguments, "index")) body["index"] = *index;
    return convert(send(HttpMethod::post, "/api/v1/ui/select", {}, {}, body), Conversion::plain);
}

McpToolResult McpToolExecutor::uiScreenshot(const Object&) const {
    return pngImageResult(send(HttpMethod::get, "/api/v1/ui/screenshot"));
}

nlohmann::json McpToolExecutor::showInAppBody(const Object& arguments) {
    auto body = nlohmann::json::object();
    if (const auto* id = stringArgument(arguments, "document_id")) body["document_id"] = *id;
    else if (const auto id = intArgument(arguments, "document_id")) body["document_id"] = std::to_string(*id);
    copyStrings(arguments, {"query"}, body);
    if (const auto page = arguments.find("page"); page != arguments.end()) {
        // A page that is no whole number still goes out, as text, so that the
        // route refuses it instead of silently showing the first page.
        if (const auto number = readWholeNumber(page->second)) body["page"] = *number;
        else if (const auto* text = page->second.string()) body["page"] = *text;
        else body["page"] = page->second.encoded().value_or("not a number");
    }
    return body;
}

McpToolResult McpToolExecutor::showInApp(const Object& arguments) const {
    return convert(send(HttpMethod::post, "/api/v1/ui/show", {}, {}, showInAppBody(arguments)), Conversion::plain);
}

McpToolResult McpToolExecutor::openInFinder(const Object& arguments) const {
    return convert(send(HttpMethod::post, "/api/v1/ui/open-in-finder", {}, {}, fileBody(arguments)), Conversion::plain);
}

McpToolResult McpToolExecutor::openDocumentExternal(const Object& arguments) const {
    return convert(send(HttpMethod::post, "/api/v1/ui/open-external", {}, {}, fileBody(arguments)), Conversion::plain);
}

} // namespace trovix::mcp
