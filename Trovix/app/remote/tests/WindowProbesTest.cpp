// The window probes against the real windows: the alerts and the sheet
// listed and their buttons pressed, the document view's tree, a synthetic
// right-click on the shown page and the recorder of mouse events.
#include "Trovix/app/remote/tests/PopupsTestSupport.hpp"

#include "OrvUI/OrvComponents.hpp"
#include "Platform/Paths.hpp"
#include "Trovix/app/remote/WindowProbesToolkit.hpp"
#include "UlaViews/ClampedLabel.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using namespace trovix;
using namespace trovix::app::remote::testing;
using app::remote::windowNumber;
using app::window::windowtest::pumpUntil;
using models::sheets::ModalSheetViewStates;
using nlohmann::json;

/// A shown window of `type` with `buttons` push buttons and one label.
std::unique_ptr<QWidget> shownWindow(Qt::WindowType type, int buttons, const QString& text = "Hinweis") {
    // The unique_ptr owns only the window. The layout belongs to the window, and adding the label
    // and buttons to it makes them the window's children, so one delete frees them all.
    auto window = std::make_unique<QWidget>(nullptr, type);
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new QLabel(text));
    for (int i = 0; i < buttons; ++i) layout->addWidget(new QPushButton(QString("Knopf %1").arg(i)));
    window->show();
    return window;
}

// The two helpers use the same test for an alert: a visible top-level widget that inherits
// QMessageBox. Ordinary dialogs built by shownWindow are plain QWidgets and are not found by it.
class WindowProbesTest : public PopupsFixture {
protected:
    /// An alert as the application shows one; `answers` records the pressed button.
    void showAlert(std::vector<int>& answers) {
        // The callback keeps a reference to answers, so the vector must outlive the alert. The
        // recorded number is the button's position in this list: 0 for "Entfernen", 1 for
        // "Abbrechen".
        views->showAlert({"Ordner entfernen?", "Der Ordner wird aus der Suche entfernt.", {"Entfernen", "Abbrechen"}},
                         [&answers](int button) { answers.push_back(button); });
        // The box may only appear once events have run, hence the wait. A failed ASSERT here
        // returns from this helper alone; the calling test goes on.
        ASSERT_TRUE(pumpUntil([] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QMessageBox") && w->isVisible()) return true;
            return false;
        }));
    }
    // Null when no alert is visible, which the dismissal test also uses as its proof that the box
    // has closed.
    QWidget* alertWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QMessageBox") && w->isVisible()) return w;
        return nullptr;
    }
};

TEST_F(WindowProbesTest, TheSheetAndAnAlertAreListedButOrdinaryWindowsAreNot) {
    openWindowWithSheets();
    // With no popup the answer still has both keys, with an empty array rather than no array.
    EXPECT_EQ(get("/api/v1/alerts").json, (json{{"count", 0}, {"alerts", json::array()}}));

    QDialog* sheet = openSheet(ModalSheetViewStates::keyboardShortcuts);
    std::vector<int> answers;
    showAlert(answers);
    // Not popups: a plain window, and a dialog with too many buttons.
    const auto plain = shownWindow(Qt::Window, 1);
    // Both windows stay in named variables to the end of the test, because a temporary would be
    // destroyed, and so hidden, before the request below.
    const auto crowded = shownWindow(Qt::Dialog, 5);

    const Reply reply = get("/api/v1/alerts");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The raw body is searched because parsing throws the line breaks and indentation away.
    EXPECT_NE(reply.body.find("\n  \"alerts\""), std::string::npos) << "pretty-printed, keys sorted";
    ASSERT_EQ(reply.json["count"], 2) << reply.body;
    // The sheet was opened first and is expected first; the checks below rely on that order.
    const json& listedSheet = reply.json["alerts"][0];
    EXPECT_EQ(listedSheet["kind"], "sheet");
    EXPECT_EQ(listedSheet["window_id"], windowNumber(sheet));
    // Only the sheet names a host, the main window it is attached to. The alert stands alone, so
    // the key must be absent from its entry, not null.
    EXPECT_EQ(listedSheet["host_window_id"], windowNumber(views->mainWindow()));
    const json& alert = reply.json["alerts"][1];
    EXPECT_EQ(alert["kind"], "modal");
    EXPECT_EQ(alert["window_class"], "QMessageBox");
    EXPECT_EQ(alert["window_id"], windowNumber(alertWindow()));
    EXPECT_EQ(alert["buttons"], (json{"Entfernen", "Abbrechen"}));
    // The whole list is searched as dumped text, so neither the position of the message nor
    // further texts beside it matter.
    EXPECT_NE(alert["texts"].dump().find("Der Ordner wird aus der Suche entfernt."), std::string::npos);
    EXPECT_FALSE(alert.contains("host_window_id"));
}

