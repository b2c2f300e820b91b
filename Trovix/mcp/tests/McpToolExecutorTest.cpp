// The tool executor over a recording route table: the served catalogue, which
// request each tool sends for which arguments, the refusals made without a
// request, and the conversions of an answer into a tool result.
#include "Trovix/mcp/McpToolExecutor.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/mcp/McpToolCatalog.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace trovix::mcp {
namespace {

using nlohmann::json;
using api::ApiRequest;
using api::ApiResponse;
using Object = AnyCodableValue::Object;

// Turns JSON text into the argument map the executor takes. The text must be a JSON object, since
// the result is dereferenced without a check.
Object args(const std::string& jsonText) { return *AnyCodableValue::decode(jsonText).object(); }

// Reads the first content item, which has to exist. An item without text, such as an image, gives
// "(no text)", so a comparison fails with something readable.
std::string text(const McpToolResult& result) { return result.content.at(0).text.value_or("(no text)"); }

/// Requests the tools send, answered by `answer` (200 {"ok":true} by default).
struct RecordingRoutes {
    // In the order of arrival. Tests that send several requests either clear the list between them
    // or count on all of them being in it.
    std::vector<ApiRequest> requests;
    // Read anew for every request, so a test can change it between two calls of the same executor.
    ApiResponse answer = ApiResponse::json(200, {{"ok", true}});

    // The returned function points to this object, which has to outlive every executor built with
    // it.
    api::RouteHandler handler() {
        return [this](const ApiRequest& request) {
            // Kept as the executor built it, before any answer is given, so tests can look at
            // method, path, parameters and body separately.
            requests.push_back(request);
            return answer;
        };
    }
};

// Builds an executor whose requests end in the recorder. The order of the members matters: the
// settings are opened once the temporary home exists, and the executor comes last because it uses
// both the routes and the settings.
class McpToolExecutorTest : public ::testing::Test {
protected:
    // File transfer is switched on because upload_document and get_document_file otherwise refuse
    // before they look at their arguments, and the argument checks below could not be reached.
    McpToolExecutorTest() { settings.set(SettingsKeys::apiFileTransferEnabledKey, true); }

    // Arguments default to an empty object, which suits tools that need none and shows the refusal
    // of those that do.
    McpToolResult run(const std::string& name, const std::string& arguments = "{}") {
        return executor.execute(name, args(arguments));
    }

