/*
 * Turns a named tool call into one result for the client. execute looks the name up in the table
 * of roads and either sends one internal API request through runRoute or calls the member function
 * the entry points at. send builds the request, and convert wraps the response as plain text or as
 * text plus structured content. Arguments are reshaped on the way: plainJsonObject for bodies,
 * queryParameters for query maps, readWholeNumber and readBoolean for loosely typed values.
 */
#include "Trovix/mcp/McpToolExecutor.hpp"

#include "Trovix/mcp/McpHandler.hpp"
#include "Trovix/mcp/McpToolCatalog.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace trovix::mcp {

using api::HttpMethod;
using Object = AnyCodableValue::Object;

// One table entry, read in one of two ways. With Kind::route, runRoute uses method, path,
// arguments and conversion. With Kind::body only the member pointer counts; the GET and the empty
// path that of() fills in are never read, because execute looks at kind first.
struct McpToolExecutor::Road {
    enum class Kind { route, body } kind = Kind::route;
    HttpMethod method = HttpMethod::get;
    std::string path;
    /// Route arguments: none (ignored), query parameters or a JSON body.
    std::optional<ArgumentMode> arguments;
    Conversion conversion = Conversion::plain;
    Body body = nullptr;

    static Road route(HttpMethod method, std::string path, Conversion conversion = Conversion::plain,
                      std::optional<ArgumentMode> arguments = std::nullopt) {
        return Road{Kind::route, method, std::move(path), arguments, conversion, nullptr};
    }
    static Road of(Body body) { return Road{Kind::body, HttpMethod::get, {}, std::nullopt, Conversion::plain, body}; }
};