TEST_F(WindowProbesTest, DismissingPressesTheChosenButton) {
    openWindowWithSheets();
    // With nothing on screen the request still gets a normal answer, with zero counts and an error
    // text.
    EXPECT_EQ(post("/api/v1/alerts/dismiss", "").json,
              (json{{"dismissed", 0}, {"remaining", 0}, {"actions", json::array()}, {"error", "no alert visible"}}));

    std::vector<int> answers;
    showAlert(answers);
    // Read once while the alert shows. The refused choices below don't close it, so the same
    // number fits every expected answer.
    const auto id = windowNumber(alertWindow());
    struct Case {
        std::string body;
        json expectedAction;
    };
    // Choices that press nothing leave the alert showing.
    for (const Case& c : std::vector<Case>{
             {R"({"button_index":5})",
              {{"window_id", id}, {"error", "button not found"}, {"available_buttons", {"Entfernen", "Abbrechen"}}}},
             {R"({"button_index":-1})",
              {{"window_id", id}, {"error", "button not found"}, {"available_buttons", {"Entfernen", "Abbrechen"}}}},
             {R"({"button_title":"weiter"})",
              {{"window_id", id}, {"error", "button not found"}, {"available_buttons", {"Entfernen", "Abbrechen"}}}},
         }) {
        // The three bodies cover an index past the end (5 of two buttons), a negative one, and a
        // title that matches no button. Each must name the alert and offer its titles.
        const Reply reply = post("/api/v1/alerts/dismiss", c.body);
        EXPECT_EQ(reply.json, (json{{"dismissed", 0}, {"remaining", 1}, {"actions", {c.expectedAction}}})) << c.body;
    }
    // An unknown window is told apart from an unknown button: no popup was acted on, so actions
    // stays empty and the error sits at the top level.
    EXPECT_EQ(post("/api/v1/alerts/dismiss", R"({"window_id":12345})").json,
              (json{{"dismissed", 0},
                    {"remaining", 1},
                    {"actions", json::array()},
                    {"error", "no alert with window_id=12345"}}));
    EXPECT_TRUE(answers.empty());

    // A title in other letter case, then a part of a title, then a body that is no JSON (the first button).
    for (const auto& [body, pressed, index] : std::vector<std::tuple<std::string, std::string, int>>{
             {R"({"button_title":"ABBRECHEN"})", "Abbrechen", 1},
             {R"({"button_title":"ntfern","button_index":1})", "Entfernen", 0},
             {"kein json", "Entfernen", 0}}) {
        // The first round takes over the alert that the refused choices left open; later rounds
        // need a new one because each press closes it. In the second round the title part "ntfern"
        // points to button 0 and the index to button 1, and the title wins.
        if (!alertWindow()) showAlert(answers);
        const Reply reply = post("/api/v1/alerts/dismiss", body);
        EXPECT_EQ(reply.json["dismissed"], 1) << body;
        EXPECT_EQ(reply.json["remaining"], 0) << body;
        EXPECT_EQ(reply.json["actions"][0]["clicked_button"], pressed) << body;
        // The press is confirmed by the alert's own callback, which may come after the reply.
        ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
        EXPECT_EQ(answers.back(), index) << body;
        // Emptied so that the next round's wait can't be satisfied by this round's answer.
        answers.clear();
        EXPECT_EQ(alertWindow(), nullptr) << "the alert closed: " << body;
    }
}

