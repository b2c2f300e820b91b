#pragma once
// McpToolExecutor — runs one tools/call: finds the tool by its exact name and
// takes its road.
//
//   inline route   an internal request (no headers) to the API route of the
//                  same meaning, answered in process by the server's own
//                  route table; arguments ignored, or all of them as the body
//   mail route     the same for the mail routes, arguments as query
//                  parameters or as the body
//   tool body      a function of its own that checks the arguments it needs
//                  and builds its request (document, folder, file transfer,
//                  window, settings, cloud, mobile and manual tools here)
// A route the program doesn't serve yet answers with the router's 404, which
// reaches the client as an error result.
//
// Conversions of a route's answer (status, body):
//   structured  a UTF-8 body is the text; status ≤ 399 and a JSON object body
//               also give structuredContent; isError when status ≥ 400
//   plain       the same without structuredContent
//   no or non-UTF-8 body: "Request failed with status N" (≥ 400) or "{}"
// Arguments become a JSON body without their null members (plainJsonObject),
// or query parameters from their strings, integers and booleans.
//
// Destructive tools run only when "confirm" is the JSON boolean true. A tool
// call never throws: every failure is a result with isError set.
//
// Stateless after construction; any number of calls at once, on any thread.

#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/endpoints/AppIdentity.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/api/server/ApiRouter.hpp"
#include "Trovix/api/server/McpEndpoint.hpp"
#include "Trovix/mcp/McpManualStore.hpp"
#include "Trovix/mcp/McpTools.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace trovix::mcp {

/// What get_app_status reports of the running application: its identity and
/// the port the API server is bound to (0 while it isn't listening).
struct McpAppFacts {
    std::function<api::AppIdentity()> identity = api::AppIdentity::current;
    std::function<std::uint16_t()> port = [] { return std::uint16_t{0}; };
};

class McpToolExecutor final : public McpTools {
public:
    enum class Conversion { structured, plain };
    enum class ArgumentMode { query, body };

    /// Byte limits of transfers through the tools.
    static constexpr std::int64_t uploadLimit = 10485760;
    static constexpr std::size_t inlineFileLimit = 5242880;
    /// Seconds an upload waits for its document to be indexed.
    static constexpr double indexWait = 4.0;

    /// `internalRoutes` answers internal requests; `documents` is what the
    /// document routes work on; `preferredLanguage` gives the user's first
    /// preferred language ("de_DE", "en", …; empty when unknown); `app` what
    /// get_app_status reports; `mail` what the mail tools that read Mail's
    /// files themselves work on (without a host: the shared mail indexer).
    McpToolExecutor(api::RouteHandler internalRoutes, api::DocumentApiContext documents,
                    const McpManualStore& manual = McpManualStore::shared(),
                    std::function<std::string()> preferredLanguage = systemPreferredLanguage, McpAppFacts app = {},
                    api::MailApiContext mail = {});

    /// The /mcp endpoint with this executor over the server's own routes.
    static std::function<std::shared_ptr<api::McpEndpoint>(const api::McpEndpointContext&)> endpointFactory();

    std::vector<McpToolDefinition> servedTools() const override;
    McpToolResult execute(const std::string& name, const AnyCodableValue::Object& arguments) override;

    static McpToolResult toolResult(int status, const std::optional<std::string>& body);
    static McpToolResult plainToolResult(int status, const std::optional<std::string>& body);
    static McpToolResult convert(const api::ApiResponse& response, Conversion conversion);
    /// Arguments as plain JSON: null members and null array elements left out, at any depth.
    static nlohmann::json plainJsonObject(const AnyCodableValue::Object& arguments);
    /// Query parameters from the string, integer and boolean arguments.
    static std::map<std::string, std::string> queryParameters(const AnyCodableValue::Object& arguments);
    /// A dictionary of a tool's own: pretty-printed, keys sorted; with
    /// `structured` the same object as structuredContent.
    static McpToolResult dictionaryResult(const nlohmann::json& dictionary, bool structured);
    /// A dictionary of a tool's own whose member `payload` (file bytes in
    /// base64) goes out once: structuredContent holds the whole dictionary,
    /// the text (as dictionaryResult writes it) the other members and a note
    /// saying where the payload is. Without that member, dictionaryResult.
    static McpToolResult payloadResult(nlohmann::json dictionary, const std::string& payload);
    /// A 200 answer with a body and the Content-Type "image/png" as one image
    /// item (base64 data); any other answer by the plain conversion.
    static McpToolResult pngImageResult(const api::ApiResponse& response);
    /// An argument fault as the 400 "bad_request" error document, isError set.
    static McpToolResult argumentError(std::string_view message);

