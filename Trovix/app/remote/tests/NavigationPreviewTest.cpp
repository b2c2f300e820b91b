// Zoom, page and transcript of the preview over the API against the real
// window: each answer is checked against the detail model and against the
// widgets that show it (the page view's canvas, the toolbar's zoom slider and
// page counter, the transcript pane).
#include "Trovix/app/remote/tests/NavigationPreviewFixture.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <cmath>

namespace {

using namespace trovix;
using namespace trovix::app::remote::testing;
using app::window::windowtest::pumpUntil;
using models::detail::OcrViewFit;

constexpr const char* zoomDecodeMessage =
    "Expected JSON body with 'zoom_level' (Double) and/or 'fit_mode' ('none'|'width'|'height')";
constexpr const char* pageDecodeMessage =
    "Expected JSON with 'action' ('first'|'previous'|'next'|'last') or 'page_index' (Int) or 'page_number' (Int)";
constexpr const char* transcriptDecodeMessage =
    "Expected JSON with 'visibility': 'hidden'|'split'|'search_results_focus'|'toggle'|'visible'";

class NavigationPreviewTest : public NavigationPreviewFixture {
protected:
    void expectRefused(const Reply& reply, const std::string& message) {
        EXPECT_EQ(reply.status, 400) << reply.body;
        EXPECT_EQ(reply.json, (nlohmann::json{{"error", {{"code", "bad_request"}, {"message", message}}}}));
    }
};

TEST_F(NavigationPreviewTest, ZoomChangesThePageViewAndRefusesWhatIsOutOfRange) {
    // A zoom chosen before (else the page would be fitted to the pane).
    platform::SettingsStore::standard().set(SettingsKeys::zoomLevelBackingField, 1.0);
    openWindow();
    addDocumentFolder();
    showInvoiceFromFolderList();

    Reply reply = get("/api/v1/ui/zoom");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"zoom_level":1.0,"min_zoom":0.2,"max_zoom":5.0,"fit_mode":"none"})");

    struct Case {
        std::optional<std::string> body;
        int status;
        std::string message; // of a refusal
        double zoom;         // the zoom afterwards
        OcrViewFit fit;      // the fit mode afterwards
    };
    const std::string rangeMessage = "zoom_level must be between 0.2 and 5.0";
    const Case cases[] = {
        {R"({"zoom_level":0.2})", 200, "", 0.2, OcrViewFit::none},
        {R"({"zoom_level":5.0})", 200, "", 5.0, OcrViewFit::none},
        {R"({"zoom_level":0.19})", 400, rangeMessage, 5.0, OcrViewFit::none},
        {R"({"zoom_level":5.01})", 400, rangeMessage, 5.0, OcrViewFit::none},
        // An explicit zoom ends the fit asked for in the same body.
        {R"({"fit_mode":"width","zoom_level":1.5})", 200, "", 1.5, OcrViewFit::none},
        // Only the mode is stored; the zoom stays.
        {R"({"fit_mode":"height"})", 200, "", 1.5, OcrViewFit::height},
        // The fit mode is stored before the zoom level is refused.
        {R"({"fit_mode":"width","zoom_level":9})", 400, rangeMessage, 1.5, OcrViewFit::width},
        {R"({"fit_mode":"Width"})", 400, "fit_mode must be 'none', 'width' or 'height'", 1.5, OcrViewFit::width},
        {R"({"zoom_level":null,"fit_mode":null})", 200, "", 1.5, OcrViewFit::width},
        {R"({})", 200, "", 1.5, OcrViewFit::width},
        {std::nullopt, 400, zoomDecodeMessage, 1.5, OcrViewFit::width},
        {R"({"zoom_level":"2"})", 400, zoomDecodeMessage, 1.5, OcrViewFit::width},
        {R"({"zoom_level":2})", 200, "", 2.0, OcrViewFit::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.value_or("(no body)"));
        reply = call("PATCH", "/api/v1/ui/zoom", c.body);
        if (c.status == 200) {
            ASSERT_EQ(reply.status, 200) << reply.body;
            EXPECT_DOUBLE_EQ(reply.json["zoom_level"].get<double>(), c.zoom);
        } else {
            expectRefused(reply, c.message);
        }
        const Reply state = get("/api/v1/ui/zoom");
        EXPECT_DOUBLE_EQ(state.json["zoom_level"].get<double>(), c.zoom);
        EXPECT_EQ(state.json["fit_mode"], c.fit == OcrViewFit::none ? "none" : c.fit == OcrViewFit::width ? "width" : "height");
        EXPECT_EQ(details().ocrViewFitSelection(), c.fit);
        EXPECT_DOUBLE_EQ(details().zoomLevel(), c.zoom);
        // The toolbar and the page view follow the zoom as they do the slider.
        EXPECT_EQ(zoomSliderValue(), std::lround(c.zoom * 100));
        EXPECT_TRUE(pumpUntil([&] { return documentView()->canvasView()->width() == std::lround(480 * c.zoom); }))
            << documentView()->canvasView()->width();
    }
    EXPECT_DOUBLE_EQ(platform::SettingsStore::standard().doubleValue(SettingsKeys::zoomLevelBackingField, 0), 2.0);
}