    // Must stand before `settings`, whose file path is asked for while that member is being
    // constructed.
    testsupport::TempHome home;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    RecordingRoutes routes;
    // The context holds a pointer to the settings, so a test that changes a setting affects this
    // executor at its next call.
    McpToolExecutor executor{routes.handler(), api::DocumentApiContext{nullptr, &settings, nullptr,
                                                                   std::make_shared<api::DocumentApiHost>(), nullptr}};
};

TEST_F(McpToolExecutorTest, theServedListIsTheCatalogueWithTheScreenshotAfterTheSelection) {
    const auto tools = executor.servedTools();
    // Stops the test on a wrong size, since fixed positions are read next. Adding a tool changes
    // this number, the count of unique names below and perhaps the positions.
    ASSERT_EQ(tools.size(), 90u);
    EXPECT_EQ(tools.front().name, "search_documents");
    EXPECT_EQ(tools[16].name, "ui_select_document");
    EXPECT_EQ(tools[17].name, "ui_screenshot");
    EXPECT_EQ(tools[18].name, "show_in_app");
    EXPECT_EQ(tools.back().name, "confirm_mobile_pairing");

    // Collected in one pass and compared as sets, so the order of the tools plays no part in the
    // checks after the loop.
    std::set<std::string> names, destructive, withOutput;
    for (const auto& tool : tools) {
        names.insert(tool.name);
        if (tool.destructiveHint) destructive.insert(tool.name);
        if (tool.outputSchema) withOutput.insert(tool.name);
        const auto object = tool.jsonObject();
        // The definitions carry a title when they are read, but the object sent to clients leaves
        // it out.
        EXPECT_FALSE(object.contains("title")) << tool.name;
        EXPECT_EQ(object.at("annotations").object()->size(), 3u) << tool.name;
        // The schema key must be absent, and not null, for a tool that declares no output.
        EXPECT_EQ(object.contains("outputSchema"), tool.outputSchema.has_value()) << tool.name;
        // Checked for every tool, including those that take no arguments: their input schema is
        // still one of an object.
        EXPECT_EQ(*tool.inputSchema.at("type").string(), "object") << tool.name;
        // The host name has to be filled in wherever a description mentions it; clients must not
        // see the placeholder.
        EXPECT_EQ(tool.description.find("{localHostName}"), std::string::npos) << tool.name;
    }
    EXPECT_EQ(names.size(), 90u) << "names are unique";
    // The full list of tools marked destructive. A tool that joins or leaves it has to be entered
    // here, which makes such a change a deliberate one.
    EXPECT_EQ(destructive, (std::set<std::string>{"delete_folder", "delete_document", "bulk_delete_documents",
                                                  "confirm_mobile_pairing"}));
    EXPECT_EQ(withOutput.size(), 18u);
    // Calls each listed name once to show that the executor knows it. Many of these calls end in a
    // refusal for missing arguments, which is fine here. The false confirmation keeps the
    // destructive tools at their refusal.
    for (const auto& name : names)
        EXPECT_FALSE(text(run(name, R"({"confirm": false})")).starts_with("Unknown tool")) << "every served tool runs: " << name;
}

// Tools can be kept apart from the main catalogue and inserted behind a named anchor. The test
// covers a known anchor, an unknown one and a broken definition.
TEST(McpToolCatalogTest, insertionsFollowTheirAnchorOrGoToTheEnd) {
    // A complete small definition whose description holds the host placeholder. The broken entry
    // at the end of the test has a name and nothing else.
    const auto tool = [](const std::string& name) {
        return json{{"name", name}, {"title", name}, {"readOnlyHint", true}, {"destructiveHint", false},
                    {"description", "on {localHostName}"}, {"inputSchema", {{"type", "object"}}}};
    };
    // Builds a catalogue of a and b with two tools to insert. The insertion names them as x, y
    // while they are stored as y, x, so the result shows which order wins.
    const auto catalog = [&](const std::string& anchor) {
        return McpToolCatalog::parse(json{{"catalogue", {tool("a"), tool("b")}},
                                          {"inserted", {tool("y"), tool("x")}},
                                          {"insertions", {{{"anchor", anchor}, {"names", {"x", "y"}}}}}}
                                         .dump(),
                                     "studio");
    };
    const auto names = [](const std::vector<McpToolDefinition>& tools) {
        std::vector<std::string> out;
        for (const auto& t : tools) out.push_back(t.name);
        return out;
    };
    // The stored order wins: y comes before x, both directly behind a and before b.
    EXPECT_EQ(names(catalog("a").served()), (std::vector<std::string>{"a", "y", "x", "b"}));
    // An unknown anchor loses no tool; the same two go to the end in the same order.
    EXPECT_EQ(names(catalog("missing").served()), (std::vector<std::string>{"a", "b", "y", "x"}));
    // The host name given to `parse` has replaced the placeholder.
    EXPECT_EQ(catalog("a").catalogue[0].description, "on studio");
    // One entry without its required fields makes the whole catalogue fail to load, and it is not
    // passed over in silence.
    EXPECT_THROW(McpToolCatalog::parse(R"({"catalogue": [{"name": "a"}]})", "h"), McpCodingError);
}

// One row of the table below: a tool call on the left, the single request it must cause on the
// right. The concrete path and the path parameters are compared separately, since the request
// carries the id in both.
struct Sent {
    std::string tool;
    std::string arguments;
    api::HttpMethod method;
    std::string path;
    std::map<std::string, std::string> pathParameters;
    std::map<std::string, std::string> query;
    // Empty means that the request must have no body at all. That differs from an empty JSON
    // object, which is expected where a tool sends a body even without usable arguments.
    std::optional<json> body;
};

// Most rows show what happens to arguments that do not fit. An optional argument of the wrong type
// is mostly dropped without a message: a limit of 5.5 or a text where a list is expected. A
// required string that is empty can still count as given, so get_document_metadata with an empty
// id asks for "/api/v1/documents/". The confirmation stays with the executor and is not sent on,
// and neither are arguments the tool does not know, such as the type in add_folder.
TEST_F(McpToolExecutorTest, eachToolSendsTheRequestItsArgumentsMake) {
    using M = api::HttpMethod;
    // Some tools convert more than others. For show_in_app a page of 3.0 or " 3 " becomes 3, but
    // 2.5 goes on as the text "2.5" for the route to judge. In ui_set_page the older `page` is a
    // second name for `page_number`, which wins when both are given. In ui_set_transcript
    // `visible: false` outweighs `mode`, giving "hidden". In ui_set_filters a single text becomes
    // a list of one, and `clear` gives way to an explicit `reset`. In ui_dismiss_alert a true
    // `dismiss_all` adds `all`, unless the caller has set it.
    const std::vector<Sent> cases = {
        {"search_documents", R"({"query": "invoice"})", M::post, "/api/v1/search", {}, {},
         json{{"query", "invoice"}, {"include_snippets", true}, {"include_match_count", true}}},
        {"search_documents", R"({"query": "invoice", "limit": 5.5, "include_pages": "false", "sort_order": 3})",
         M::post, "/api/v1/search", {}, {},
         json{{"query", "invoice"}, {"include_snippets", true}, {"include_match_count", true}}},
        {"search_documents",
         R"({"query": "abc", "limit": 5, "folders": ["/a", 7], "source_types": "filesystem", "include_pages": false, "sort_order": "newest"})",
         M::post, "/api/v1/search", {}, {},
         json{{"query", "abc"}, {"limit", 5}, {"folders", {"/a"}}, {"include_pages", false}, {"sort_order", "newest"},
              {"include_snippets", true}, {"include_match_count", true}}},
        {"get_document_text", R"({"document_id": "123", "page": 2})", M::get, "/api/v1/documents/123/text",
         {{"id", "123"}}, {{"page", "2"}}, std::nullopt},
        {"get_document_text", R"({"document_id": "123", "page": "2"})", M::get, "/api/v1/documents/123/text",
         {{"id", "123"}}, {}, std::nullopt},
        {"get_document_metadata", R"({"document_id": ""})", M::get, "/api/v1/documents/", {{"id", ""}}, {},
         std::nullopt},
        {"get_document_by_path", R"({"path": "/a b/c.pdf"})", M::get, "/api/v1/documents/by-path", {},
         {{"path", "/a b/c.pdf"}}, std::nullopt},
        {"export_documents", R"({"document_ids": []})", M::post, "/api/v1/export", {}, {},
         json{{"document_ids", json::array()}, {"format", "json"}}},
        {"export_documents", R"({"document_ids": [1, "7"], "include_metadata": false})", M::post, "/api/v1/export",
         {}, {}, json{{"document_ids", {"7"}}, {"format", "json"}, {"include_metadata", false}}},
        {"get_document_ocr_rects", R"({"document_id": "9", "page": 0})", M::get, "/api/v1/documents/9/ocr-rects",
         {{"id", "9"}}, {{"page", "0"}}, std::nullopt},
        {"delete_document", R"({"document_id": "9", "confirm": true})", M::delete_, "/api/v1/documents/9",
         {{"id", "9"}}, {}, std::nullopt},
        {"bulk_delete_documents", R"({"document_ids": ["1", "2"], "confirm": true})", M::post,
         "/api/v1/documents/bulk/delete", {}, {}, json{{"document_ids", {"1", "2"}}}},
        {"list_folders", R"({"x": 1})", M::get, "/api/v1/folders", {}, {}, std::nullopt},
        {"list_folder_contents", R"({"folder_id": "123", "limit": "20", "offset": 40})", M::get,
         "/api/v1/folders/123/contents", {{"id", "123"}}, {{"offset", "40"}}, std::nullopt},
        {"reprocess_document", R"({"document_id": "42", "force": "true"})", M::post,
         "/api/v1/documents/42/reprocess", {{"id", "42"}}, {}, std::nullopt},
        {"reprocess_document", R"({"document_id": "42", "force": false})", M::post,
         "/api/v1/documents/42/reprocess", {{"id", "42"}}, {}, json{{"force", false}}},
        {"rescan_folder", R"({"folder_id": "5"})", M::post, "/api/v1/folders/5/rescan", {{"id", "5"}}, {},
         std::nullopt},
        {"get_folder_stats", R"({"folder_id": "5"})", M::get, "/api/v1/folders/5/stats", {{"id", "5"}}, {},
         std::nullopt},
        {"get_folder_processing_status", R"({"folder_id": "5"})", M::get, "/api/v1/folders/5/processing",
         {{"id", "5"}}, {}, std::nullopt},
        {"mark_scan_as_read", R"({"scan_id": "8"})", M::post, "/api/v1/scans/recent/8/read", {{"id", "8"}}, {},
         std::nullopt},
        {"add_folder", R"({"path": "/home/u/Belege", "type": "ai"})", M::post, "/api/v1/folders", {}, {},
         json{{"path", "/home/u/Belege"}}},
        {"delete_folder", R"({"folder_id": "5", "confirm": true})", M::delete_, "/api/v1/folders/5", {{"id", "5"}},
         {}, std::nullopt},
        {"ui_get_zoom", R"({"foo": 1})", M::get, "/api/v1/ui/zoom", {}, {}, std::nullopt},
        {"patch_settings_search", R"({"a": null, "b": [1, null], "c": {"d": null, "e": 2.5}})", M::patch,
         "/api/v1/settings/search", {}, {}, json{{"b", {1}}, {"c", {{"e", 2.5}}}}},
        {"patch_settings_search", "{}", M::patch, "/api/v1/settings/search", {}, {}, json::object()},
        {"list_incomplete_mails", R"({"limit": 5, "inbox_only": true, "x": 1.5, "status": "failed"})", M::get,
         "/api/v1/mail/incomplete", {}, {{"limit", "5"}, {"inbox_only", "true"}, {"status", "failed"}},
         std::nullopt},
        {"setup_apple_mail", R"({"enable": true})", M::post, "/api/v1/mail/setup", {}, {}, json{{"enable", true}}},
        // The mail runner: strings, integers and booleans become parameters as
        // they are, nothing else does; a body loses its nulls.
        {"get_mail_recent", R"({"limit": "5"})", M::get, "/api/v1/mail/recent", {}, {{"limit", "5"}}, std::nullopt},
        {"get_mail_recent", R"({"limit": true})", M::get, "/api/v1/mail/recent", {}, {{"limit", "true"}}, std::nullopt},
        {"list_inbox", R"({"limit": 10.5, "a": [1], "o": {"x": 1}, "n": null, "s": "x", "i": -3, "b": false})", M::get,
         "/api/v1/mail/inbox", {}, {{"s", "x"}, {"i", "-3"}, {"b", "false"}}, std::nullopt},
        {"get_mail_mailboxes", R"({"x": null})", M::get, "/api/v1/mail/mailboxes", {}, {}, std::nullopt},
        {"list_mail_attachments", R"({"message_id": "", "part_id": 2})", M::get, "/api/v1/mail/attachments", {},
         {{"message_id", ""}, {"part_id", "2"}}, std::nullopt},
        {"reindex_apple_mail", R"({"restart": 1})", M::post, "/api/v1/mail/reindex", {}, {{"restart", "1"}},
         std::nullopt},
        {"create_mail_draft", R"({"to": ["a@example.de", null], "subject": null, "body": "Hallo"})", M::post,
         "/api/v1/mail/draft", {}, {}, json{{"to", {"a@example.de"}}, {"body", "Hallo"}}},
        // The mail tools that build their own request.
        {"search_mail", R"({"query": " a ", "inbox_only": "true", "limit": 10.5})", M::get, "/api/v1/mail/search", {},
         {{"q", " a "}}, std::nullopt},
        {"search_mail", R"({"query": "Rechnung", "inbox_only": true, "limit": 7, "x": 1})", M::get,
         "/api/v1/mail/search", {}, {{"q", "Rechnung"}, {"inbox_only", "true"}, {"limit", "7"}}, std::nullopt},
        {"search_mail", R"({"query": "Rechnung", "inbox_only": false, "limit": "7"})", M::get, "/api/v1/mail/search",
         {}, {{"q", "Rechnung"}}, std::nullopt},
        {"get_mail_detail", R"({"external_id": "<a@example.de>", "limit": 3})", M::get, "/api/v1/mail/detail", {},
         {{"external_id", "<a@example.de>"}}, std::nullopt},
        {"get_mail_body", R"({"external_id": "a", "include_quoted": true, "include_links": false, "max_chars": 100})",
         M::get, "/api/v1/mail/body", {},
         {{"external_id", "a"}, {"include_quoted", "true"}, {"include_links", "false"}, {"max_chars", "100"}},
         std::nullopt},
        {"get_mail_body", R"({"external_id": "a", "include_quoted": "true", "max_chars": 1.5, "include_links": null})",
         M::get, "/api/v1/mail/body", {}, {{"external_id", "a"}}, std::nullopt},
        {"get_mail_by_rowid", R"({"rowid": 42})", M::get, "/api/v1/mail/peek", {}, {{"rowid", "42"}}, std::nullopt},
        // App state and navigation.
        {"get_ui_state", R"({"x": 1})", M::get, "/api/v1/ui/state", {}, {}, std::nullopt},
        {"get_search_state", "{}", M::get, "/api/v1/ui/search-state", {}, {}, std::nullopt},
        {"ui_search", R"({"query": "", "limit": 3})", M::post, "/api/v1/ui/search", {}, {}, json{{"query", ""}}},
        {"ui_navigate", R"({"direction": "down", "index": 3})", M::post, "/api/v1/ui/navigate", {}, {},
         json{{"direction", "down"}, {"index", 3}}},
        {"ui_navigate", R"({"index": 3})", M::post, "/api/v1/ui/select", {}, {}, json{{"index", 3}}},
        {"ui_navigate", "{}", M::post, "/api/v1/ui/select", {}, {}, json::object()},
        {"ui_navigate", R"({"direction": 1, "index": "3", "document_id": 7})", M::post, "/api/v1/ui/select", {}, {},
         json::object()},
        {"ui_select_document", R"({"document_id": "42", "index": 1, "direction": "up"})", M::post,
         "/api/v1/ui/select", {}, {}, json{{"document_id", "42"}, {"index", 1}}},
        {"ui_select_document", R"({"document_id": 42, "index": "1"})", M::post, "/api/v1/ui/select", {}, {},
         json::object()},
        {"ui_screenshot", R"({"window": "all"})", M::get, "/api/v1/ui/screenshot", {}, {}, std::nullopt},
        {"show_in_app", R"({"document_id": 12345, "query": "Kaffee", "page": 3.0})", M::post, "/api/v1/ui/show", {},
         {}, json{{"document_id", "12345"}, {"query", "Kaffee"}, {"page", 3}}},
        {"show_in_app", R"({"document_id": "7", "page": " 3 ", "query": 5})", M::post, "/api/v1/ui/show", {}, {},
         json{{"document_id", "7"}, {"page", 3}}},
        {"show_in_app", R"({"document_id": "7", "page": 2.5})", M::post, "/api/v1/ui/show", {}, {},
         json{{"document_id", "7"}, {"page", "2.5"}}},
        {"show_in_app", R"({"page": "two"})", M::post, "/api/v1/ui/show", {}, {}, json{{"page", "two"}}},
        {"show_in_app", R"({"document_id": true, "page": null})", M::post, "/api/v1/ui/show", {}, {},
         json{{"page", "null"}}},
        {"open_in_finder", R"({"document_id": "1", "file_path": 7})", M::post, "/api/v1/ui/open-in-finder", {}, {},
         json{{"document_id", "1"}}},
        {"open_document_external", R"({"file_path": "/a/b.pdf"})", M::post, "/api/v1/ui/open-external", {}, {},
         json{{"file_path", "/a/b.pdf"}}},
        {"open_document_external", "{}", M::post, "/api/v1/ui/open-external", {}, {}, json::object()},
        // Panels.
        {"ui_list_items", "{}", M::get, "/api/v1/ui/list-items", {}, {}, std::nullopt},
        {"ui_set_zoom", R"({"fit_mode": "fitWidth", "zoom_level": 1.5})", M::patch, "/api/v1/ui/zoom", {}, {},
         json{{"fit_mode", "fitWidth"}, {"zoom_level", 1.5}}},
        {"ui_get_page", "{}", M::get, "/api/v1/ui/page", {}, {}, std::nullopt},
        {"ui_set_page", R"({"action": "prev"})", M::post, "/api/v1/ui/page", {}, {}, json{{"action", "previous"}}},
        {"ui_set_page", R"({"action": "PREV"})", M::post, "/api/v1/ui/page", {}, {}, json{{"action", "PREV"}}},
        {"ui_set_page", R"({"page": 3, "page_number": 5})", M::post, "/api/v1/ui/page", {}, {},
         json{{"page_number", 5}}},
        {"ui_set_page", R"({"page": "4", "page_index": 2.5, "x": 1})", M::post, "/api/v1/ui/page", {}, {},
         json{{"page_number", 4}}},
        {"ui_set_page", R"({"page": "four", "page_index": 2, "action": 1})", M::post, "/api/v1/ui/page", {}, {},
         json{{"page_index", 2}}},
        {"ui_get_transcript", "{}", M::get, "/api/v1/ui/transcript", {}, {}, std::nullopt},
        {"ui_set_transcript", "{}", M::patch, "/api/v1/ui/transcript", {}, {}, json::object()},
        {"ui_set_transcript", R"({"visibility": "sideways", "visible": null})", M::patch, "/api/v1/ui/transcript", {},
         {}, json{{"visibility", "sideways"}}},
        {"ui_set_transcript", R"({"visible": false, "mode": "split"})", M::patch, "/api/v1/ui/transcript", {}, {},
         json{{"visibility", "hidden"}}},
        {"ui_set_transcript", R"({"mode": "search_results"})", M::patch, "/api/v1/ui/transcript", {}, {},
         json{{"visibility", "search_results_focus"}}},
        {"ui_set_transcript", R"({"mode": "searchResultsFocus", "visible": true})", M::patch, "/api/v1/ui/transcript",
         {}, {}, json{{"visibility", "search_results_focus"}}},
        {"ui_set_transcript", R"({"mode": "Split_"})", M::patch, "/api/v1/ui/transcript", {}, {},
         json{{"visibility", "split"}}},
        {"ui_set_transcript", R"({"mode": "Seitlich"})", M::patch, "/api/v1/ui/transcript", {}, {},
         json{{"visibility", "Seitlich"}}},
        {"ui_set_transcript", R"({"visible": " TRUE "})", M::patch, "/api/v1/ui/transcript", {}, {},
         json{{"visibility", "visible"}}},
        {"ui_get_sort", "{}", M::get, "/api/v1/ui/sort", {}, {}, std::nullopt},
        {"ui_set_sort", R"({"sort_order": "a2z"})", M::patch, "/api/v1/ui/sort", {}, {}, json{{"sort_order", "a2z"}}},
        {"ui_get_filters", "{}", M::get, "/api/v1/ui/filters", {}, {}, std::nullopt},
        {"ui_set_filters", "{}", M::patch, "/api/v1/ui/filters", {}, {}, json::object()},
        {"ui_set_filters",
         R"({"file_types": "pdf", "finder_tags": [], "file_size_min": "1024", "page_count_max": 4.0,
             "date_range_min": "", "date_range_max": "2024-01-31", "colour": null, "show_panel": " True "})",
         M::patch, "/api/v1/ui/filters", {}, {},
         json{{"file_types", {"pdf"}}, {"finder_tags", json::array()}, {"file_size_min", 1024}, {"page_count_max", 4},
              {"date_range_min", ""}, {"date_range_max", "2024-01-31"}, {"show_panel", true}}},
        {"ui_set_filters", R"({"clear": true, "reset": false, "root_folders": ["/a", "/b"], "minimum_match_count": -2})",
         M::patch, "/api/v1/ui/filters", {}, {},
         json{{"reset", false}, {"root_folders", {"/a", "/b"}}, {"minimum_match_count", -2}}},
        {"ui_get_popups", "{}", M::get, "/api/v1/ui/popups", {}, {}, std::nullopt},
        {"ui_dismiss_popup", R"({"id": "sheet"})", M::post, "/api/v1/ui/popups/dismiss", {}, {}, json{{"id", "sheet"}}},
        {"ui_list_alerts", "{}", M::get, "/api/v1/alerts", {}, {}, std::nullopt},
        {"ui_dismiss_alert", R"({"dismiss_all": true})", M::post, "/api/v1/alerts/dismiss", {}, {},
         json{{"dismiss_all", true}, {"all", true}}},
        {"ui_dismiss_alert", R"({"dismiss_all": true, "all": false, "button_title": "OK"})", M::post,
         "/api/v1/alerts/dismiss", {}, {}, json{{"dismiss_all", true}, {"all", false}, {"button_title", "OK"}}},
        {"ui_dismiss_alert", R"({"dismiss_all": "true", "button_index": 1})", M::post, "/api/v1/alerts/dismiss", {}, {},
         json{{"dismiss_all", "true"}, {"button_index", 1}}},
        // Settings, cloud and mobile.
        {"get_settings", "{}", M::get, "/api/v1/settings", {}, {}, std::nullopt},
        {"get_settings", R"({"category": "sharing"})", M::get, "/api/v1/settings", {}, {}, std::nullopt},
        {"get_settings", R"({"category": "Search"})", M::get, "/api/v1/settings", {}, {}, std::nullopt},
        {"get_settings", R"({"category": 3})", M::get, "/api/v1/settings", {}, {}, std::nullopt},
        {"get_settings", R"({"category": "file_types"})", M::get, "/api/v1/settings/file-types", {}, {}, std::nullopt},
        {"patch_settings_appearance", R"({"font_size": 14})", M::patch, "/api/v1/settings/appearance", {}, {},
         json{{"font_size", 14}}},
        {"get_cloud_status", R"({"x": 1})", M::get, "/api/v1/cloud/status", {}, {}, std::nullopt},
        {"list_cloud_items", R"({"state": "failed"})", M::get, "/api/v1/cloud/items", {}, {{"state", "failed"}},
         std::nullopt},
        {"list_cloud_items", R"({"state": 3})", M::get, "/api/v1/cloud/items", {}, {}, std::nullopt},
        {"cloud_sync", "{}", M::post, "/api/v1/cloud/sync", {}, {}, std::nullopt},
        {"cloud_sync", R"({"enabled": null, "accept_conditions": null})", M::post, "/api/v1/cloud/sync", {}, {},
         std::nullopt},
        {"cloud_sync", R"({"enabled": true, "accept_conditions": false})", M::post, "/api/v1/cloud/sync", {}, {},
         json{{"enabled", true}, {"accept_conditions", false}}},
        {"get_mobile_sync_status", "{}", M::get, "/api/v1/mobile/status", {}, {}, std::nullopt},
        {"list_mobile_devices", "{}", M::get, "/api/v1/mobile/devices", {}, {}, std::nullopt},
        {"mobile_sync", R"({"folder_path": null})", M::post, "/api/v1/mobile/sync", {}, {}, std::nullopt},
        {"mobile_sync", R"({"folder_path": "/home/u/Belege"})", M::post, "/api/v1/mobile/sync", {}, {},
         json{{"folder_path", "/home/u/Belege"}}},
        {"confirm_mobile_pairing", R"({"confirm": true, "code": "123 456 789", "folder_path": null})", M::post,
         "/api/v1/mobile/confirm-pairing", {}, {}, json{{"code", "123 456 789"}}},
        {"confirm_mobile_pairing", R"({"confirm": true})", M::post, "/api/v1/mobile/confirm-pairing", {}, {},
         json::object()},
    };
    // The tool's result is ignored here; conversions of answers have their own test. Tool and
    // arguments are printed with each failure because the rows have no names.
    for (const auto& sent : cases) {
        // Without this the requests of earlier rows would add up and the count below would fail
        // from the second row on.
        routes.requests.clear();
        run(sent.tool, sent.arguments);
        // Exactly one request: none would mean a refusal, two a lookup nobody expects. The
        // assertion ends the whole test, so rows after a failing one are not tried.
        ASSERT_EQ(routes.requests.size(), 1u) << sent.tool << " " << sent.arguments;
        const auto& request = routes.requests[0];
        EXPECT_EQ(request.method, sent.method) << sent.tool << " " << sent.arguments;
        // The path has its id filled in already, as in "/api/v1/documents/123/text". Query
        // parameters are not part of it and are compared on their own.
        EXPECT_EQ(request.path, sent.path) << sent.tool << " " << sent.arguments;
        EXPECT_EQ(request.pathParameters, sent.pathParameters) << sent.tool << " " << sent.arguments;
        // Values are texts by now, so the page 2 is expected as "2" and true as "true".
        EXPECT_EQ(request.queryParameters, sent.query) << sent.tool << " " << sent.arguments;
        EXPECT_TRUE(request.headers.empty());
        if (sent.body) {
            // The body is dereferenced in the next step, so a missing one has to stop the test.
            ASSERT_TRUE(request.body) << sent.tool << " " << sent.arguments;
            // Compared as parsed JSON, so the order of the keys in the sent text does not matter,
            // but types do: the number 3 and the text "3" differ.
            EXPECT_EQ(json::parse(*request.body), *sent.body) << sent.tool << " " << sent.arguments;
        } else {
            // Holds for cloud_sync and mobile_sync too when their arguments are all null or
            // absent: they send no body, whereas patch_settings_search sends an empty object.
            EXPECT_EQ(request.body, std::nullopt) << sent.tool << " " << sent.arguments;
        }
    }
}