// Adding a tool takes an entry here and a definition in the catalogue under the same spelling:
// servedTools lists from the catalogue alone and execute looks only here. A name on one side only
// is either listed but answered with "Unknown tool", or callable but not listed. Names must be
// unique, since the map keeps one entry per key.
const std::map<std::string, McpToolExecutor::Road, std::less<>>& McpToolExecutor::roads() {
    using C = Conversion;
    using A = ArgumentMode;
    using M = HttpMethod;
    using E = McpToolExecutor;
    static const auto* table = new std::map<std::string, Road, std::less<>>{
        // Document and search tools.
        {"search_documents", Road::of(&E::searchDocuments)},
        {"get_document_text", Road::of(&E::getDocumentText)},
        {"get_document_metadata", Road::of(&E::getDocumentMetadata)},
        {"get_document_by_path", Road::of(&E::getDocumentByPath)},
        {"get_document_thumbnail", Road::of(&E::getDocumentThumbnail)},
        {"export_documents", Road::of(&E::exportDocuments)},
        {"get_document_ocr_rects", Road::of(&E::getDocumentOcrRects)},
        {"delete_document", Road::of(&E::deleteDocument)},
        {"bulk_delete_documents", Road::of(&E::bulkDeleteDocuments)},
        {"upload_document", Road::of(&E::uploadDocument)},
        {"get_document_file", Road::of(&E::getDocumentFile)},
        // Folder, processing and scan tools.
        {"list_folders", Road::route(M::get, "/api/v1/folders", C::structured)},
        {"list_folder_contents", Road::of(&E::listFolderContents)},
        {"get_processing_status", Road::route(M::get, "/api/v1/processing/stats", C::structured)},
        {"reprocess_document", Road::of(&E::reprocessDocument)},
        {"rescan_folder", Road::of(&E::rescanFolder)},
        {"get_folder_stats", Road::of(&E::getFolderStats)},
        {"get_folder_processing_status", Road::of(&E::getFolderProcessingStatus)},
        {"get_processing_progress", Road::route(M::get, "/api/v1/processing/progress")},
        {"list_recent_scans", Road::route(M::get, "/api/v1/scans/recent", C::structured)},
        {"get_unread_scan_count", Road::route(M::get, "/api/v1/scans/recent/unread-count")},
        {"mark_scan_as_read", Road::of(&E::markScanAsRead)},
        {"add_folder", Road::of(&E::addFolder)},
        {"delete_folder", Road::of(&E::deleteFolder)},
        // Manual tools.
        {"search_manual", Road::of(&E::searchManual)},
        {"get_manual_section", Road::of(&E::getManualSection)},
        // Interface, settings, cloud and mobile routes.
        {"get_ui_state", Road::route(M::get, "/api/v1/ui/state")},
        {"get_search_state", Road::route(M::get, "/api/v1/ui/search-state")},
        {"patch_settings_search", Road::route(M::patch, "/api/v1/settings/search", C::plain, A::body)},
        {"patch_settings_processing", Road::route(M::patch, "/api/v1/settings/processing", C::plain, A::body)},
        {"patch_settings_appearance", Road::route(M::patch, "/api/v1/settings/appearance", C::plain, A::body)},
        {"patch_settings_sharing", Road::route(M::patch, "/api/v1/settings/sharing", C::plain, A::body)},
        {"ui_list_items", Road::route(M::get, "/api/v1/ui/list-items")},
        {"ui_get_zoom", Road::route(M::get, "/api/v1/ui/zoom")},
        {"ui_set_zoom", Road::route(M::patch, "/api/v1/ui/zoom", C::plain, A::body)},
        {"ui_get_page", Road::route(M::get, "/api/v1/ui/page")},
        {"ui_get_transcript", Road::route(M::get, "/api/v1/ui/transcript")},
        {"ui_get_sort", Road::route(M::get, "/api/v1/ui/sort")},
        {"ui_set_sort", Road::route(M::patch, "/api/v1/ui/sort", C::plain, A::body)},
        {"ui_get_filters", Road::route(M::get, "/api/v1/ui/filters")},
        {"ui_get_popups", Road::route(M::get, "/api/v1/ui/popups")},
        {"ui_dismiss_popup", Road::route(M::post, "/api/v1/ui/popups/dismiss", C::plain, A::body)},
        {"ui_list_alerts", Road::route(M::get, "/api/v1/alerts")},
        {"get_cloud_status", Road::route(M::get, "/api/v1/cloud/status")},
        {"get_mobile_sync_status", Road::route(M::get, "/api/v1/mobile/status")},
        {"list_mobile_devices", Road::route(M::get, "/api/v1/mobile/devices")},
        // Mail routes.
        {"get_mail_index_status", Road::route(M::get, "/api/v1/mail/status", C::structured, A::query)},
        {"get_mail_recent", Road::route(M::get, "/api/v1/mail/recent", C::structured, A::query)},
        {"list_inbox", Road::route(M::get, "/api/v1/mail/inbox", C::structured, A::query)},
        {"get_mail_mailboxes", Road::route(M::get, "/api/v1/mail/mailboxes", C::plain, A::query)},
        {"list_mail_attachments", Road::of(&E::listMailAttachments)},
        {"setup_apple_mail", Road::route(M::post, "/api/v1/mail/setup", C::plain, A::body)},
        {"disable_apple_mail", Road::route(M::post, "/api/v1/mail/disable", C::plain, A::query)},
        {"clear_mail_index", Road::route(M::post, "/api/v1/mail/clear-index", C::plain, A::query)},
        {"reindex_apple_mail", Road::route(M::post, "/api/v1/mail/reindex", C::plain, A::query)},
        {"get_mail_full_index_status", Road::route(M::get, "/api/v1/mail/index-status", C::plain, A::query)},
        {"list_incomplete_mails", Road::route(M::get, "/api/v1/mail/incomplete", C::plain, A::query)},
        {"retry_incomplete_mails", Road::route(M::post, "/api/v1/mail/retry-incomplete", C::plain, A::query)},
        {"cleanup_stale_mail_meta", Road::route(M::post, "/api/v1/mail/cleanup-stale", C::plain, A::query)},
        {"list_mail_cloud_jobs", Road::route(M::get, "/api/v1/mail/cloud-jobs", C::plain, A::query)},
        {"retry_failed_mail_cloud_jobs", Road::route(M::post, "/api/v1/mail/cloud-jobs/retry", C::plain, A::query)},
        {"cancel_pending_mail_cloud_jobs", Road::route(M::post, "/api/v1/mail/cloud-jobs/cancel", C::plain, A::query)},
        {"tick_mail_cloud_worker", Road::route(M::post, "/api/v1/mail/cloud-jobs/tick", C::plain, A::query)},
        {"create_mail_draft", Road::route(M::post, "/api/v1/mail/draft", C::plain, A::body)},
        // App state and navigation tools.
        {"get_app_status", Road::of(&E::appStatus)},
        {"ui_search", Road::of(&E::uiSearch)},
        {"ui_navigate", Road::of(&E::uiNavigate)},
        {"ui_select_document", Road::of(&E::uiSelectDocument)},
        {"ui_screenshot", Road::of(&E::uiScreenshot)},
        {"show_in_app", Road::of(&E::showInApp)},
        {"open_in_finder", Road::of(&E::openInFinder)},
        {"open_document_external", Road::of(&E::openDocumentExternal)},
        // UI panel tools with bodies of their own.
        {"ui_set_page", Road::of(&E::uiSetPage)},
        {"ui_set_transcript", Road::of(&E::uiSetTranscript)},
        {"ui_set_filters", Road::of(&E::uiSetFilters)},
        {"ui_dismiss_alert", Road::of(&E::uiDismissAlert)},
        // Settings, cloud and mobile tools with bodies of their own.
        {"get_settings", Road::of(&E::getSettings)},
        {"list_cloud_items", Road::of(&E::listCloudItems)},
        {"cloud_sync", Road::of(&E::cloudSync)},
        {"mobile_sync", Road::of(&E::mobileSync)},
        {"confirm_mobile_pairing", Road::of(&E::confirmMobilePairing)},
        // Mail tools with bodies of their own.
        {"search_mail", Road::of(&E::searchMail)},
        {"get_mail_detail", Road::of(&E::getMailDetail)},
        {"get_mail_body", Road::of(&E::getMailBody)},
        {"get_mail_by_rowid", Road::of(&E::getMailByRowid)},
        {"get_mail_message_metadata", Road::of(&E::getMailMessageMetadata)},
        {"open_in_apple_mail", Road::of(&E::openInAppleMail)},
        {"reveal_mail_in_finder", Road::of(&E::revealMailInFinder)},
        {"get_mail_attachment", Road::of(&E::getMailAttachment)},
        {"get_mail_raw", Road::of(&E::getMailRaw)},
    };
    return *table;
}