TEST_F(NavigationPreviewTest, PageStepsAndChecksWithinTheShownDocument) {
    openWindow();
    addDocumentFolder();

    // Nothing shown yet.
    Reply reply = get("/api/v1/ui/page");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"page_index":0,"page_number":1,"total_pages":0})");
    expectRefused(post("/api/v1/ui/page", R"({"action":"next"})"), "No document loaded");

    showInvoiceFromFolderList();
    reply = get("/api/v1/ui/page");
    EXPECT_EQ(reply.body, R"({"page_index":0,"page_number":1,"total_pages":2,"file_name":"rechnung.pdf"})");

    struct Case {
        std::optional<std::string> body;
        int status;
        std::string message;   // of a refusal
        std::int64_t page;     // the page index afterwards
    };
    const Case cases[] = {
        {R"({"action":"previous"})", 200, "", 0},
        {R"({"action":"next"})", 200, "", 1},
        {R"({"action":"next"})", 200, "", 1},
        {R"({"action":"first"})", 200, "", 0},
        {R"({"action":"last"})", 200, "", 1},
        {R"({"page_index":2})", 400, "page_index must be between 0 and 1", 1},
        {R"({"page_index":-1})", 400, "page_index must be between 0 and 1", 1},
        {R"({"page_number":0})", 400, "page_number must be between 1 and 2", 1},
        {R"({"page_number":3})", 400, "page_number must be between 1 and 2", 1},
        {R"({"page_number":1})", 200, "", 0},
        // The first rule that applies decides; the later members are not checked.
        {R"({"action":"last","page_index":99})", 200, "", 1},
        {R"({"page_index":0,"page_number":99})", 200, "", 0},
        {R"({"action":"Next","page_index":1})", 400, "action must be 'first', 'previous', 'next' or 'last'", 0},
        {R"({"action":null})", 400, "Provide 'action', 'page_index' or 'page_number'", 0},
        {R"({"page_index":1.5})", 400, pageDecodeMessage, 0},
        {std::nullopt, 400, pageDecodeMessage, 0},
        {R"({"page_index":1})", 200, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.value_or("(no body)"));
        reply = call("POST", "/api/v1/ui/page", c.body);
        if (c.status == 200) {
            ASSERT_EQ(reply.status, 200) << reply.body;
            EXPECT_EQ(reply.json, (nlohmann::json{{"page_index", c.page},
                                                  {"page_number", c.page + 1},
                                                  {"total_pages", 2},
                                                  {"file_name", "rechnung.pdf"}}));
        } else {
            expectRefused(reply, c.message);
        }
        EXPECT_EQ(details().pageIndex(), c.page);
        EXPECT_EQ(pageCounterText(), QString("%1 : 2").arg(c.page + 1));
        // The page view loads the page asked for.
        EXPECT_TRUE(pumpUntil([&] { return pageViewShows("rechnung.pdf", c.page); }));
    }
}

TEST_F(NavigationPreviewTest, TranscriptVisibilityDrivesTheTranscriptPane) {
    openWindow();
    gs->setTranscriptVisibleType(state::TranscriptVisibleTypes::hidden);
    auto& pane = transcriptPane();
    ASSERT_TRUE(pane.isHidden());

    struct Case {
        std::optional<std::string> body;
        std::string visibility; // afterwards; empty: refused with `message`
        std::string message;
    };
    const Case cases[] = {
        {R"({"visibility":"toggle"})", "split", ""},
        {R"({"visibility":"toggle"})", "search_results_focus", ""},
        {R"({"visibility":"visible"})", "search_results_focus", ""},
        {R"({"visibility":"toggle"})", "hidden", ""},
        {R"({"visibility":"visible"})", "split", ""},
        {R"({"visibility":"Hidden"})", "",
         "visibility must be 'hidden', 'split', 'search_results_focus', 'toggle' or 'visible'"},
        {R"({"visibility":null})", "split", ""},
        {R"({})", "split", ""},
        {R"({"visibility":"search_results_focus"})", "search_results_focus", ""},
        {R"({"visibility":true})", "", transcriptDecodeMessage},
        {std::nullopt, "", transcriptDecodeMessage},
        {R"({"visibility":"hidden"})", "hidden", ""},
    };
    std::string now = "hidden";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.value_or("(no body)"));
        const Reply reply = call("PATCH", "/api/v1/ui/transcript", c.body);
        if (c.visibility.empty()) {
            expectRefused(reply, c.message);
        } else {
            now = c.visibility;
            ASSERT_EQ(reply.status, 200) << reply.body;
        }
        const nlohmann::json expected{
            {"visibility", now}, {"is_visible", now != "hidden"}, {"shows_ocr_items", now == "split"}};
        if (!c.visibility.empty()) {
            EXPECT_EQ(reply.json, expected);
        }
        EXPECT_EQ(get("/api/v1/ui/transcript").json, expected);
        // The pane shows unless hidden; the user's text blocks only in split
        // mode. (With no folder the window shows its start screen, so the
        // pane's own state is what counts.)
        EXPECT_EQ(pane.isHidden(), now == "hidden");
        EXPECT_EQ(pane.transcriptView().blocks().isHidden(), now != "split");
    }
    EXPECT_EQ(platform::SettingsStore::standard().intValue(SettingsKeys::isTranscriptViewVisible2, -1),
              state::rawValue(state::TranscriptVisibleTypes::hidden));
}

} // namespace