// Each call must be turned down by the executor itself. The checks are strict about types: for a
// deletion, "true" and 1 are no confirmation, and a number is no document id. Tool names are
// matched with their case.
TEST_F(McpToolExecutorTest, argumentChecksAnswerWithoutARequest) {
    const std::string refused = "This action requires confirm=true. Refused for safety.";
    // Some refusals have the same body as a 400 from the REST API, others are a plain sentence.
    // Taking the body from the API's own error function keeps the expectation in step with its
    // format.
    const auto badRequest = [](const std::string& message) {
        return *ApiResponse::error(400, "bad_request", message).body;
    };
    // Row i belongs to entry i of `expected`, so a new case has to go into both lists at the same
    // place. The upload rows are ordered so that each gets one step further: folder, file name,
    // content, the choice for existing files, and at last the decoded bytes. Three blanks decode
    // to nothing and give the "empty file" message, while "!!!!" is rejected as base64.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"search_documents", "{}"},
        {"search_documents", R"({"query": 42})"},
        {"get_document_text", R"({"document_id": 7})"},
        {"get_document_thumbnail", "{}"},
        {"get_document_by_path", "{}"},
        {"export_documents", R"({"document_ids": "1,2"})"},
        {"delete_document", R"({"document_id": "1", "confirm": "true"})"},
        {"delete_document", R"({"document_id": "1", "confirm": 1})"},
        {"delete_document", R"({"confirm": true})"},
        {"bulk_delete_documents", R"({"confirm": true, "document_ids": "1,2"})"},
        {"list_folder_contents", R"({"limit": 5})"},
        {"rescan_folder", R"({"folder_id": 17})"},
        {"mark_scan_as_read", "{}"},
        {"add_folder", "{}"},
        {"delete_folder", R"({"folder_id": "123"})"},
        {"delete_folder", R"({"confirm": true})"},
        {"upload_document", R"({"filename": "a.pdf", "content": "", "folder_id": ""})"},
        {"upload_document", R"({"folder_id": "1", "content": "aGk="})"},
        {"upload_document", R"({"folder_id": "1", "filename": "a.pdf"})"},
        {"upload_document", R"({"folder_id": "1", "filename": "a.pdf", "content": "aGk=", "if_exists": "skip"})"},
        {"upload_document", R"({"folder_id": "1", "filename": "a.pdf", "content": "   "})"},
        {"upload_document", R"({"folder_id": "1", "filename": "a.pdf", "content": "!!!!"})"},
        {"get_document_file", R"({"document_id": "", "file_path": ""})"},
        {"Search_Documents", R"({"query": "abc"})"},
        {"ui_search", R"({"query": 42})"},
        {"confirm_mobile_pairing", R"({"code": "123456789"})"},
        {"confirm_mobile_pairing", R"({"code": "123456789", "confirm": "true"})"},
        {"ui_set_transcript", R"({"visibility": "split", "foo": 1, "bar": null, "Bar": 2})"},
        {"ui_set_transcript", R"({"visibility": "split", "mode": "split"})"},
        {"ui_set_transcript", R"({"visibility": true})"},
        {"ui_set_transcript", R"({"visible": "yes", "mode": "split"})"},
        {"ui_set_transcript", R"({"visible": true, "mode": 2})"},
        {"ui_set_filters", R"({"page_count_max": 2.5, "date_range": "2024"})"},
        {"ui_set_filters", R"({"colour": "red"})"},
        {"ui_set_filters", R"({"file_types": ["pdf", 1], "clear": "yes", "date_range_max": 20240131})"},
        {"ui_set_filters", R"({"file_size_min": "1e3", "root_folders": {"a": "b"}})"},
        {"search_mail", R"({"query": 5})"},
        {"get_mail_detail", R"({"external_id": null})"},
        {"get_mail_body", "{}"},
        {"get_mail_by_rowid", R"({"rowid": "42"})"},
        {"get_mail_by_rowid", R"({"rowid": 4.5})"},
        {"list_mail_attachments", R"({"message_id": 7})"},
        {"get_mail_message_metadata", R"({"message_id": ["a"]})"},
        {"get_mail_message_metadata", R"({"message_id": "<a@example.de>"})"},
        {"open_in_apple_mail", "{}"},
        {"open_in_apple_mail", R"({"message_id": " \n "})"},
        {"reveal_mail_in_finder", R"({"message_id": "a"})"},
        {"get_mail_attachment", R"({"part_id": "2"})"},
        {"get_mail_raw", R"({"external_id": 1})"},
    };
    // Where several arguments are wrong, one message names them all, in alphabetical order and not
    // in the order sent: file_types, clear and date_range_max are reported as clear,
    // date_range_max, file_types. Capitals sort first, hence "Bar, foo", and an unknown argument
    // that is null is passed over, which is why "bar" is not named.
    const std::vector<std::string> expected = {
        "Missing required parameter: query",
        "Missing required parameter: query",
        "Missing required parameter: document_id",
        "Missing required parameter: document_id",
        "Missing required parameter: path",
        "Missing required parameter: document_ids",
        refused,
        refused,
        "Missing required parameter: document_id",
        "Missing required parameter: document_ids",
        "Missing required parameter: folder_id",
        "Missing required parameter: folder_id",
        "Missing required parameter: scan_id",
        "Missing required parameter: path",
        refused,
        "Missing required parameter: folder_id",
        "Missing required parameter: folder_id (from list_folders)",
        "Missing required parameter: filename",
        "Missing required parameter: content (the file's bytes, base64-encoded)",
        "if_exists must be 'rename' (default) or 'fail'",
        "The file is empty. Send the file's bytes (raw body for the REST upload, base64 in 'content' for "
        "upload_document). Nothing was written.",
        "'content' is not valid base64. Line breaks are allowed, other characters are not. Nothing was written.",
        "Pass document_id or file_path",
        "Unknown tool: Search_Documents",
        "Missing required parameter: query",
        refused,
        refused,
        badRequest("Unknown argument(s): Bar, foo. Use visibility: hidden, split, search_results_focus, toggle or "
                   "visible."),
        badRequest("Pass either visibility or the older visible/mode, not both"),
        badRequest("visibility must be a string: hidden, split, search_results_focus, toggle or visible"),
        badRequest("visible must be true or false"),
        badRequest("mode must be a string, e.g. split or searchResults"),
        badRequest("date_range is not supported; pass date_range_min and/or date_range_max as ISO 8601 dates "
                   "(2024-01-31); page_count_max must be a whole number"),
        badRequest("unknown argument colour"),
        badRequest("clear must be true or false; date_range_max must be an ISO 8601 date; file_types must be a list "
                   "of strings"),
        badRequest("file_size_min must be a whole number; root_folders must be a list of strings"),
        "Missing required parameter: query",
        "Missing required parameter: external_id",
        "Missing required parameter: external_id",
        "Missing required parameter: rowid",
        "Missing required parameter: rowid",
        "Missing required parameter: message_id",
        "Missing required parameter: message_id",
        // Mail indexing is off: nothing of Mail's is opened.
        "Apple Mail indexing is disabled",
        "Missing required parameter: message_id",
        "Invalid message-id:  \n ",
        "Missing required parameter: external_id",
        "Missing required parameter: message_id",
        "Missing required parameter: external_id",
    };
    // Both lists are read with one index, so a difference in length must end the test before the
    // loop reads past the shorter one.
    ASSERT_EQ(cases.size(), expected.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto result = run(cases[i].first, cases[i].second);
        EXPECT_EQ(text(result), expected[i]) << cases[i].first << " " << cases[i].second;
        // Holds for every row: a refusal is marked as an error and has text but no structured
        // content.
        EXPECT_TRUE(result.isError);
        EXPECT_FALSE(result.structuredContent);
    }
    // The list was not cleared between the rows, so this one check covers all calls above.
    EXPECT_TRUE(routes.requests.empty());

    // The same executor sees the change, so the setting is looked up at each call.
    settings.set(SettingsKeys::apiFileTransferEnabledKey, false);
    // Both tools are called without arguments. A message about a missing parameter would mean that
    // the switch was looked at too late.
    for (const auto* tool : {"upload_document", "get_document_file"})
        EXPECT_TRUE(text(run(tool)).starts_with("File transfer is turned off in Trovix.")) << "before any argument";
}