McpToolExecutor::McpToolExecutor(api::RouteHandler internalRoutes, api::DocumentApiContext documents,
                                 const McpManualStore& manual, std::function<std::string()> preferredLanguage,
                                 McpAppFacts app, api::MailApiContext mail)
    : internalRoutes(std::move(internalRoutes)), documents(std::move(documents)), manual(manual),
      preferredLanguage(std::move(preferredLanguage)), app(std::move(app)), mailApi(std::move(mail)) {}

// The factory captures nothing: each call builds a new executor from the context it is given and
// hands it to a new handler, while the manual store is the shared one.
std::function<std::shared_ptr<api::McpEndpoint>(const api::McpEndpointContext&)> McpToolExecutor::endpointFactory() {
    return [](const api::McpEndpointContext& context) {
        McpAppFacts app;
        // Copied only when the context supplies one; otherwise the default in McpAppFacts stays.
        // The port follows the same rule.
        if (context.appIdentity) app.identity = context.appIdentity;
        if (context.actualPort) app.port = context.actualPort;
        return std::make_shared<McpHandler>(
            context, std::make_shared<McpToolExecutor>(context.internalRoutes, context.documents,
                                                       McpManualStore::shared(), systemPreferredLanguage, std::move(app),
                                                       context.mail));
    };
}

std::vector<McpToolDefinition> McpToolExecutor::servedTools() const { return McpToolCatalog::shared().served(); }

// A name without an entry gives a failed result, not an exception. "list_folders" goes to runRoute
// as GET /api/v1/folders, while "search_documents" calls searchDocuments with the arguments as
// they came.
McpToolResult McpToolExecutor::execute(const std::string& name, const Object& arguments) {
    const auto& table = roads();
    const auto road = table.find(name);
    if (road == table.end()) return McpToolResult::failure("Unknown tool: " + name);
    if (road->second.kind == Road::Kind::body) return (this->*road->second.body)(arguments);
    return runRoute(road->second, arguments);
}

