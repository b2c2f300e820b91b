// The list items, navigation and selection over the API against the real
// window: each answer is checked against the list model, the result table's
// selected row, the keyboard focus and the document the detail pane shows.
#include "Trovix/app/remote/tests/NavigationListWidgets.hpp"

#include "TrovixGlobal/PimItemCaseNames.hpp"

namespace {

using namespace trovix;
using namespace trovix::app::remote::testing;
using app::window::windowtest::pumpUntil;

// Adds the folder list's side to the fixture: its rows, its selection and one combined check that
// a successful answer, the model, the table, the detail pane and the focus all agree.
class NavigationListTest : public NavigationListFixture {
protected:
    // Both accessors return references into the live model, so a test that needs the state from
    // before a request has to copy it first.
    const std::vector<PimItem>& folderItems() { return views->paneModels()->folderList.items(); }
    const std::optional<PimItem>& folderSelection() { return views->paneModels()->folderList.selectedItem(); }

    /// The `selected_item` a successful answer names for `item` at `index`.
    static nlohmann::json selectedInfo(const PimItem& item, int index) {
        // Here `id` is the decimal combined hash, the value that select accepts as `document_id`.
        // The entries of list-items differ: their `id` is the item's own id and the hash has a
        // member of its own.
        return {{"id", std::to_string(item.combinedHash())},
                {"file_name", item.fileName()},
                {"file_path", item.urlString()},
                {"index", index}};
    }

    /// The answer selected the folder item at `index`, and the window shows it.
    void expectSelected(const Reply& reply, int index) {
        // An ASSERT in this helper leaves the helper alone; the calling test runs on with its next
        // step.
        ASSERT_EQ(reply.status, 200) << reply.body;
        const PimItem& item = folderItems().at(static_cast<std::size_t>(index));
        EXPECT_EQ(reply.json, (nlohmann::json{{"success", true},
                                              {"message", "Selected item at index " + std::to_string(index)},
                                              {"selected_item", selectedInfo(item, index)}}));
        ASSERT_TRUE(folderSelection());
        EXPECT_EQ(folderSelection()->id(), item.id());
        // The model is checked directly above, but the table and the detail pane are given time to
        // follow by running the event loop.
        EXPECT_TRUE(pumpUntil([&] { return tableSelectedRow() == index; })) << "table row " << tableSelectedRow();
        EXPECT_TRUE(detailShows(item));
        EXPECT_EQ(gs->focusedField(), models::search::FocusedField::listView);
    }
};

TEST_F(NavigationListTest, AnEmptyListHasNoItemsAndNothingToMoveTo) {
    openWindow();
    Reply reply = get("/api/v1/ui/list-items");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Compares the raw text rather than parsed JSON, so the order of the members is checked as
    // well.
    EXPECT_EQ(reply.body, R"({"ui_state":"folder","is_search":false,"source":"ListViewModel.items","item_count":0,)"
                          R"("items_on_disk":0,"items_missing_on_disk":0,"items":[]})");
    // A well-formed request that can't be carried out answers 200 with success false. Index 0 is
    // reported as an empty list here, not as out of range.
    for (const auto& [target, body] : {std::pair{"/api/v1/ui/navigate", R"({"direction":"down"})"},
                                       std::pair{"/api/v1/ui/select", R"({"index":0})"}}) {
        reply = post(target, body);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body, R"({"success":false,"message":"List is empty"})") << target;
    }
    // The refused requests must not pull the focus to the list either.
    EXPECT_EQ(gs->focusedField(), models::search::FocusedField::noFocus);
}