// A tool result depends on the answer's status, body and content type, and on the tool. Structured
// content appears for list_folders when a successful answer is a JSON object; ui_get_zoom gets the
// same body and returns text alone. An array or a body that is no JSON stays text for list_folders
// as well.
TEST_F(McpToolExecutorTest, answersBecomeResultsByTheToolsConversion) {
    struct Case {
        std::string tool;
        ApiResponse answer;
        std::string text;
        bool isError;
        // Tells whether structured content is expected beside the text, not what it contains.
        bool structured;
    };
    // An answer without headers, for bodies and gaps the API's own helper functions would not
    // produce.
    const auto raw = [](int status, std::optional<std::string> body) { return ApiResponse{status, {}, std::move(body)}; };
    const auto notFound = ApiResponse::error(404, "not_found", "Document not found");
    // A missing body becomes "{}" after a success and a sentence with the status after a failure.
    // Bytes that are not UTF-8 also give "{}", since they cannot stand in a JSON text. The error
    // mark follows the status alone: `"success":false` inside a 200 is no error to the executor. A
    // JPEG from ui_screenshot is passed on as text, as the image form is tied to "image/png".
    const std::vector<Case> cases = {
        {"list_folders", raw(200, R"({"x":1})"), R"({"x":1})", false, true},
        {"ui_get_zoom", raw(200, R"({"x":1})"), R"({"x":1})", false, false},
        {"list_folders", raw(200, "[1]"), "[1]", false, false},
        {"list_folders", raw(200, "not json"), "not json", false, false},
        {"list_folders", notFound, *notFound.body, true, false},
        {"ui_get_zoom", notFound, *notFound.body, true, false},
        {"list_folders", raw(204, std::nullopt), "{}", false, false},
        {"list_folders", raw(500, std::nullopt), "Request failed with status 500", true, false},
        {"list_folders", raw(200, std::string("\xff\xfe")), "{}", false, false},
        {"get_document_thumbnail", ApiResponse{200, {{"content-type", "image/png"}}, std::string("\x89PNG")}, "{}",
         false, false},
        {"get_mail_recent", ApiResponse::error(404, "not_found", "Not found"),
         *ApiResponse::error(404, "not_found", "Not found").body, true, false},
        {"show_in_app", notFound, *notFound.body, true, false},
        {"ui_screenshot", ApiResponse::error(500, "internal_error", "Failed to capture window screenshot"),
         *ApiResponse::error(500, "internal_error", "Failed to capture window screenshot").body, true, false},
        {"ui_screenshot", ApiResponse{200, {{"Content-Type", "image/jpeg"}}, std::string("jpeg")}, "jpeg", false,
         false},
        {"ui_navigate", raw(200, R"({"success":false,"message":"List is empty"})"),
         R"({"success":false,"message":"List is empty"})", false, false},
        {"mobile_sync", raw(404, std::nullopt), "Request failed with status 404", true, false},
    };
    for (const auto& c : cases) {
        routes.answer = c.answer;
        // The same arguments go to every tool. The document id is there for
        // get_document_thumbnail, which would otherwise refuse before sending a request;
        // list_folders and others ignore it.
        const auto result = run(c.tool, R"({"document_id": "1"})");
        EXPECT_EQ(text(result), c.text) << c.tool << " " << c.answer.body.value_or("(none)");
        EXPECT_EQ(result.isError, c.isError) << c.tool << " " << c.text;
        EXPECT_EQ(result.structuredContent.has_value(), c.structured) << c.tool << " " << c.text;
    }

    // The length is given explicitly for six bytes. Six bytes make eight base64 characters without
    // padding, since every three bytes give four characters; this is the "iVBORw0K" expected
    // below.
    routes.answer = ApiResponse{200, {{"Content-Type", "image/png"}}, std::string("\x89PNG\r\n", 6)};
    // Both image tools must give one image item with base64 data and type, and no text beside it.
    for (const auto* tool : {"get_document_thumbnail", "ui_screenshot"}) {
        const auto image = run(tool, R"({"document_id": "1"})");
        // Stops here on a wrong count, as the first item is read right after.
        ASSERT_EQ(image.content.size(), 1u) << tool;
        EXPECT_EQ(image.content[0].type, "image") << tool;
        EXPECT_EQ(image.content[0].data, "iVBORw0K") << tool;
        EXPECT_EQ(image.content[0].mimeType, "image/png") << tool;
        EXPECT_FALSE(image.content[0].text) << tool;
        EXPECT_FALSE(image.isError) << tool;
    }
}

