// The document and search tools: each checks the arguments it needs, sends
// one internal request to the document routes and converts the answer.
#include "Trovix/mcp/McpToolExecutor.hpp"

#include "Trovix/api/documents/ApiDocumentLookup.hpp"

namespace trovix::mcp {

using api::HttpMethod;
using Object = AnyCodableValue::Object;

namespace {

// Without a page argument the map stays empty, so the request names no page and the choice is left
// to the route. With page 3 it holds page = "3"; the number is passed on without a range check.
std::map<std::string, std::string> pageQuery(const Object& arguments) {
    if (const auto page = intArgument(arguments, "page")) return {{"page", std::to_string(*page)}};
    return {};
}

} // namespace

// Only the query is required, and an empty one is still sent. The optional arguments enter the
// body only when the caller gave them, so a missing limit reaches the route as a missing key
// rather than as a made-up default.
McpToolResult McpToolExecutor::searchDocuments(const Object& arguments) const {
    const auto* query = stringArgument(arguments, "query");
    if (!query) return missingParameter("query");
    // The doubled braces matter: nlohmann::json builds an object from a list of pairs that begin
    // with a string. With single braces this would become the array ["query", ...].
    nlohmann::json body{{"query", *query}};
    if (const auto limit = intArgument(arguments, "limit")) body["limit"] = *limit;
    if (const auto* sort = stringArgument(arguments, "sort_order")) body["sort_order"] = *sort;
    if (auto folders = stringListArgument(arguments, "folders")) {
        // Clients pass folder IDs from list_folders, as the description says;
        // the search takes folder paths. An entry that names a registered
        // folder's ID stands for its path, any other entry is taken as a path.
        const auto paths = documents.searchFolderPaths();
        // Entries are rewritten in place through the reference, so number and order stay as the
        // caller gave them. The index found belongs to this one copy of the paths; fetching the
        // paths again between lookup and use could make it point at another folder.
        for (auto& folder : *folders)
            if (const auto index = api::ApiDocumentLookup::findFolder(folder, paths)) folder = paths[*index];
        body["folders"] = *folders;
    }
    if (const auto sources = stringListArgument(arguments, "source_types")) body["source_types"] = *sources;
    if (const auto pages = boolArgument(arguments, "include_pages")) body["include_pages"] = *pages;
    // Set after the optional arguments and without a condition, so a tool call can't switch off
    // snippets or match counts.
    body["include_snippets"] = true;
    body["include_match_count"] = true;
    return convert(send(HttpMethod::post, "/api/v1/search", {}, {}, body), Conversion::structured);
}

// The id goes to send twice: as part of the path and as the path parameter "id". The page travels
// separately, in the query.
McpToolResult McpToolExecutor::getDocumentText(const Object& arguments) const {
    const auto* id = stringArgument(arguments, "document_id");
    if (!id) return missingParameter("document_id");
    return convert(send(HttpMethod::get, "/api/v1/documents/" + *id + "/text", {{"id", *id}}, pageQuery(arguments)),
                   Conversion::structured);
}

McpToolResult McpToolExecutor::getDocumentMetadata(const Object& arguments) const {
    return identifiedRoute(arguments, "document_id", HttpMethod::get, "/api/v1/documents/", "", Conversion::structured);
}

// The file path travels as a query value, not as part of the route, so its slashes don't add route
// segments.
McpToolResult McpToolExecutor::getDocumentByPath(const Object& arguments) const {
    const auto* path = stringArgument(arguments, "path");
    if (!path) return missingParameter("path");
    return convert(send(HttpMethod::get, "/api/v1/documents/by-path", {}, {{"path", *path}}), Conversion::structured);
}

// The answer goes through pngImageResult instead of convert, because this route delivers a picture
// rather than JSON.
McpToolResult McpToolExecutor::getDocumentThumbnail(const Object& arguments) const {
    const auto* id = stringArgument(arguments, "document_id");
    if (!id) return missingParameter("document_id");
    const auto response =
        send(HttpMethod::get, "/api/v1/documents/" + *id + "/thumbnail", {{"id", *id}}, pageQuery(arguments));
    return pngImageResult(response);
}

// The format is fixed to JSON. The two flags are tested for presence, not for truth:
// include_ocr_text = false is sent as false, while leaving it out sends no key at all.
McpToolResult McpToolExecutor::exportDocuments(const Object& arguments) const {
    const auto ids = stringListArgument(arguments, "document_ids");
    if (!ids) return missingParameter("document_ids");
    nlohmann::json body{{"document_ids", *ids}, {"format", "json"}};
    if (const auto text = boolArgument(arguments, "include_ocr_text")) body["include_ocr_text"] = *text;
    if (const auto metadata = boolArgument(arguments, "include_metadata")) body["include_metadata"] = *metadata;
    return convert(send(HttpMethod::post, "/api/v1/export", {}, {}, body), Conversion::plain);
}

McpToolResult McpToolExecutor::getDocumentOcrRects(const Object& arguments) const {
    const auto* id = stringArgument(arguments, "document_id");
    if (!id) return missingParameter("document_id");
    return convert(send(HttpMethod::get, "/api/v1/documents/" + *id + "/ocr-rects", {{"id", *id}}, pageQuery(arguments)),
                   Conversion::plain);
}

// Confirmation comes before the id check, so an unconfirmed call sends nothing and gets the
// confirmation refusal even when document_id is missing too.
McpToolResult McpToolExecutor::deleteDocument(const Object& arguments) const {
    if (!confirmed(arguments)) return confirmationRefused();
    return identifiedRoute(arguments, "document_id", HttpMethod::delete_, "/api/v1/documents/", "", Conversion::plain);
}

// As with a single deletion, nothing is sent before the caller has confirmed. All ids then go out
// in one request, so the tool returns one answer for the whole list.
McpToolResult McpToolExecutor::bulkDeleteDocuments(const Object& arguments) const {
    if (!confirmed(arguments)) return confirmationRefused();
    const auto ids = stringListArgument(arguments, "document_ids");
    if (!ids) return missingParameter("document_ids");
    return convert(send(HttpMethod::post, "/api/v1/documents/bulk/delete", {}, {}, nlohmann::json{{"document_ids", *ids}}),
                   Conversion::plain);
}

} // namespace trovix::mcp
