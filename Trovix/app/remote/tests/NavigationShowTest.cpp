// Showing a document over the API against the real window: the request
// checks, the selection in the folder list and in the result list of a
// search, the page choice, the highlights on the page view, and the notes
// for what did not go as asked or did not arrive in time.
#include "Trovix/app/remote/tests/NavigationPreviewFixture.hpp"

#include "Platform/Scheduler.hpp"
#include "Trovix/app/remote/NavigationHandler.hpp"
#include "Trovix/ui/chrome/PimSearchField.hpp"

namespace {

using namespace trovix;
using namespace trovix::app::remote;
using namespace trovix::app::remote::testing;
using app::window::windowtest::pumpUntil;

constexpr const char* undecodable =
    "Expected JSON body with 'document_id' (String), optional 'query' (String) and 'page' (Int, 1-based)";
constexpr const char* badId = "document_id must be the numeric ID from the search results";
constexpr const char* pageNote = "page 9 does not exist, the document has 2 page(s); showing the last page";
constexpr const char* dialogNote = "a dialog is open in the app and covers the window; the user has to close it";
constexpr const char* notInResultsNote =
    "the document is not in the app's result list (its folder may not be selected for search, or a filter or the "
    "result limit hides it); it is shown in the preview with the query highlighted";

/// While it lives, the window's timers wait on a clock that never moves.
/// The scheduler stays for the rest of the process: threads of the window
/// may still hold it after the test has put the real one back.
class StoppedTime {
public:
    StoppedTime() { platform::Scheduler::setShared(&scheduler()); }
    ~StoppedTime() { platform::Scheduler::setShared(nullptr); }
    StoppedTime(const StoppedTime&) = delete;
    StoppedTime& operator=(const StoppedTime&) = delete;

private:
    static platform::Scheduler& scheduler() {
        static platform::ManualClock clock;
        static platform::Scheduler stopped(clock);
        return stopped;
    }
};

class NavigationShowTest : public NavigationPreviewFixture {
protected:
    /// The document id of the indexed file `fileName` of the folder.
    std::string idOf(const std::string& fileName) {
        waitForFolderShown();
        return std::to_string(itemNamed(views->paneModels()->folderList.items(), fileName).combinedHash());
    }
    Reply show(const nlohmann::json& body) { return post("/api/v1/ui/show", body.dump()); }
};

TEST_F(NavigationShowTest, RequestsThatCannotBeShownAreRefusedAndChangeNothing) {
    openWindow();
    struct Case {
        std::optional<std::string> body;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {std::nullopt, 400, undecodable},
        {R"({"document_id":123})", 400, undecodable},
        {R"({"document_id":"123","page":"2"})", 400, undecodable},
        {R"({"query":"x"})", 400, undecodable},
        {R"({"document_id":"12a"})", 400, badId},
        {R"({"document_id":"4294967296"})", 400, badId},
        {R"({"document_id":"123\n"})", 400, badId},
        {R"({"document_id":" \t "})", 400, badId},
        {R"({"document_id":"123","page":0})", 400, "page must be 1 or higher"},
        {R"({"document_id":"123","page":-3})", 400, "page must be 1 or higher"},
        // The id is checked first.
        {R"({"document_id":"x","page":0})", 400, badId},
        {R"({"document_id":" 4242\t"})", 404, "Document  4242\t not found. Use the document_id from search_documents."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.value_or("(no body)"));
        const Reply reply = call("POST", "/api/v1/ui/show", c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(reply.json["error"]["code"], c.status == 400 ? "bad_request" : "not_found");
        EXPECT_EQ(reply.json["error"]["message"], c.message);
    }
    EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::folder);
    EXPECT_FALSE(details().item());
}

TEST_F(NavigationShowTest, WithoutAQueryTheDocumentIsSelectedInTheShownFolder) {
    openWindow();
    addDocumentFolder();
    const std::string id = idOf("rechnung.pdf");
    gs->setFocusedField(models::search::FocusedField::sidebarView);

    Reply reply = show({{"document_id", "  " + id + "\t"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const nlohmann::json firstPage = {
        {"document_id", id},  {"file_name", "rechnung.pdf"}, {"file_path", details().item()->urlString()},
        {"page_number", 1},   {"total_pages", 2},            {"match_pages", nlohmann::json::array()},
        {"dialog_open", false}, {"notes", nlohmann::json::array()}};
    EXPECT_EQ(reply.json, firstPage);
    EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::folder);
    EXPECT_EQ(views->paneModels()->folderList.selectedItem()->fileName(), "rechnung.pdf");
    EXPECT_EQ(gs->focusedField(), models::search::FocusedField::listView);
    EXPECT_TRUE(views->mainWindow()->isVisible());
    EXPECT_TRUE(pumpUntil([&] { return pageViewShows("rechnung.pdf", 0); }));

    // A page beyond the last shows the last one, with a note.
    reply = show({{"document_id", id}, {"page", 9}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["page_number"], 2);
    EXPECT_EQ(reply.json["notes"], nlohmann::json::array({pageNote}));
    EXPECT_EQ(pageCounterText(), "2 : 2");
    EXPECT_TRUE(pumpUntil([&] { return pageViewShows("rechnung.pdf", 1); }));

    // A sheet over the window: still shown, and said so last.
    gs->setShowingModalSheet(true);
    reply = show({{"document_id", id}, {"page", 9}, {"query", " \n\t "}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["dialog_open"], true);
    EXPECT_EQ(reply.json["notes"], nlohmann::json::array({pageNote, dialogNote}));
    // A blank query runs no search.
    EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::folder);
    gs->setShowingModalSheet(false);
}

TEST_F(NavigationShowTest, AQuerySearchesSelectsTheHitAndOpensTheFirstPageWithAMatch) {
    openWindow();
    addDocumentFolder();
    const std::string id = idOf("rechnung.pdf");

    Reply reply = show({{"document_id", id}, {"query", " zwei "}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["query"], "zwei");
    EXPECT_EQ(reply.json["in_result_list"], true);
    EXPECT_EQ(reply.json["result_count"], searchList->items().size());
    EXPECT_EQ(reply.json["page_number"], 2);
    EXPECT_EQ(reply.json["total_pages"], 2);
    EXPECT_EQ(reply.json["match_pages"], nlohmann::json::array({2}));
    ASSERT_TRUE(reply.json.contains("matches_on_page")) << reply.body;
    EXPECT_GE(reply.json["matches_on_page"].get<int>(), 1);
    EXPECT_EQ(reply.json["notes"], nlohmann::json::array());

    // The window: the search field, the result list's selection, the page
    // view on page 2 with the match drawn over it.
    EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::search);
    EXPECT_TRUE(pumpUntil([&] { return views->mainWindow()->searchField()->text() == "zwei"; }));
    EXPECT_EQ(searchList->selectedItem()->fileName(), "rechnung.pdf");
    EXPECT_EQ(pageCounterText(), "2 : 2");
    EXPECT_TRUE(pumpUntil([&] {
        return pageViewShows("rechnung.pdf", 1) &&
               static_cast<int>(documentView()->canvasView()->ocrShapeLayers().size()) ==
                   reply.json["matches_on_page"].get<int>();
    }));
}

TEST_F(NavigationShowTest, ADocumentOutsideTheResultsIsShownInThePreviewWithNotes) {
    openWindow();
    addDocumentFolder();
    const std::string id = idOf("rechnung.pdf");

    // "Milch" finds only the shopping list.
    const Reply reply = show({{"document_id", id}, {"query", "Milch"}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["in_result_list"], false);
    EXPECT_EQ(reply.json["result_count"], 1);
    EXPECT_EQ(reply.json["page_number"], 1);
    // The hit list's "no match" placeholder names no page.
    EXPECT_EQ(reply.json["match_pages"], nlohmann::json::array());
    EXPECT_EQ(reply.json["notes"],
              nlohmann::json::array(
                  {notInResultsNote, "no match for the query in this document's text; showing it without highlights"}));
    EXPECT_EQ(searchList->items().front().fileName(), "einkauf.txt");
    EXPECT_FALSE(searchList->selectedItem());
    // The pane passes through its loading state before it draws the page.
    EXPECT_TRUE(pumpUntil([&] {
        return detailPanel().currentContent() == ui::detail::DetailContent::document &&
               pageViewShows("rechnung.pdf", 0);
    }));
}

TEST_F(NavigationShowTest, WhatDoesNotArriveInTimeBecomesANote) {
    openWindow();
    addDocumentFolder();
    const std::string id = idOf("notiz.txt");
    // From here on the window's timers wait on a clock that doesn't move: the
    // search started from the focused search field and the preview's
    // selection debounce never come due, and no limit is granted.
    gs->setFocusedField(models::search::FocusedField::searchFieldView);
    auto time = std::make_unique<StoppedTime>();
    auto access = std::make_shared<RemoteWindowAccess>(platform::mainExecutor());
    access->attach({*gs, *searchList, *views->paneModels(), *views});
    const NavigationHandler handler(access);
    api::ApiRequest request;
    request.method = api::HttpMethod::post;
    request.path = "/api/v1/ui/show";
    request.body = nlohmann::json{{"document_id", id}, {"query", "Termin"}, {"page", 2}}.dump();

    auto answer = std::async(std::launch::async, [&] { return handler.show(request, ShowLimits{{}, {}, {}, {}}); });
    ASSERT_TRUE(pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const api::ApiResponse response = answer.get();
    access->detach();
    time.reset();

    ASSERT_EQ(response.statusCode, 200);
    const auto body = nlohmann::json::parse(response.body.value_or(""));
    EXPECT_EQ(body["in_result_list"], false);
    EXPECT_EQ(body["page_number"], 1);
    EXPECT_FALSE(body.contains("matches_on_page"));
    EXPECT_EQ(body["notes"],
              nlohmann::json::array({"the search in the app did not finish in time; the result list may still be "
                                     "incomplete",
                                     notInResultsNote, "the preview did not switch to the document in time"}));
}

} // namespace