// A group such as "server" is cut out of the answer with all settings. The tool needs one request
// for it, and the path does not show which group was asked for.
TEST_F(McpToolExecutorTest, oneSettingsGroupIsTheGroupOfAllSettings) {
    // Three groups with different keys, so a wrong group would be noticed. "appearance" is missing
    // on purpose for the check further down.
    const json all = {{"search", {{"min_char_count", 3}}},
                      {"server", {{"enabled", true}, {"actual_port", 44478}, {"token_set", true}}},
                      {"sharing", {{"show_recent_scan_items", true}}}};
    routes.answer = ApiResponse::json(200, all);
    const auto server = run("get_settings", R"({"category": "server"})");
    // Filtering happens after the answer has arrived, so the count is the same as for all
    // settings.
    ASSERT_EQ(routes.requests.size(), 1u);
    EXPECT_EQ(routes.requests[0].path, "/api/v1/settings");
    // The group's content comes back without its name around it.
    EXPECT_EQ(json::parse(text(server)), all["server"]);
    EXPECT_FALSE(server.isError);
    // The cut-out group is given as text alone, although it is a JSON object.
    EXPECT_FALSE(server.structuredContent);
    EXPECT_EQ(json::parse(text(run("get_settings", R"({"category": "all"})"))), all);

    // A group the answer lacks, and a failed answer, pass the answer on.
    EXPECT_EQ(json::parse(text(run("get_settings", R"({"category": "appearance"})"))), all);
    routes.answer = ApiResponse::error(500, "internal_error", "unreadable");
    const auto failed = run("get_settings", R"({"category": "search"})");
    // A failed answer is not searched for the group. Its body reaches the client unchanged and the
    // result is marked as an error.
    EXPECT_EQ(text(failed), *routes.answer.body);
    EXPECT_TRUE(failed.isError);
}

