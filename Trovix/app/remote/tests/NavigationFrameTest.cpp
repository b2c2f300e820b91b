// The remote control's frame against the real window: the window state in
// folder and search mode, moving the focus to the result list, and the
// answers when the window is gone or the main thread does not answer.
#include "Trovix/app/remote/tests/RemoteFixture.hpp"

#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/ui/chrome/PimSearchField.hpp"

namespace {

using namespace trovix;
using namespace trovix::app::remote::testing;
using app::window::windowtest::pumpUntil;

class NavigationFrameTest : public RemoteFixture {
protected:
    /// Types `text` into the window's search field and waits for the hits.
    void searchInWindow(const std::string& text, std::size_t hits) {
        auto* field = views->mainWindow()->searchField();
        ASSERT_TRUE(field);
        field->setFocus();
        QTest::keyClicks(field, QString::fromStdString(text));
        ASSERT_TRUE(pumpUntil([&] { return searchList->items().size() == hits && !searchList->isSearchRunning(); }));
    }
};

TEST_F(NavigationFrameTest, StateOfAnEmptyFolderWindowLeavesTheOptionalMembersOut) {
    openWindow();
    gs->setFocusedField(models::search::FocusedField::sidebarView);
    const Reply reply = get("/api/v1/ui/state");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Members in their fixed order; no selection and no totals outside search mode.
    EXPECT_EQ(reply.body, R"({"focused_field":"sidebarView","ui_state":"folder","is_search":false,"item_count":0})");
}

TEST_F(NavigationFrameTest, StateInSearchModeNamesTheSelectionAndItsPlace) {
    openWindow();
    const auto folder = addDocumentFolder();
    searchInWindow("zahnarzt", 2);
    const PimItem second = searchList->items()[1];
    searchList->setSelectedItem(second);

    Reply reply = get("/api/v1/ui/state");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["ui_state"], "search");
    EXPECT_EQ(reply.json["is_search"], true);
    EXPECT_EQ(reply.json["item_count"], 2);
    EXPECT_EQ(reply.json["selected_item"],
              (nlohmann::json{{"id", std::to_string(combinedHash(second.url(), std::nullopt))},
                              {"file_name", second.fileName()},
                              {"file_path", second.urlString()},
                              {"index", 1}}));
    EXPECT_FALSE(reply.json.contains("search_results_total")) << "every hit is listed";
    EXPECT_EQ(second.url().parent_path(), folder);

}

TEST_F(NavigationFrameTest, FocusMovesTheKeyboardToTheResultList) {
    openWindow();
    gs->setFocusedField(models::search::FocusedField::searchFieldView);
    Reply reply = post("/api/v1/ui/focus", "");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json, (nlohmann::json{{"message", "Focus set to list view"}}));
    EXPECT_EQ(gs->focusedField(), models::search::FocusedField::listView);
    EXPECT_EQ(get("/api/v1/ui/state").json["focused_field"], "listView");
    // Already there: the same answer, nothing changes.
    EXPECT_EQ(post("/api/v1/ui/focus", "{}").status, 200);
    EXPECT_EQ(gs->focusedField(), models::search::FocusedField::listView);
}

TEST_F(NavigationFrameTest, AWindowThatIsGoneOrBusyGivesAnErrorNotAHang) {
    openWindow(std::chrono::milliseconds(300));
    remote->detach();
    Reply reply = get("/api/v1/ui/state");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json["error"]["code"], "internal_error");

    // The main thread (this one) runs no events while the request waits.
    remote->attach({*gs, *searchList, *views->paneModels(), *views});
    const auto raw = testsupport::rawHttpExchange(
        server->actualPort(), "GET /api/v1/ui/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                  "\r\n\r\n");
    EXPECT_EQ(raw.status, 500);
    // The step left behind finds the request answered and does nothing.
    testsupport::pumpMainQueue();
    EXPECT_EQ(get("/api/v1/ui/state").status, 200);
}

} // namespace
