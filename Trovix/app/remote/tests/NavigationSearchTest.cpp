// Search from the API against the real window: the query goes into the
// search field and the global search, the answer waits for the search list,
// and the search state reports the hit rectangles of the page on screen.
#include "Trovix/app/remote/tests/NavigationListWidgets.hpp"

#include "TestSupport/ManualTime.hpp"
#include "Trovix/ui/chrome/PimSearchField.hpp"
#include "Trovix/ui/detail/DocumentCanvasView.hpp"

namespace {

using namespace trovix;
using namespace trovix::app::remote::testing;
using app::window::windowtest::pumpUntil;

// The field's text is read from the main window's own widget, so a test can tell a query that only
// reached the global state from one that is also visible to the user.
class NavigationSearchTest : public NavigationListFixture {
protected:
    std::string searchFieldText() { return views->mainWindow()->searchField()->text().toStdString(); }
};

// All cases run in one window without a reset, so from the second on a search starts from the
// search state the previous one left behind. Each query must replace the earlier text, quote flag
// and hits completely.
TEST_F(NavigationSearchTest, SearchTypesTheQueryIntoTheWindowAndWaitsForTheHits) {
    openWindow();
    addDocumentFolder();

    struct Case {
        std::string query;
        models::search::FocusedField focusBefore;
        bool exactPhrase;
        std::size_t hits;
    };
    // Quotes stay part of the search text and only switch the phrase flag: "Doktor Berg" in quotes
    // is reported back with them. Two quotes with nothing between them are no phrase, so the flag
    // stays false and nothing is found.
    const std::vector<Case> cases = {
        {"zahnarzt", models::search::FocusedField::sidebarView, false, 2},
        // The search field has the focus: it gives it up and takes it back before searching.
        {"\"Doktor Berg\"", models::search::FocusedField::searchFieldView, true, 1},
        {"\"\"", models::search::FocusedField::listView, false, 0},
        {"montag", models::search::FocusedField::noFocus, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        gs->setFocusedField(c.focusBefore);
        // Building the body with the JSON library escapes the quotes inside the phrase queries,
        // which would otherwise end the string early.
        const Reply reply = post("/api/v1/ui/search", nlohmann::json{{"query", c.query}}.dump());
        ASSERT_EQ(reply.status, 200) << reply.body;
        // The answer is compared as text, and ordered_json keeps the members as inserted, so their
        // order is checked too; plain json would sort them by name.
        EXPECT_EQ(reply.body,
                  nlohmann::ordered_json({{"search_text", c.query}, {"item_count", c.hits}, {"search_completed", true}})
                      .dump());
        EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::search);
        EXPECT_EQ(gs->currentSearchParameters().searchText, c.query);
        EXPECT_EQ(gs->currentSearchParameters().searchWithQuotes, c.exactPhrase);
        // Read without waiting: the answer may come only once the search list holds the hits.
        EXPECT_EQ(searchList->items().size(), c.hits);
        EXPECT_EQ(searchFieldText(), c.query);
        // The table follows the list later, so its rows are polled. For a query without hits the
        // wait ends at once.
        EXPECT_TRUE(pumpUntil([&] { return tableRows().size() == c.hits || c.hits == 0; }));

        const Reply state = get("/api/v1/ui/search-state");
        EXPECT_EQ(state.json["is_search"], true);
        EXPECT_EQ(state.json["search_text"], c.query);
        EXPECT_EQ(state.json["exact_phrase"], c.exactPhrase);
    }
}

// An empty optional sends no body at all, which differs from an empty object. Both get the same
// message as a query of the wrong type or null.
TEST_F(NavigationSearchTest, ASearchRequestWithoutAQueryIsRefusedAndTypesNothing) {
    openWindow();
    for (const std::optional<std::string>& body :
         {std::optional<std::string>(), std::optional<std::string>("{}"), std::optional<std::string>(R"({"query":5})"),
          std::optional<std::string>(R"({"query":null})")}) {
        SCOPED_TRACE(body.value_or("(no body)"));
        const Reply reply = call("POST", "/api/v1/ui/search", body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json,
                  (nlohmann::json{
                      {"error", {{"code", "bad_request"}, {"message", "Expected JSON body with 'query': String"}}}}));
    }
    EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::folder);
    EXPECT_EQ(searchFieldText(), "");
}

TEST_F(NavigationSearchTest, SearchStateWithNothingShownStillCarriesItsDebugRecord) {
    openWindow();
    const Reply reply = get("/api/v1/ui/search-state");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Fuzzy search is a setting the test does not choose, so the expected text takes over whatever
    // value is current.
    const std::string fuzzy = gs->currentSearchParameters().fuzzySearch ? "true" : "false";
    EXPECT_EQ(reply.body, R"({"is_search":false,"search_text":"","exact_phrase":false,"fuzzy_search":)" + fuzzy +
                              R"(,"match_rects":[],"match_count":0,"debug":{"detail_item":"","detail_page_index":0,)"
                              R"("detail_has_image":false,"detail_total_pages":0,"transcript_busy":false}})");
}