TEST_F(McpToolExecutorTest, appStatusReportsIdentityAndPortWithSortedKeys) {
    // Runs get_app_status on an executor of its own, because the version and build have to differ
    // from call to call. The port is fixed at 44478. An unknown argument is passed along to show
    // that the tool ignores it.
    const auto status = [this](std::optional<std::string> version, std::optional<std::string> build) {
        api::AppIdentity identity;
        identity.version = std::move(version);
        identity.build = std::move(build);
        // The identity is captured by value, so the callback does not depend on the local
        // variable. The recorder is passed in as well, to prove at the end that it was not asked.
        McpToolExecutor own{routes.handler(), api::DocumentApiContext{}, McpManualStore::shared(),
                            McpToolExecutor::systemPreferredLanguage,
                            McpAppFacts{[identity] { return identity; }, [] { return std::uint16_t{44478}; }}};
        return own.execute("get_app_status", args(R"({"x": 1})"));
    };
    const auto known = status("2.4.1", std::nullopt);
    // Compared as raw text because the order of the keys is part of the expectation. The missing
    // build is reported as "unknown" and the port is a number, not a text.
    EXPECT_EQ(text(known), R"({"build":"unknown","port":44478,"status":"ok","version":"2.4.1"})");
    EXPECT_FALSE(known.isError);
    ASSERT_TRUE(known.structuredContent);
    // Text and structured content have to say the same, so a client may read either of them.
    EXPECT_EQ(known.structuredContent->json(), json::parse(text(known)));

    // The byte 0xff cannot occur in UTF-8, so this version cannot be written as JSON. The tool
    // then answers with a plain sentence that keeps the bytes, without structured content and
    // without an error.
    const auto broken = status(std::string("2.\xff"), "17");
    EXPECT_EQ(text(broken), std::string("App is running, version 2.\xff"));
    EXPECT_FALSE(broken.isError);
    EXPECT_FALSE(broken.structuredContent);
    // Covers both calls: the status comes from the facts handed to the executor and no route is
    // asked.
    EXPECT_TRUE(routes.requests.empty());
}

