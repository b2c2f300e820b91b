// Documents as resources over real HTTP. The recent-scans and document-text
// routes answer from the test: the list is cut at 50, texts at 120000
// characters, and every failure of the document route is a -32002.
#include "Trovix/mcp/McpHandler.hpp"

#include "Trovix/mcp/tests/TestMcp.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace trovix::mcp {
namespace {

using nlohmann::json;
using testing::TestMcp;

/// The two API routes the resources ask, answering what the test set.
class DocumentRoutes {
public:
    // Replaces the answer for all later requests. The lock is needed because the handler can run
    // on a server thread while the test thread calls this.
    void setRecentScans(api::ApiResponse response) {
        std::lock_guard lock(mutex);
        recent = std::move(response);
    }
    // Setting an id again replaces its pages, which the length test uses to read the same document
    // twice with different texts.
    void setDocument(const std::string& id, json pages) {
        std::lock_guard lock(mutex);
        documents[id] = std::move(pages);
    }
    // Returns a copy made under the lock, so the caller can compare it while the handler remains
    // free to add paths.
    std::vector<std::string> requestedPaths() const {
        std::lock_guard lock(mutex);
        return paths;
    }

    // Answers both routes from one function, choosing by path. The function keeps a pointer to
    // this object, so the object has to outlive the server that uses it.
    api::RouteHandler handler() {
        return [this](const api::ApiRequest& request) {
            std::lock_guard lock(mutex);
            // Recorded before any decision, so refused and unknown documents show up in the list
            // too.
            paths.push_back(request.path);
            // The resource code is expected to ask the routes with a bare request: no headers
            // passed along and no body.
            EXPECT_TRUE(request.headers.empty());
            EXPECT_FALSE(request.body);
            if (request.path == "/api/v1/scans/recent") return recent;
            const std::string id = request.pathParameters.count("id") ? request.pathParameters.at("id") : "";
            // Tells two failures apart: an id that is empty or has a character other than a digit
            // gives 400, while a well-formed but unknown id gives 404 below. "abc" and "../../x"
            // take the first way, "999" the second.
            if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
                return api::ApiResponse::error(400, "bad_request", "Invalid document ID");
            auto it = documents.find(id);
            if (it == documents.end()) return api::ApiResponse::error(404, "not_found", "Document not found");
            return api::ApiResponse::json(200, {{"id", id}, {"file_path", "/d/" + id + ".pdf"}, {"file_name", id + ".pdf"},
                                                {"pages", it->second}, {"page_count", it->second.size()},
                                                {"text_form", "original"}});
        };
    }

private:
    // Mutable so that the const reader of the paths can lock it.
    mutable std::mutex mutex;
    api::ApiResponse recent = api::ApiResponse::json(200, {{"items", json::array()}}); // guarded by mutex
    std::map<std::string, json> documents;                                            // guarded by mutex
    std::vector<std::string> paths;                                                   // guarded by mutex
};

// Makes `count` entries with ids from 1000 upwards. Even entries have a scan date and odd ones do
// not, so one list covers both forms of the description.
json scans(int count) {
    json items = json::array();
    for (int i = 0; i < count; ++i) {
        // The thumbnail is a field the resource list has no use for; the exact comparison in the
        // listing test shows that it is left out.
        json item = {{"id", std::to_string(1000 + i)}, {"file_name", "scan" + std::to_string(i) + ".pdf"},
                     {"file_path", "/Scans/scan" + std::to_string(i) + ".pdf"}, {"thumbnail", "x"}};
        // The remainder keeps the day between 1 and 9, so the leading zero fits each time: entry 0
        // gives 01, entry 8 gives 09 and entry 10 gives 02.
        if (i % 2 == 0) item["created_at"] = "2026-01-0" + std::to_string(1 + i % 9) + "T10:00:00Z";
        items.push_back(item);
    }
    return {{"count", count}, {"items", items}};
}

class McpResourcesTest : public ::testing::Test {
protected:
    // The session has to be initialized before the resource methods are called, so it is done once
    // for every test here.
    McpResourcesTest() { mcp.initialize(); }
    json read(const std::string& uri) { return mcp.call("resources/read", {{"uri", uri}}); }