// The rectangles are compared with the transcript model's own, so the test first has to bring the
// document on screen and wait until every part of that state has arrived.
TEST_F(NavigationSearchTest, SearchStateReportsTheHitRectanglesOfThePageOnScreen) {
    openWindow();
    addDocumentFolder();
    ASSERT_EQ(post("/api/v1/ui/search", R"({"query":"zahnarzt"})").json["search_completed"], true);
    const auto& hits = searchList->items();
    const auto pdf =
        std::find_if(hits.begin(), hits.end(), [](const PimItem& item) { return item.fileName() == "rechnung.pdf"; });
    ASSERT_NE(pdf, hits.end());
    // The select request takes the position in the result list. It is worked out from the hits, so
    // the test does not depend on the sort order.
    const Reply selected = post("/api/v1/ui/select", R"({"index":)" + std::to_string(pdf - hits.begin()) + "}");
    ASSERT_EQ(selected.json["success"], true) << selected.body;

    const auto& details = views->paneModels()->details;
    const auto& transcript = views->paneModels()->transcriptResults;
    // Rectangles belong to a document and a zero-based page; this pair tells those of the first
    // page of the PDF from any left by another page.
    const auto expectedPage = std::optional(std::pair(pdf->urlString(), std::int64_t{0}));
    ASSERT_TRUE(detailShows(*pdf));
    // Image, transcript and rectangles arrive separately. Asking earlier could catch a state in
    // between, with no image or a busy transcript, and the debug record below would not match.
    ASSERT_TRUE(pumpUntil([&] {
        return details.imageObject() && !transcript.isLoadTranscriptResultsBusy() &&
               transcript.ocrRectsPage() == expectedPage && !transcript.ocrRects().empty();
    }));
    auto* canvas = views->mainWindow()->findChild<ui::detail::DocumentCanvasView*>();
    ASSERT_TRUE(canvas);
    ASSERT_TRUE(pumpUntil([&] { return canvas->ocrShapeLayers().size() == transcript.ocrRects().size(); }));

    const Reply reply = get("/api/v1/ui/search-state");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto& rects = transcript.ocrRects();
    ASSERT_EQ(reply.json["match_count"], rects.size());
    ASSERT_EQ(reply.json["match_rects"].size(), rects.size());
    // Matched by index, so the answer has to keep the model's order as well as its contents.
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const OcrRect& r = rects[i];
        EXPECT_EQ(reply.json["match_rects"][i],
                  (nlohmann::json{
                      {"page", 0},
                      {"text", r.ocrContent()},
                      {"points", {{r.p0x(), r.p0y()}, {r.p1x(), r.p1y()}, {r.p2x(), r.p2y()}, {r.p3x(), r.p3y()}}}}));
        EXPECT_NE(r.ocrContent().find("zahnarzt"), std::string::npos) << r.ocrContent();
    }
    EXPECT_EQ(reply.json["debug"], (nlohmann::json{{"detail_item", "rechnung.pdf"},
                                                   {"detail_page_index", 0},
                                                   {"detail_has_image", true},
                                                   {"detail_total_pages", 2},
                                                   {"transcript_busy", false}}));
}

// The search's own start is held back on the manual clock (the search field
// had the focus, so the window waits a moment before it searches): the
// search list never reports the query as run, and the answer comes when the
// clock passes the request's time limit.
class NavigationSearchTimeoutTest : public NavigationSearchTest {
protected:
    // As a member it is in place before the test body opens the window, and it stays until the
    // body has ended.
    testsupport::ManualTime time;
};

TEST_F(NavigationSearchTimeoutTest, ASearchThatDoesNotFinishInTimeIsAnsweredAsNotCompleted) {
    openWindow();
    gs->setFocusedField(models::search::FocusedField::searchFieldView);
    const std::string body = R"({"query":"zahnarzt"})";
    // The request is written out by hand because it has to be sent from another thread, while this
    // one keeps the window running.
    const std::string request = "POST /api/v1/ui/search HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    auto answer = std::async(std::launch::async, [port = server->actualPort(), request] {
        return testsupport::rawHttpExchange(port, request);
    });
    // The search state shows that the request has reached the window. Only then is the clock
    // moved, so that the time limit counts from a known moment.
    ASSERT_TRUE(pumpUntil([&] { return gs->userinterfaceState() == models::search::UserinterfaceStates::search; }));
    testsupport::pumpMainQueue();
    // This wait runs on real time; the manual clock stands still meanwhile.
    EXPECT_NE(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::ready) << "still waiting";

    // 14 seconds must leave the request open and one more must end it, which places the limit
    // above 14 and at most at 15 seconds.
    time.clock.advance(std::chrono::seconds(14));
    testsupport::pumpMainQueue();
    EXPECT_NE(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::ready) << "before the limit";

    time.clock.advance(std::chrono::seconds(1));
    // Waiting zero seconds only polls, so the main queue keeps being served. A blocking get() here
    // would stop the thread the answer may depend on.
    ASSERT_TRUE(pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto reply = answer.get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"search_text":"zahnarzt","item_count":0,"search_completed":false})");
    EXPECT_EQ(searchFieldText(), "zahnarzt") << "nothing is undone";
}

} // namespace