TEST_F(WindowProbesTest, AllActsOnEveryPopupWhateverTheWindowId) {
    openWindowWithSheets();
    openSheet(ModalSheetViewStates::keyboardShortcuts);
    std::vector<int> answers;
    showAlert(answers);
    const Reply reply = post("/api/v1/alerts/dismiss", R"({"all":true,"window_id":1,"button_title":"abbrechen"})");
    // The size is asserted because the checks below index both entries. It also shows that "all"
    // overrides window_id 1, which on its own would limit the request to one window.
    ASSERT_EQ(reply.json["actions"].size(), 2u) << reply.body;
    // The sheet has no such button; the alert's is pressed.
    EXPECT_EQ(reply.json["actions"][0]["error"], "button not found");
    // The match ignores letter case: the request said "abbrechen".
    EXPECT_EQ(reply.json["actions"][1]["clicked_button"], "Abbrechen");
    // Only pressed popups count as dismissed, so of two popups one is dismissed and the sheet
    // remains.
    EXPECT_EQ(reply.json["dismissed"], 1);
    EXPECT_EQ(reply.json["remaining"], 1);
    EXPECT_EQ(answers, std::vector<int>{1});
}

TEST_F(WindowProbesTest, ViewHierarchyReportsTheDocumentViewAndItsCanvas) {
    openWindow();
    auto* view = showPdf();
    ASSERT_TRUE(view);
    const Reply reply = get("/api/v1/debug/view-hierarchy");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json& r = reply.json;
    EXPECT_EQ(r["window_title"], views->mainWindow()->windowTitle().toStdString());
    // The expected numbers are read from the live widgets, so the test doesn't depend on a
    // particular window size or style.
    const auto* canvas = view->canvasView();
    EXPECT_EQ(r["canvas_frame"],
              (json{{"x", canvas->x()}, {"y", canvas->y()}, {"w", canvas->width()}, {"h", canvas->height()}}));
    EXPECT_EQ(r["canvas_sublayers"][0]["class"], "trovix::ui::detail::SelectionOverlayView");
    EXPECT_EQ(r["flippedView_frame"]["w"], canvas->parentWidget()->width());
    // rfind with start position 0 can only match at the beginning, so this tests that the tree's
    // first entry is the main window.
    EXPECT_EQ(r["full_tree"][0].get<std::string>().rfind("trovix::shell::app::MainWindow (", 0), 0u);
    // Built from the current size: a scroll area of 800 by 600 gives "(800x600) clipBounds=(0,0,".
    // The text stops before the width and height of the clip, which are left open.
    const std::string scrollLine = "trovix::ui::detail::PannableScrollArea (" + std::to_string(view->scrollView()->width()) +
                                   "x" + std::to_string(view->scrollView()->height()) + ") clipBounds=(0,0,";
    bool found = false;
    for (const auto& line : r["full_tree"]) found |= line.get<std::string>().find(scrollLine) != std::string::npos;
    EXPECT_TRUE(found) << reply.body;
    // Without this flag the loop would pass even if the scroll area were not listed at all.
    bool listed = false;
    for (const auto& scroll : r["all_scroll_views"])
        if (scroll["class"] == "trovix::ui::detail::PannableScrollArea") {
            listed = true;
            const QWidget* page = view->scrollView()->widget(); // the canvas with its margin
            EXPECT_EQ(scroll["docFrame_size"], (json{{"w", page->width()}, {"h", page->height()}}));
            EXPECT_EQ(scroll["isHidden"], false);
        }
    EXPECT_TRUE(listed);
}

TEST_F(WindowProbesTest, WidgetsAnswerUnderTheNamesScriptsKnow) {
    QLabel label;
    ula::views::ClampedLabel clamped("Text", 2);
    orv::ui::OrvStatusBadge badge("Offen", orv::ui::OrvBadgeKind::neutral);
    // The answered names differ from the C++ ones: the inner namespaces views and ui are left out.
    // Scripts compare these strings, so moving a class to another namespace must not change its
    // answer.
    const std::pair<const QObject*, std::string> rows[] = {
        {&label, "QLabel"},
        {&clamped, "ula::ClampedLabel"},
        {&badge, "orv::OrvStatusBadge"},
    };
    for (const auto& [widget, answered] : rows) EXPECT_EQ(app::remote::className(widget), answered);
}