    /// An integer; a floating-point number that is whole and below 10^9 in
    /// magnitude; a string that, trimmed, is an optional sign and decimal
    /// digits within 64 bits. Nothing for anything else.
    static std::optional<std::int64_t> readWholeNumber(const AnyCodableValue& value);
    /// A boolean, or a string that, trimmed and lower-cased, is "true" or "false".
    static std::optional<bool> readBoolean(const AnyCodableValue& value);

    /// A request body built from a tool's arguments, or the message that refuses them.
    using BodyOrMessage = std::variant<nlohmann::json, std::string>;
    static nlohmann::json pageRequestBody(const AnyCodableValue::Object& arguments);
    static BodyOrMessage transcriptPatchBody(const AnyCodableValue::Object& arguments);
    static BodyOrMessage filtersPatchBody(const AnyCodableValue::Object& arguments);
    static nlohmann::json showInAppBody(const AnyCodableValue::Object& arguments);

    /// The first preferred language of the process's locale settings
    /// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), empty when none is set.
    static std::string systemPreferredLanguage();

private:
    using Body = McpToolResult (McpToolExecutor::*)(const AnyCodableValue::Object&) const;
    struct Road;
    static const std::map<std::string, Road, std::less<>>& roads();

    api::ApiResponse send(api::HttpMethod method, std::string path, const std::map<std::string, std::string>& pathParameters = {},
                          const std::map<std::string, std::string>& query = {},
                          const std::optional<nlohmann::json>& body = std::nullopt) const;
    McpToolResult runRoute(const Road& road, const AnyCodableValue::Object& arguments) const;
    /// The route prefix + the string argument `name` + suffix, with the
    /// argument as the path parameter "id"; the missing-parameter answer
    /// when the argument is no string.
    McpToolResult identifiedRoute(const AnyCodableValue::Object& arguments, std::string_view name,
                                  api::HttpMethod method, std::string_view prefix, std::string_view suffix,
                                  Conversion conversion) const;
    std::string manualLanguage(const AnyCodableValue::Object& arguments) const;

