// McpHandlerResources.cpp — documents as MCP resources, served by internal
// requests to the API's own handlers.
//
//   resources/list  GET /api/v1/scans/recent → the first 50 items as
//                   {"uri": "trx://document/<id>", "name", "title": file name,
//                    "mimeType": "text/plain", "description": "Scanned <created_at> — <path>" or the path}
//                   Any trouble with that request gives an empty list.
//   resources/read  "trx://document/<id>" → GET /api/v1/documents/<id>/text →
//                   one text: per page "— <file name>, page <n> —\n<text>", pages
//                   joined by a blank line, cut after 120000 characters with a note.
//                   Anything else: -32002 "Resource not found: <uri>", data {"uri"};
//                   a failed document request is recorded as "mcp.tool_errors".
#include "Trovix/mcp/McpHandler.hpp"

#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "UlaTools/TextHelpers.hpp"

namespace trovix::mcp {
namespace {

// Listing puts this in front of the id and reading strips it again, so both must use the same
// prefix or listed resources can't be opened.
constexpr std::string_view documentUriPrefix = "trx://document/";

// The three plain strings are required in the body; only createdAt may be missing, which changes
// the description of the resource.
struct RecentScan {
    std::string id;
    std::string fileName;
    std::string filePath;
    std::optional<std::string> createdAt;
};

// The page number is the one the body states, not the position in the array, so gaps in the
// numbering survive into the joined text.
struct DocumentPage {
    std::int64_t page = 0;
    std::string text;
};

struct DocumentText {
    std::string fileName;
    std::vector<DocumentPage> pages;
};

// Null for a missing key as well as for a value that isn't a string. The pointer leads into the
// JSON object and ends with it, so callers copy the text into their own structs.
const std::string* text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

/// The items of a recent-scans body; nothing when it doesn't have that shape.
std::optional<std::vector<RecentScan>> decodeRecentScans(const std::optional<std::string>& body) {
    if (!body) return std::nullopt;
    // Parsing with exceptions turned off gives a discarded value for malformed text. That isn't an
    // object, so the check below covers broken JSON too.
    const auto json = nlohmann::json::parse(*body, nullptr, false);
    if (!json.is_object() || !json.contains("items") || !json["items"].is_array()) return std::nullopt;
    std::vector<RecentScan> scans;
    for (const auto& item : json["items"]) {
        // One item of the wrong shape rejects the whole body, not just that item; resources/list
        // then answers an empty list.
        if (!item.is_object()) return std::nullopt;
        const std::string* id = text(item, "id");
        const std::string* fileName = text(item, "file_name");
        const std::string* filePath = text(item, "file_path");
        if (!id || !fileName || !filePath) return std::nullopt;
        RecentScan scan{*id, *fileName, *filePath, std::nullopt};
        // A created_at that is absent or null leaves createdAt unset. Any other value that isn't a
        // string, such as a number, rejects the body.
        if (auto created = item.find("created_at"); created != item.end() && !created->is_null()) {
            if (!created->is_string()) return std::nullopt;
            scan.createdAt = created->get<std::string>();
        }
        scans.push_back(std::move(scan));
    }
    return scans;
}

/// The file name and pages of a document-text body; nothing when it doesn't have that shape.
std::optional<DocumentText> decodeDocumentText(const std::optional<std::string>& body) {
    if (!body) return std::nullopt;
    const auto json = nlohmann::json::parse(*body, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const std::string* fileName = text(json, "file_name");
    auto pages = json.find("pages");
    if (!fileName || pages == json.end() || !pages->is_array()) return std::nullopt;
    DocumentText document{*fileName, {}};
    for (const auto& page : *pages) {
        // As with the scans, a single bad page rejects the whole document, so a client doesn't get
        // a text with pages silently left out.
        if (!page.is_object()) return std::nullopt;
        auto number = page.find("page");
        const std::string* pageText = text(page, "text");
        if (number == page.end() || !pageText) return std::nullopt;
        // A page number that wholeInt64 can't turn into an integer counts as a wrong shape.
        const auto whole = wholeInt64(*number);
        if (!whole) return std::nullopt;
        document.pages.push_back(DocumentPage{*whole, *pageText});
    }
    return document;
}

// Without a creation date the description is the bare path, so no half-empty "Scanned" text
// appears.
AnyCodableValue recentScanResource(const RecentScan& scan) {
    const std::string description =
        scan.createdAt ? "Scanned " + *scan.createdAt + " \u2014 " + scan.filePath : scan.filePath;
    return AnyCodableValue::Object{
        {"uri", std::string(documentUriPrefix) + scan.id},
        {"name", scan.fileName},
        {"title", scan.fileName},
        {"mimeType", "text/plain"},
        {"description", description},
    };
}

// Serves foreign URIs and failed documents alike, so the client sees no difference; only the
// second case leaves a diagnostics event.
JsonRpcError resourceNotFound(const std::string& uri) {
    return JsonRpcError{JsonRpcErrorCode::resourceNotFound, "Resource not found: " + uri,
                        AnyCodableValue(AnyCodableValue::Object{{"uri", uri}})};
}

} // namespace

// The status code isn't looked at: whether there is a list depends on the shape of the body alone.
AnyCodableValue McpHandler::handleResourcesList() const {
    api::ApiRequest request;
    request.method = api::HttpMethod::get;
    request.path = "/api/v1/scans/recent";
    const auto scans = decodeRecentScans(context.internalRoutes(request).body);
    AnyCodableValue::Array resources;
    // Takes the items in the order of the body and stops at maxListedResources. The answer doesn't
    // say that more exist.
    if (scans)
        for (std::size_t i = 0; i < scans->size() && i < maxListedResources; ++i)
            resources.push_back(recentScanResource((*scans)[i]));
    return AnyCodableValue::Object{{"resources", std::move(resources)}};
}

// A missing uri, or one that isn't a string, is an invalid-params error; a string that leads to no
// readable document is "Resource not found".
McpHandler::MethodOutcome McpHandler::handleResourcesRead(const std::optional<AnyCodableValue::Object>& params) const {
    const AnyCodableValue* uriValue = nullptr;
    if (params)
        if (auto it = params->find("uri"); it != params->end()) uriValue = &it->second;
    if (!uriValue || !uriValue->string()) return JsonRpcError{JsonRpcErrorCode::invalidParams, "Invalid params", {}};
    const std::string& uri = *uriValue->string();
    if (!uri.starts_with(documentUriPrefix)) return resourceNotFound(uri);

    const std::string id = uri.substr(documentUriPrefix.size());
    api::ApiRequest request;
    request.method = api::HttpMethod::get;
    request.path = "/api/v1/documents/" + id + "/text";
    request.pathParameters = {{"id", id}};
    const api::ApiResponse response = context.internalRoutes(request);
    // The body is decoded only for status 200, so an error body can't be taken for a document.
    const auto document = response.statusCode == 200 ? decodeDocumentText(response.body) : std::nullopt;
    if (!document) {
        // The status tells two failures apart: a 200 in this event means the body didn't have the
        // expected shape, any other value that the request itself failed.
        context.diagnostics->record("mcp.tool_errors",
                                    "resources/read " + uri + " \u2192 " + std::to_string(response.statusCode));
        return resourceNotFound(uri);
    }

    // Two pages of a.pdf give "— a.pdf, page 1 —\nfoo\n\n— a.pdf, page 2 —\nbar". A document
    // without pages gives an empty text, not an error.
    std::string joined;
    for (std::size_t i = 0; i < document->pages.size(); ++i) {
        const DocumentPage& page = document->pages[i];
        if (i > 0) joined += "\n\n";
        joined += "\u2014 " + document->fileName + ", page " + std::to_string(page.page) + " \u2014\n" + page.text;
    }
    // The limit counts characters, not bytes, and includes the page headings. The note is added
    // after the cut, so a truncated text ends up longer than the limit by the length of the note.
    if (ula::characterCount(joined) > maxResourceCharacters)
        joined = ula::prefix(joined, maxResourceCharacters) +
                 "\n\n\u2026 truncated \u2014 use get_document_text with page=\u2026 for the rest";

    // uri is repeated as the client sent it, while the name comes from the document body.
    AnyCodableValue::Object content{
        {"uri", uri}, {"name", document->fileName}, {"mimeType", "text/plain"}, {"text", joined}};
    return AnyCodableValue(AnyCodableValue::Object{{"contents", AnyCodableValue::Array{std::move(content)}}});
}

} // namespace trovix::mcp