TEST_F(WindowProbesTest, RightClickTestClicksThePageAndTheWatchRecordsIt) {
    openWindow();
    auto* view = showPdf();
    ASSERT_TRUE(view);
    // The order matters here: reading before any watch, starting the watch, clicking, then reading
    // again.
    Reply reply = get("/api/v1/debug/watch-right-click");
    EXPECT_EQ(reply.json["status"], "no events captured yet");
    EXPECT_EQ(reply.json["current_origin_now"], (json{{"x", 0.0}, {"y", 0.0}}));
    // Compared as raw text, which fixes the order of the keys and the spacing as well.
    EXPECT_EQ(post("/api/v1/debug/watch-right-click", "").body,
              R"({"status":"watching","message":"Right-click on the document, then GET this endpoint to see results"})");

    reply = post("/api/v1/debug/right-click-test", "");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const json& r = reply.json;
    EXPECT_EQ(r["before_origin"], r["after_origin"]);
    EXPECT_EQ(r["origin_changed"], false);
    EXPECT_EQ(r["delta"], (json{{"x", 0.0}, {"y", 0.0}}));
    QWidget* window = views->mainWindow();
    // QRect::center() rounds down on whole pixels: for a width of 800 it gives 399, and adding 1
    // gives 400, half the width. For an odd size the result is half a pixel off, hence the
    // tolerance of 1.0 below.
    const QPoint centre = view->scrollView()->mapTo(window, view->scrollView()->rect().center() + QPoint(1, 1));
    const QPoint screen = window->mapToGlobal(centre);
    EXPECT_NEAR(r["click_point_screen"]["x"].get<double>(), screen.x(), 1.0);
    EXPECT_NEAR(r["click_point_screen"]["y"].get<double>(), screen.y(), 1.0);
    // The overlay lies on top of the canvas, so it is hit first; the chain then climbs through the
    // parents to the main window.
    EXPECT_EQ(r["hit_test_view"], "trovix::ui::detail::SelectionOverlayView") << reply.body;
    EXPECT_EQ(r["responder_chain"][0], "trovix::ui::detail::SelectionOverlayView");
    EXPECT_EQ(r["responder_chain"][1], "trovix::ui::detail::DocumentCanvasView");
    EXPECT_EQ(r["responder_chain"].back(), "trovix::shell::app::MainWindow");
    EXPECT_LE(r["responder_chain"].size(), 16u);
    // The pictures lie in the private temporary folder, not in a shared one.
    for (const std::string key : {"before_screenshot_path", "after_screenshot_path"}) {
        const std::filesystem::path path = r[key].get<std::string>();
        EXPECT_EQ(path.parent_path(), platform::paths::privateTempDir());
        // Loading the file as PNG shows that a complete picture was written, not just that a path
        // was reported.
        EXPECT_FALSE(QImage(QString::fromStdString(path.string()), "PNG").isNull()) << path;
    }
    EXPECT_EQ(QImage(QString::fromStdString(r["before_screenshot_path"].get<std::string>())).width(),
              r["before_screenshot_size"]["w"].get<int>());
    // A menu left open would hold the mouse and keyboard for whatever runs next.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the context menu the click opened is closed";

    // The recorder saw both halves of the click over the page.
    ASSERT_TRUE(pumpUntil([&] { return get("/api/v1/debug/watch-right-click").json.contains("delayed_origin_500ms"); }));
    // The reply is fetched again because the wait discards its own. Since r refers to reply.json,
    // it shows the new answer from here on and must not be used for the click's result any more.
    reply = get("/api/v1/debug/watch-right-click");
    const json& w = reply.json;
    ASSERT_EQ(w["events"].size(), 2u) << reply.body;
    EXPECT_EQ(w["events"][0]["event"], "rightMouseDown");
    EXPECT_EQ(w["events"][1]["event"], "rightMouseUp");
    EXPECT_EQ(w["events"][0]["hit_view"], "trovix::ui::detail::SelectionOverlayView");
    EXPECT_EQ(w["events"][0]["origin_changed_from_start"], false);
    // The origin is compared at three times: before the click, at its end and after a delay. An
    // unscrolled page must stay at (0, 0) throughout.
    EXPECT_EQ(w["before_origin"], (json{{"x", 0.0}, {"y", 0.0}}));
    EXPECT_EQ(w["final_origin_changed"], false);
    EXPECT_EQ(w["delayed_changed"], false);

    // A new start forgets what was recorded.
    post("/api/v1/debug/watch-right-click", "");
    EXPECT_EQ(get("/api/v1/debug/watch-right-click").json["status"], "no events captured yet");
}

} // namespace