TEST_F(NavigationListTest, ListItemsDescribeEveryRowAndWhetherItsFileIsStillThere) {
    openWindow();
    // A sub-folder with a note of its own, there before the folder is indexed.
    std::filesystem::create_directories(home.scratch() / "Belege" / "Archiv");
    std::ofstream(home.scratch() / "Belege" / "Archiv" / "alt.txt") << "Altpapier";
    addDocumentFolder();
    // Four rows: the three documents and the sub-folder "Archiv". The note inside the sub-folder
    // gets no row of its own.
    showFolder(4);
    // Row 1 is selected and row 2 loses its file, so a mix-up of `is_selected` and `on_disk` would
    // show.
    views->paneModels()->folderList.setSelectedItem(folderItems()[1]);
    const PimItem gone = folderItems()[2];
    // The counts below rest on this row being a document; removing the folder row's path would not
    // make a file go missing.
    ASSERT_EQ(gone.type(), PimItemTypes::file);
    std::filesystem::remove(gone.url());

    const Reply reply = get("/api/v1/ui/list-items");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["ui_state"], "folder");
    EXPECT_EQ(reply.json["is_search"], false);
    EXPECT_EQ(reply.json["source"], "ListViewModel.items");
    EXPECT_EQ(reply.json["item_count"], 4);
    // Of four rows one is a folder, which leaves three files; one was removed, so two are on disk
    // and one is missing.
    EXPECT_EQ(reply.json["items_on_disk"], 2);
    EXPECT_EQ(reply.json["items_missing_on_disk"], 1) << "the folder row counts in neither";

    // Read in order: the members of each entry come in their fixed order.
    const auto entries = nlohmann::ordered_json::parse(reply.body)["items"];
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const PimItem& item = folderItems()[i];
        // ordered_json keeps insertion order and compares by it, so the assignments below must
        // stay in the order the server writes the members.
        nlohmann::ordered_json expected;
        expected["id"] = item.id().toString();
        expected["file_name"] = item.fileName();
        expected["file_path"] = item.urlString();
        expected["type"] = caseName(item.type());
        expected["processing_state"] = caseName(item.processingState());
        expected["combined_hash"] = item.combinedHash();
        // Left out for folders altogether rather than set to false, which is why it is assigned
        // under a condition between its neighbours.
        if (item.type() == PimItemTypes::file) expected["on_disk"] = item.id() != gone.id();
        expected["is_selected"] = i == 1;
        EXPECT_EQ(entries[i], expected) << i;
    }
    // Looked up by name so that the check doesn't depend on where the list sorts the folder. It
    // also proves that the loop above met a row without `on_disk`.
    const auto archive =
        std::find_if(entries.begin(), entries.end(), [](const auto& entry) { return entry["file_name"] == "Archiv"; });
    ASSERT_NE(archive, entries.end());
    EXPECT_EQ((*archive)["type"], "folder");
    EXPECT_FALSE(archive->contains("on_disk"));
}

TEST_F(NavigationListTest, NavigateMovesTheSelectionLikeTheArrowKeys) {
    openWindow();
    addDocumentFolder();
    showFolder(3);
    // The first step needs an empty selection: "up" then lands on row 0 instead of moving from
    // some row.
    ASSERT_FALSE(folderSelection());
    // Starts the focus outside the list, so the first step shows that navigating moves it there.
    gs->setFocusedField(models::search::FocusedField::sidebarView);

    // Each step starts from the selection the one before left.
    const std::vector<std::pair<std::string, int>> steps = {
        {"up", 0},                              // nothing selected: the first row
        {"down", 1},  {"down", 2}, {"down", 2}, // the last row stays
        {"first", 0}, {"up", 0},                // the first row stays
        {"last", 2},
    };
    for (const auto& [direction, index] : steps) {
        SCOPED_TRACE(direction + " to " + std::to_string(index));
        expectSelected(post("/api/v1/ui/navigate", R"({"direction":")" + direction + R"("})"), index);
    }
}

TEST_F(NavigationListTest, SelectTakesAnIndexOrADocumentId) {
    openWindow();
    addDocumentFolder();
    showFolder(3);
    // Taken from the rows on screen, since the hashes depend on the documents and can't be written
    // into the table of cases.
    const std::string second = std::to_string(folderItems()[1].combinedHash());
    const std::string third = std::to_string(folderItems()[2].combinedHash());

    struct Case {
        std::string body;
        int selects; // −1: nothing selected, with `message`
        std::string message;
    };
    // The selecting cases come first and end on row 0; the refused ones then have a selection to
    // leave alone. A null index counts as absent, and 0.0 passes as a whole number. An id may
    // carry a plus sign but no leading space. "42" is readable but matches no row, while
    // 4294967296, one more than 32 unsigned bits hold, is treated like no id at all.
    const std::vector<Case> cases = {
        {R"({"index":1})", 1, ""},
        {R"({"index":2,"document_id":"nonsense"})", 2, ""}, // the index decides alone
        {R"({"index":null,"document_id":")" + second + R"("})", 1, ""},
        {R"({"document_id":"+)" + third + R"("})", 2, ""},
        {R"({"index":0.0})", 0, ""},
        {R"({"index":-1})", -1, "Index -1 out of range (0..2)"},
        {R"({"index":3})", -1, "Index 3 out of range (0..2)"},
        {R"({"document_id":"42"})", -1, "Document 42 not found in current list"},
        {R"({"document_id":" )" + second + R"("})", -1, "Provide 'index' or 'document_id'"},
        {R"({"document_id":"abc"})", -1, "Provide 'index' or 'document_id'"},
        {R"({"document_id":"4294967296"})", -1, "Provide 'index' or 'document_id'"},
        {R"({"document_id":""})", -1, "Provide 'index' or 'document_id'"},
        {R"({})", -1, "Provide 'index' or 'document_id'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // A copy, because the accessor's reference would already show the state after the request.
        // It is dereferenced below, which relies on an earlier case having selected something.
        const std::optional<PimItem> before = folderSelection();
        const Reply reply = post("/api/v1/ui/select", c.body);
        if (c.selects >= 0) {
            expectSelected(reply, c.selects);
            continue;
        }
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.json, (nlohmann::json{{"success", false}, {"message", c.message}}));
        ASSERT_TRUE(folderSelection());
        EXPECT_EQ(folderSelection()->id(), before->id()) << "a refused selection changes nothing";
    }
}