// At most one of query and body is filled. list_inbox with {"limit": 5} sends the query entry
// limit=5 and no body, ui_set_zoom sends its arguments as JSON, and get_ui_state sends neither,
// because an unset mode equals neither value.
McpToolResult McpToolExecutor::runRoute(const Road& road, const Object& arguments) const {
    std::map<std::string, std::string> query;
    std::optional<nlohmann::json> body;
    if (road.arguments == ArgumentMode::query) query = queryParameters(arguments);
    if (road.arguments == ArgumentMode::body) body = plainJsonObject(arguments);
    return convert(send(road.method, road.path, {}, query, body), road.conversion);
}

// Without a string under name nothing is sent. The id goes out twice, inside the path and as the
// path parameter "id", whatever the tool calls its argument: prefix "/a/", id "7" and suffix "/b"
// give "/a/7/b" with id=7.
McpToolResult McpToolExecutor::identifiedRoute(const Object& arguments, std::string_view name, HttpMethod method,
                                               std::string_view prefix, std::string_view suffix,
                                               Conversion conversion) const {
    const auto* id = stringArgument(arguments, name);
    if (!id) return missingParameter(name);
    return convert(send(method, std::string(prefix) + *id + std::string(suffix), {{"id", *id}}), conversion);
}

api::ApiResponse McpToolExecutor::send(HttpMethod method, std::string path,
                                       const std::map<std::string, std::string>& pathParameters,
                                       const std::map<std::string, std::string>& query,
                                       const std::optional<nlohmann::json>& body) const {
    api::ApiRequest request;
    request.method = method;
    request.path = std::move(path);
    request.pathParameters = pathParameters;
    request.queryParameters = query;
    // No body and an empty object differ: without one request.body keeps its default, while an
    // object with no members goes out as "{}".
    if (body) request.body = compactJson(*body);
    return internalRoutes(request);
}

// Adds structured content only when the status is below 400 and the body is valid UTF-8 holding a
// JSON object. A 200 with "[1,2]" falls through to plainToolResult and goes out as text alone; so
// does a 404 with an error object, which is marked as failed there.
McpToolResult McpToolExecutor::toolResult(int status, const std::optional<std::string>& body) {
    if (body && ula::isValidUtf8(*body) && status <= 399) {
        try {
            auto value = AnyCodableValue::decode(*body);
            if (value.object()) return McpToolResult{{McpToolContent::textItem(*body)}, false, std::move(value)};
        } catch (const McpCodingError&) {
            // Not JSON: the text goes out without structured content.
        }
    }
    return plainToolResult(status, body);
}

// A readable body is shown whatever the status, so a 404 keeps its error document and gets isError
// set. Only without one does the status decide the text: 500 gives "Request failed with status
// 500", 204 gives "{}". Bytes that aren't UTF-8 count as no body, as JSON text can't carry them.
McpToolResult McpToolExecutor::plainToolResult(int status, const std::optional<std::string>& body) {
    const bool failed = status >= 400;
    if (body && ula::isValidUtf8(*body)) return McpToolResult{{McpToolContent::textItem(*body)}, failed, std::nullopt};
    if (failed) return McpToolResult::failure("Request failed with status " + std::to_string(status));
    return McpToolResult{{McpToolContent::textItem("{}")}, false, std::nullopt};
}

McpToolResult McpToolExecutor::convert(const api::ApiResponse& response, Conversion conversion) {
    return conversion == Conversion::structured ? toolResult(response.statusCode, response.body)
                                                : plainToolResult(response.statusCode, response.body);
}