    DocumentRoutes routes;
    // Declared after `routes`, and so destroyed before it, because the handler passed in points to
    // that object.
    TestMcp mcp{nullptr, routes.handler()};
};

TEST_F(McpResourcesTest, recentScansAreListedUpToFifty) {
    routes.setRecentScans(api::ApiResponse::json(200, scans(80)));
    const json resources = mcp.call("resources/list")["result"]["resources"];
    // Stops the test if the size is wrong, since entries up to index 49 are read below.
    ASSERT_EQ(resources.size(), 50u);
    EXPECT_EQ(resources[0], json::parse(R"({"uri":"trx://document/1000","name":"scan0.pdf","title":"scan0.pdf",
        "mimeType":"text/plain","description":"Scanned 2026-01-01T10:00:00Z — /Scans/scan0.pdf"})"));
    // Entry 1 has no scan date, so the description is the path alone, without the "Scanned" part
    // and the dash.
    EXPECT_EQ(resources[1]["description"], "/Scans/scan1.pdf");
    EXPECT_EQ(resources[49]["uri"], "trx://document/1049");
    // The cut from 80 to 50 happens on one answer; no second request is made.
    EXPECT_EQ(routes.requestedPaths(), std::vector<std::string>{"/api/v1/scans/recent"});
}

TEST_F(McpResourcesTest, aListThatCantBeReadIsEmpty) {
    // A failed request, an entry without a path and an answer without a body. The client gets a
    // successful, empty list in each case.
    const api::ApiResponse answers[] = {
        api::ApiResponse::error(500, "internal_error", "boom"),
        api::ApiResponse::json(200, {{"items", {{{"id", "1"}, {"file_name", "a"}}}}}), // no file_path
        api::ApiResponse{200, {}, std::nullopt},
    };
    for (const auto& answer : answers) {
        routes.setRecentScans(answer);
        EXPECT_EQ(mcp.call("resources/list")["result"], json::parse(R"({"resources":[]})"));
    }
    // These failures must not be counted as tool errors, unlike those of reading a single
    // document.
    EXPECT_FALSE(mcp.lastEvent("mcp.tool_errors"));
}

TEST_F(McpResourcesTest, aDocumentIsReadAsOneTextOfItsPages) {
    routes.setDocument("42", {{{"page", 1}, {"text", "Rechnung"}}, {{"page", 2}, {"text", "Summe 12,00"}}});
    routes.setDocument("43", json::array());
    // Each page gets a header line with file name and page number, and a blank line separates the
    // pages. The URI's id ends up in the path of the text route.
    EXPECT_EQ(read("trx://document/42")["result"], json::parse(R"({"contents":[{"uri":"trx://document/42",
        "name":"42.pdf","mimeType":"text/plain",
        "text":"— 42.pdf, page 1 —\nRechnung\n\n— 42.pdf, page 2 —\nSumme 12,00"}]})"));
    // No pages means no header either, and the read still succeeds.
    EXPECT_EQ(read("trx://document/43")["result"]["contents"][0]["text"], "");
    EXPECT_EQ(routes.requestedPaths(), (std::vector<std::string>{"/api/v1/documents/42/text", "/api/v1/documents/43/text"}));
}

TEST_F(McpResourcesTest, longTextsAreCutAt120000Characters) {
    const std::string header = "— 7.pdf, page 1 —\n";
    // The header uses up part of the limit. It has 18 characters but 22 bytes, as each dash takes
    // three bytes, so 120000 - 18 = 119982 characters are left for the text.
    const std::size_t room = McpHandler::maxResourceCharacters - ula::characterCount(header);
    // Fills the room exactly in characters while being one byte longer. A limit counted in bytes
    // would cut this text, and perhaps in the middle of the "ä".
    const std::string exact = std::string(room - 1, 'x') + "ä"; // a character of two bytes at the end
    routes.setDocument("7", {{{"page", 1}, {"text", exact}}});
    EXPECT_EQ(read("trx://document/7")["result"]["contents"][0]["text"], header + exact);

    // One character too many: the text is cut back to the limit and the notice is added after it,
    // so the answer as a whole is longer than 120000 characters.
    routes.setDocument("7", {{{"page", 1}, {"text", exact + "y"}}});
    EXPECT_EQ(read("trx://document/7")["result"]["contents"][0]["text"],
              header + exact + "\n\n… truncated — use get_document_text with page=… for the rest");
}

TEST_F(McpResourcesTest, unreadableResourcesAreNotFound) {
    struct Case {
        json params;
        json error;
        // Left empty where the request is refused without asking a route; no tool error is counted
        // then.
        std::optional<std::string> toolError;
    };
    const auto notFound = [](const std::string& uri) {
        return json{{"code", -32002}, {"message", "Resource not found: " + uri}, {"data", {{"uri", uri}}}};
    };
    // A missing or non-string URI is an error in the parameters, -32602. A string that leads to no
    // document is -32002, whether its scheme is foreign, spelled in capitals, or its id fails at
    // the route.
    const Case cases[] = {
        {nullptr, json::parse(R"({"code":-32602,"message":"Invalid params"})"), std::nullopt},
        {{{"uri", 5}}, json::parse(R"({"code":-32602,"message":"Invalid params"})"), std::nullopt},
        {{{"uri", "file:///etc/passwd"}}, notFound("file:///etc/passwd"), std::nullopt},
        {{{"uri", "TRX://document/42"}}, notFound("TRX://document/42"), std::nullopt},
        {{{"uri", "trx://document/999"}}, notFound("trx://document/999"), "resources/read trx://document/999 → 404"},
        {{{"uri", "trx://document/abc"}}, notFound("trx://document/abc"), "resources/read trx://document/abc → 400"},
        {{{"uri", "trx://document/../../x"}}, notFound("trx://document/../../x"),
         "resources/read trx://document/../../x → 400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        // Only the difference is compared, so errors counted by earlier rows do not matter.
        const auto before = mcp.counter("mcp.tool_errors");
        // The client sees the same error for a 400 and a 404. The status is found in the logged
        // event alone.
        EXPECT_EQ(mcp.call("resources/read", c.params)["error"], c.error);
        EXPECT_EQ(mcp.counter("mcp.tool_errors"), before + (c.toolError ? 1 : 0));
        if (c.toolError) {
            // Checked just for rows that log something, because the last event of an earlier row
            // is still there otherwise.
            EXPECT_EQ(mcp.lastEvent("mcp.tool_errors"), c.toolError);
        }
    }
}

TEST(McpResourcesWithoutDocumentRoutesTest, theServersOwnRoutesAnswerWhatTheyHave) {
    TestMcp mcp;
    mcp.initialize();
    // Without the test's routes both calls still get a regular answer: an empty list, and "not
    // found" for a document.
    EXPECT_EQ(mcp.call("resources/list")["result"], json::parse(R"({"resources":[]})"));
    EXPECT_EQ(mcp.call("resources/read", {{"uri", "trx://document/1"}})["error"]["code"], -32002);
}

} // namespace
} // namespace trovix::mcp