TEST_F(NavigationListTest, SearchModeMovesThroughTheSearchResults) {
    openWindow();
    addDocumentFolder();
    showFolder(3);
    // Gives the folder list a selection that differs from the row chosen among the hits, so the
    // check further down can tell the two lists apart.
    views->paneModels()->folderList.setSelectedItem(folderItems()[0]);
    gs->setFocusedField(models::search::FocusedField::listView);
    // The answer reports the search as completed, so the hits can be read straight away without
    // pumping events.
    ASSERT_EQ(post("/api/v1/ui/search", R"({"query":"zahnarzt"})").json["search_completed"], true);
    const auto& hits = searchList->items();
    ASSERT_EQ(hits.size(), 2u);

    Reply reply = get("/api/v1/ui/list-items");
    EXPECT_EQ(reply.json["source"], "ListSearchViewModel.items");
    EXPECT_EQ(reply.json["is_search"], true);
    EXPECT_EQ(reply.json["item_count"], 2);

    reply = post("/api/v1/ui/navigate", R"({"direction":"last"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["selected_item"]["file_path"], hits[1].urlString());
    ASSERT_TRUE(searchList->selectedItem());
    EXPECT_EQ(searchList->selectedItem()->id(), hits[1].id());
    // The row count is part of the condition because the table held three folder rows before; two
    // rows show that it has switched to the hits.
    EXPECT_TRUE(pumpUntil([&] { return tableSelectedRow() == 1 && tableRows().size() == 2; }));
    EXPECT_EQ(tableRows()[1], hits[1].urlString());
    EXPECT_TRUE(detailShows(hits[1]));
    EXPECT_EQ(folderSelection()->id(), folderItems()[0].id()) << "the folder list keeps its own selection";

    // The id is looked up among the hits, so the index in the answer is the place in the search
    // results.
    reply = post("/api/v1/ui/select", R"({"document_id":")" + std::to_string(hits[0].combinedHash()) + R"("})");
    EXPECT_EQ(reply.json["selected_item"]["index"], 0);
    EXPECT_TRUE(pumpUntil([&] { return tableSelectedRow() == 0; }));
    EXPECT_TRUE(detailShows(hits[0]));
}

TEST_F(NavigationListTest, RequestsThatCannotBeReadAreRefusedAndChangeNothing) {
    openWindow();
    addDocumentFolder();
    showFolder(3);
    // From the middle of three rows any of the four directions would move the selection, so a
    // request carried out by mistake would be noticed at the end.
    views->paneModels()->folderList.setSelectedItem(folderItems()[1]);
    gs->setFocusedField(models::search::FocusedField::sidebarView);

    const std::string navigateShape = "Expected JSON body with 'direction': 'up' | 'down' | 'first' | 'last'";
    const std::string selectShape = "Expected JSON body with 'index' (Int) or 'document_id' (String)";
    // An unreadable body answers 400, unlike the refusals with status 200 in the tests above. A
    // direction of the wrong type gets the general text, while an unknown word is quoted back;
    // case and spaces count, so "Up" and " up" are both unknown. An index of 1.5 is refused here,
    // though 0.0 is accepted as a whole number.
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> cases = {
        {"/api/v1/ui/navigate", std::nullopt, navigateShape},
        {"/api/v1/ui/navigate", "{}", navigateShape},
        {"/api/v1/ui/navigate", R"({"direction":1})", navigateShape},
        {"/api/v1/ui/navigate", "direction=up", navigateShape},
        {"/api/v1/ui/navigate", R"({"direction":"Up"})", "Invalid direction 'Up'. Use: up, down, first, last"},
        {"/api/v1/ui/navigate", R"({"direction":" up"})", "Invalid direction ' up'. Use: up, down, first, last"},
        {"/api/v1/ui/select", std::nullopt, selectShape},
        {"/api/v1/ui/select", R"({"index":"2"})", selectShape},
        {"/api/v1/ui/select", R"({"index":1.5})", selectShape},
        {"/api/v1/ui/select", R"({"document_id":42})", selectShape},
    };
    for (const auto& [target, body, message] : cases) {
        SCOPED_TRACE(target + " " + body.value_or("(no body)"));
        // Goes through call() because the body is optional: nullopt stands for a request without
        // one, which is a case apart from "{}".
        const Reply reply = call("POST", target, body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json, (nlohmann::json{{"error", {{"code", "bad_request"}, {"message", message}}}}));
    }
    // Checked once after all the cases, since any single request that took effect would leave its
    // mark on the selection or the focus.
    EXPECT_EQ(folderSelection()->id(), folderItems()[1].id());
    EXPECT_EQ(gs->focusedField(), models::search::FocusedField::sidebarView);
}

} // namespace