namespace {

// Works with plainJsonObject to drop nulls at every depth. None means "leave this out", so [1,
// null, 2] becomes [1, 2] and later elements move up, while {"a": {"b": null}} becomes {"a": {}}:
// a container emptied this way stays.
std::optional<nlohmann::json> plainJson(const AnyCodableValue& value) {
    switch (value.kind()) {
    case AnyCodableValue::Kind::null:
        return std::nullopt;
    case AnyCodableValue::Kind::array: {
        auto array = nlohmann::json::array();
        for (const auto& element : *value.array())
            if (auto converted = plainJson(element)) array.push_back(std::move(*converted));
        return array;
    }
    case AnyCodableValue::Kind::object:
        return McpToolExecutor::plainJsonObject(*value.object());
    default:
        return value.json();
    }
}

} // namespace

// A member given as null thus looks to the route like one not given, so null can't be used to
// clear a value.
nlohmann::json McpToolExecutor::plainJsonObject(const Object& arguments) {
    auto object = nlohmann::json::object();
    for (const auto& [name, value] : arguments)
        if (auto converted = plainJson(value)) object[name] = std::move(*converted);
    return object;
}

// Text is tried first and passed unchanged; integers and booleans are spelled out. A value that
// reads as none of the three, such as a list, gets no entry and no error.
std::map<std::string, std::string> McpToolExecutor::queryParameters(const Object& arguments) {
    std::map<std::string, std::string> query;
    for (const auto& [name, value] : arguments) {
        if (const auto* text = value.string()) query[name] = *text;
        else if (const auto number = value.intValue()) query[name] = std::to_string(*number);
        else if (const auto flag = value.boolValue()) query[name] = *flag ? "true" : "false";
    }
    return query;
}

McpToolResult McpToolExecutor::dictionaryResult(const nlohmann::json& dictionary, bool structured) {
    if (!dictionary.is_object()) return McpToolResult::failure("Failed to encode response payload");
    std::string text;
    try {
        // The strict handler makes dump throw on a string that isn't valid UTF-8 instead of
        // altering it, so broken text ends as a failed result.
        text = dictionary.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return McpToolResult::failure("Failed to encode response payload");
    }
    McpToolResult result{{McpToolContent::textItem(text)}, false, std::nullopt};
    if (structured) result.structuredContent = AnyCodableValue::decodeJson(dictionary);
    return result;
}

// Text and structured content differ here. For {"name": "a.pdf", "data": "QUJD"} with payload
// "data", the text shows the name and a note pointing at structuredContent.data, while the
// structured content holds both members. A dictionary without the payload takes the ordinary way,
// with the same content in both.
McpToolResult McpToolExecutor::payloadResult(nlohmann::json dictionary, const std::string& payload) {
    if (!dictionary.is_object() || !dictionary.contains(payload)) return dictionaryResult(dictionary, true);
    // Twice the payload (text and structured) made a 5 MiB file a reply of
    // 14 MB, more than clients read in one message.
    nlohmann::json shown = dictionary;
    shown.erase(payload);
    shown["note"] =
        "The " + payload + " payload is not repeated in this text: it is in structuredContent." + payload + ".";
    // Passing true would build the structured content from the copy that has lost its payload.
    auto result = dictionaryResult(shown, false);
    if (!result.isError) result.structuredContent = AnyCodableValue::decodeJson(dictionary);
    return result;
}

// The image goes out as base64 because a JSON message can't hold raw bytes. The Content-Type must
// be exactly "image/png"; another type, an added parameter or a status other than 200 leads to the
// plain conversion, which keeps an error document readable.
McpToolResult McpToolExecutor::pngImageResult(const api::ApiResponse& response) {
    const auto type = response.headers.find("Content-Type");
    if (response.statusCode == 200 && response.body && type != response.headers.end() && type->second == "image/png")
        return McpToolResult{{McpToolContent{"image", std::nullopt, ula::base64Utf8(*response.body), "image/png"}},
                             false,
                             std::nullopt};
    return convert(response, Conversion::plain);
}

// Builds the API's own error document, so a refusal made before sending reads like one from a
// route; the 400 makes plainToolResult mark it as failed.
McpToolResult McpToolExecutor::argumentError(std::string_view message) {
    return plainToolResult(400, api::ApiResponse::error(400, "bad_request", message).body);
}