    // Document and search tools (McpDocumentTools.cpp).
    McpToolResult searchDocuments(const AnyCodableValue::Object& arguments) const;
    McpToolResult getDocumentText(const AnyCodableValue::Object& arguments) const;
    McpToolResult getDocumentMetadata(const AnyCodableValue::Object& arguments) const;
    McpToolResult getDocumentByPath(const AnyCodableValue::Object& arguments) const;
    McpToolResult getDocumentThumbnail(const AnyCodableValue::Object& arguments) const;
    McpToolResult exportDocuments(const AnyCodableValue::Object& arguments) const;
    McpToolResult getDocumentOcrRects(const AnyCodableValue::Object& arguments) const;
    McpToolResult deleteDocument(const AnyCodableValue::Object& arguments) const;
    McpToolResult bulkDeleteDocuments(const AnyCodableValue::Object& arguments) const;
    // Folder, processing and scan tools (McpFolderTools.cpp).
    McpToolResult listFolderContents(const AnyCodableValue::Object& arguments) const;
    McpToolResult reprocessDocument(const AnyCodableValue::Object& arguments) const;
    McpToolResult rescanFolder(const AnyCodableValue::Object& arguments) const;
    McpToolResult getFolderStats(const AnyCodableValue::Object& arguments) const;
    McpToolResult getFolderProcessingStatus(const AnyCodableValue::Object& arguments) const;
    McpToolResult markScanAsRead(const AnyCodableValue::Object& arguments) const;
    McpToolResult addFolder(const AnyCodableValue::Object& arguments) const;
    McpToolResult deleteFolder(const AnyCodableValue::Object& arguments) const;
    // File transfer tools (McpFileTransferTools.cpp).
    McpToolResult uploadDocument(const AnyCodableValue::Object& arguments) const;
    McpToolResult getDocumentFile(const AnyCodableValue::Object& arguments) const;
    // App state and navigation tools (McpWindowTools.cpp).
    McpToolResult appStatus(const AnyCodableValue::Object& arguments) const;
    McpToolResult uiSearch(const AnyCodableValue::Object& arguments) const;
    McpToolResult uiNavigate(const AnyCodableValue::Object& arguments) const;
    McpToolResult uiSelectDocument(const AnyCodableValue::Object& arguments) const;
    McpToolResult uiScreenshot(const AnyCodableValue::Object& arguments) const;
    McpToolResult showInApp(const AnyCodableValue::Object& arguments) const;
    McpToolResult openInFinder(const AnyCodableValue::Object& arguments) const;
    McpToolResult openDocumentExternal(const AnyCodableValue::Object& arguments) const;
    // UI panel tools (McpPanelTools.cpp).
    McpToolResult uiSetPage(const AnyCodableValue::Object& arguments) const;
    McpToolResult uiSetTranscript(const AnyCodableValue::Object& arguments) const;
    McpToolResult uiSetFilters(const AnyCodableValue::Object& arguments) const;
    McpToolResult uiDismissAlert(const AnyCodableValue::Object& arguments) const;
    // Settings, cloud and mobile tools (McpSettingsTools.cpp).
    McpToolResult getSettings(const AnyCodableValue::Object& arguments) const;
    McpToolResult listCloudItems(const AnyCodableValue::Object& arguments) const;
    McpToolResult cloudSync(const AnyCodableValue::Object& arguments) const;
    McpToolResult mobileSync(const AnyCodableValue::Object& arguments) const;
    McpToolResult confirmMobilePairing(const AnyCodableValue::Object& arguments) const;
    // Manual tools (McpManualTools.cpp).
    McpToolResult searchManual(const AnyCodableValue::Object& arguments) const;
    McpToolResult getManualSection(const AnyCodableValue::Object& arguments) const;
    // Mail tools with bodies of their own (McpMailTools.cpp).
    McpToolResult searchMail(const AnyCodableValue::Object& arguments) const;
    McpToolResult getMailDetail(const AnyCodableValue::Object& arguments) const;
    McpToolResult getMailBody(const AnyCodableValue::Object& arguments) const;
    McpToolResult getMailByRowid(const AnyCodableValue::Object& arguments) const;
    McpToolResult listMailAttachments(const AnyCodableValue::Object& arguments) const;
    McpToolResult getMailMessageMetadata(const AnyCodableValue::Object& arguments) const;
    McpToolResult openInAppleMail(const AnyCodableValue::Object& arguments) const;
    McpToolResult revealMailInFinder(const AnyCodableValue::Object& arguments) const;
    McpToolResult getMailAttachment(const AnyCodableValue::Object& arguments) const;
    McpToolResult getMailRaw(const AnyCodableValue::Object& arguments) const;
    /// The mail host's indexer (its message-file locator), else the shared one.
    mail::AppleMailIndexer& mailIndexer() const;

    const api::RouteHandler internalRoutes;
    const api::DocumentApiContext documents;
    const McpManualStore& manual;
    const std::function<std::string()> preferredLanguage;
    const McpAppFacts app;
    const api::MailApiContext mailApi;
};

/// The argument `name` when it is a JSON string, integer or boolean of that kind.
const std::string* stringArgument(const AnyCodableValue::Object& arguments, std::string_view name);
std::optional<std::int64_t> intArgument(const AnyCodableValue::Object& arguments, std::string_view name);
std::optional<bool> boolArgument(const AnyCodableValue::Object& arguments, std::string_view name);
/// The string elements of an array argument; nothing when it is no array.
std::optional<std::vector<std::string>> stringListArgument(const AnyCodableValue::Object& arguments,
                                                           std::string_view name);
/// "Missing required parameter: <name>" as an error result.
McpToolResult missingParameter(std::string_view name);
/// True when "confirm" is the JSON boolean true.
bool confirmed(const AnyCodableValue::Object& arguments);
/// The refusal of an unconfirmed destructive tool.
McpToolResult confirmationRefused();

} // namespace trovix::mcp