TEST(McpArgumentReadingTest, wholeNumbersAndBooleans) {
    using V = AnyCodableValue;
    // Numbers with a decimal form count if they are whole and below 1e9 in size as tested:
    // 999999999.0 is read, 1e9 is not. Texts are trimmed, may have a sign and use the full 64-bit
    // range; one step beyond either end gives nothing and does not wrap around. A sign alone, an
    // exponent or a blank between digits is no number, and true is not taken as 1.
    const std::vector<std::pair<V, std::optional<std::int64_t>>> numbers = {
        {V(7), 7},
        {V(-3.0), -3},
        {V(999999999.0), 999999999},
        {V(1e9), std::nullopt},
        {V(2.5), std::nullopt},
        {V(-0.5), std::nullopt},
        {V(std::nan("")), std::nullopt},
        {V(" \t12\n"), 12},
        {V("+5"), 5},
        {V("-0"), 0},
        {V("9223372036854775807"), std::numeric_limits<std::int64_t>::max()},
        {V("-9223372036854775808"), std::numeric_limits<std::int64_t>::min()},
        {V("9223372036854775808"), std::nullopt},
        {V("-9223372036854775809"), std::nullopt},
        {V(""), std::nullopt},
        {V("+"), std::nullopt},
        {V("1e3"), std::nullopt},
        {V("2.5"), std::nullopt},
        {V("12a"), std::nullopt},
        {V("1 2"), std::nullopt},
        {V(true), std::nullopt},
        {V(), std::nullopt},
        {V(V::Array{V(1)}), std::nullopt},
    };
    // NaN has no JSON form to print, so the failure message falls back to the word "nan".
    for (const auto& [value, expected] : numbers)
        EXPECT_EQ(McpToolExecutor::readWholeNumber(value), expected) << value.encoded().value_or("nan");

    // Texts are trimmed and read without regard to case. Anything else is left undecided and not
    // taken as false, so callers can tell a wrong value from a real "false".
    const std::vector<std::pair<V, std::optional<bool>>> flags = {
        {V(true), true}, {V(false), false}, {V(" TRUE "), true}, {V("False"), false},
        {V("yes"), std::nullopt}, {V(1), std::nullopt}, {V(), std::nullopt},
    };
    for (const auto& [value, expected] : flags)
        EXPECT_EQ(McpToolExecutor::readBoolean(value), expected) << value.encoded().value_or("");
}