// The first variable that is set and not empty decides, in gettext's order. LANGUAGE may be a
// colon list, of which the first item is taken: "de_AT:de:en" gives "de_AT". An encoding suffix
// stays, so "de_DE.UTF-8" comes back whole; with none set the result is empty.
std::string McpToolExecutor::systemPreferredLanguage() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string text(value);
        return text.substr(0, text.find(':'));
    }
    return {};
}

namespace {

/// The text without ASCII white space and line ends at both ends.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(space);
    // Text of white space alone has to leave here, since substr would throw for a start at npos.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

// Takes whole numbers in looser forms too: 3.0 gives 3 and " +12 " gives 12. 2.5, "1.0", "1e3" and
// an empty text give none, so a caller can tell a wrong value from zero.
std::optional<std::int64_t> McpToolExecutor::readWholeNumber(const AnyCodableValue& value) {
    if (const auto number = value.intValue()) return number;
    if (const auto number = value.doubleValue()) {
        // The bound comes before the cast because casting a double outside the 64-bit range is
        // undefined. It also stops infinity, while NaN already fails the equality; exactly 1e9 is
        // refused.
        if (*number == std::round(*number) && std::fabs(*number) < 1e9) return static_cast<std::int64_t>(*number);
        return std::nullopt;
    }
    const auto* text = value.string();
    if (!text) return std::nullopt;
    auto digits = trimmed(*text);
    const bool negative = digits.starts_with('-');
    // Only one sign is taken off, so "--5" and "- 5" fail the digit test below, and a bare "-"
    // leaves nothing and fails too.
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Read as the negative magnitude, which reaches the whole signed range.
    std::int64_t number = 0;
    for (const char digit : digits) {
        const int d = digit - '0';
        // Checks that number * 10 - d fits before computing it, since signed overflow is
        // undefined. Division rounds towards zero: with number at -922337203685477580, a digit 8
        // passes because (min + 8) / 10 is that same value, while 9 gives -922337203685477579 and
        // is refused.
        if (number < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
        number = number * 10 - d;
    }
    if (negative) return number;
    // Here the text was 9223372036854775808 without a minus, one more than the largest value, and
    // negating it would overflow; with a minus it has already returned.
    if (number == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    return -number;
}

// Case and outer white space don't matter in text, so " True " is true. "yes", "1" and an empty
// text give none and not false, which lets filtersPatchBody and transcriptPatchBody name the bad
// argument.
std::optional<bool> McpToolExecutor::readBoolean(const AnyCodableValue& value) {
    if (const auto flag = value.boolValue()) return flag;
    const auto* text = value.string();
    if (!text) return std::nullopt;
    const auto word = ula::lowercased(trimmed(*text));
    if (word == "true") return true;
    if (word == "false") return false;
    return std::nullopt;
}

// Null stands both for an absent name and for a value that isn't a string, so missingParameter's
// message covers the two cases.
const std::string* stringArgument(const Object& arguments, std::string_view name) {
    const auto it = arguments.find(name);
    return it == arguments.end() ? nullptr : it->second.string();
}

std::optional<std::int64_t> intArgument(const Object& arguments, std::string_view name) {
    const auto it = arguments.find(name);
    return it == arguments.end() ? std::nullopt : it->second.intValue();
}

std::optional<bool> boolArgument(const Object& arguments, std::string_view name) {
    const auto it = arguments.find(name);
    return it == arguments.end() ? std::nullopt : it->second.boolValue();
}

std::optional<std::vector<std::string>> stringListArgument(const Object& arguments, std::string_view name) {
    const auto it = arguments.find(name);
    return it == arguments.end() ? std::nullopt : it->second.stringArray();
}

McpToolResult missingParameter(std::string_view name) {
    return McpToolResult::failure("Missing required parameter: " + std::string(name));
}

// An empty optional never equals true, so a missing or unreadable confirm refuses just as false
// does.
bool confirmed(const Object& arguments) { return boolArgument(arguments, "confirm") == true; }

McpToolResult confirmationRefused() {
    return McpToolResult::failure("This action requires confirm=true. Refused for safety.");
}

} // namespace trovix::mcp