// Clients get folder ids from the folder tools, while the search route is sent paths, so the
// executor has to translate ids before it sends the request.
TEST_F(McpToolExecutorTest, searchFoldersAcceptFolderIdsAsWellAsPaths) {
    // A host with one searchable folder. The override may be private because it is called through
    // the base class.
    class Sidebar : public api::DocumentApiHost {
        std::vector<api::SearchFolderEntry> searchFolders() const override {
            return {{"/home/u/Belege", api::SearchFolderEntry::Kind::searchableFolder}};
        }
    };
    // The fixture's own executor has a plain host without this folder, so a second one is needed.
    // It shares the recorder, which is why the request shows up in `routes`.
    McpToolExecutor withFolders{routes.handler(),
                                api::DocumentApiContext{nullptr, &settings, nullptr, std::make_shared<Sidebar>(), nullptr}};
    // The id is computed from the path by the same function the API uses, so the test does not
    // depend on a number written down by hand.
    const auto id = std::to_string(api::ApiDocumentLookup::folderId("/home/u/Belege"));
    // One entry is the id as a text, the other a path the host does not list.
    withFolders.execute("search_documents", args(R"({"query": "abc", "folders": [")" + id + R"(", "/srv/x"]})"));
    ASSERT_EQ(routes.requests.size(), 1u);
    // The id has become its folder's path and the unknown path has gone through unchanged, both in
    // the order they were given.
    EXPECT_EQ(json::parse(*routes.requests[0].body)["folders"], (json{"/home/u/Belege", "/srv/x"}));
}

} // namespace
} // namespace trovix::mcp
