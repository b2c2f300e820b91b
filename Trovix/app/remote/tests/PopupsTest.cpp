// The sheet over the API against the real sheet window: reading it, closing
// it, and the measured geometry of the result table.
#include "Trovix/app/remote/tests/PopupsTestSupport.hpp"

#include "Trovix/app/remote/WindowProbesToolkit.hpp"
#include "Trovix/ui/list/ListTableViewRef.hpp"

#include <QHeaderView>
#include <QPointer>

namespace {

using namespace trovix;
using namespace trovix::app::remote::testing;
using app::window::windowtest::pumpUntil;
using models::sheets::ModalSheetViewStates;

// Sends real requests to the popup and margin routes and compares each answer with the live sheet
// window and result table. The sheet tests open the window with the presenter connected, so a
// sheet asked of the global state becomes a dialog that the dismiss route can end. The margin test
// measures the same table twice, empty and then with a document folder, and expects the reply to
// follow the widget's own geometry. A last test needs no window and checks the number formatting
// those measurements use.
class PopupsTest : public PopupsFixture {};

TEST_F(PopupsTest, WithoutASheetThereIsNothingToReadOrDismiss) {
    openWindowWithSheets();
    EXPECT_EQ(get("/api/v1/ui/popups").body, R"({"has_popup":false})");
    const Reply dismissed = post("/api/v1/ui/popups/dismiss", "");
    // Having nothing to dismiss is no HTTP error: the status stays 200 and only "success" tells
    // the two cases apart.
    EXPECT_EQ(dismissed.status, 200);
    EXPECT_EQ(dismissed.body, R"({"success":false,"message":"No popup is currently shown"})");
}

TEST_F(PopupsTest, TheShownSheetIsNamedAndDismissingClosesItsWindow) {
    openWindowWithSheets();
    // The QPointer turns null if the dialog is deleted, so the wait further down can test it
    // whether closing hides the window or destroys it.
    QPointer<QDialog> sheet = openSheet(ModalSheetViewStates::keyboardShortcuts);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(get("/api/v1/ui/popups").body, R"({"has_popup":true,"popup_type":"keyboardShortcuts"})");

    // The arguments an assistant's tool sends are not read.
    const Reply dismissed = post("/api/v1/ui/popups/dismiss", R"({"reason":"tool arguments"})");
    EXPECT_EQ(dismissed.status, 200);
    EXPECT_EQ(dismissed.body, R"({"success":true,"message":"Dismissed popup: keyboardShortcuts"})");
    // The flag must be down once the answer is in, while the window is given further turns of the
    // event loop to go.
    EXPECT_FALSE(gs->showingModalSheet());
    EXPECT_TRUE(pumpUntil([&] { return !sheet || !sheet->isVisible(); })) << "the sheet window closes";
    EXPECT_EQ(views->sheetWindow(), nullptr);

    EXPECT_EQ(get("/api/v1/ui/popups").body, R"({"has_popup":false})");
    EXPECT_EQ(post("/api/v1/ui/popups/dismiss", "").json["success"], false);
}

TEST_F(PopupsTest, MarginsMeasureTheResultTable) {
    openWindow();
    QTableView* table = ui::list::ListTableViewRef::shared().tableView();
    ASSERT_TRUE(table);

    // The empty list: no row 0, the rest measured.
    Reply reply = get("/api/v1/ui/debug/margins");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["scrollView_frame"], app::remote::rectText(table->geometry()));
    EXPECT_EQ(reply.json["column_width"], table->model()->columnCount() > 0 ? table->columnWidth(0) : 0);
    // The rows begin below the column headers.
    const int rowsTop = table->viewport()->mapTo(table, QPoint(0, 0)).y() - table->contentsRect().top();
    // Were this zero, a reply that ignored the header would pass the next check too.
    EXPECT_GT(rowsTop, 0);
    // rfind with position 0 matches only at the start, so a header of 24 pixels needs a text
    // beginning "T=24.0 L="; the other insets stay open.
    EXPECT_EQ(reply.json["contentInsets"].get<std::string>().rfind("T=" + std::to_string(rowsTop) + ".0 L=", 0), 0u)
        << reply.json["contentInsets"];
    EXPECT_EQ(reply.json["tableStyle"], 4);
    EXPECT_FALSE(reply.json.contains("firstRowView_frame"));
    EXPECT_FALSE(reply.json.contains("firstCellView_frame"));

    addDocumentFolder();
    ASSERT_TRUE(pumpUntil([&] { return table->model()->rowCount() > 0; }));
    reply = get("/api/v1/ui/debug/margins");
    const double rowHeight = table->rowHeight(0);
    // The row is as wide as all header sections together, the cell only as column 0: sections of
    // 300 and 100 would give 400.0 and 300.0.
    EXPECT_EQ(reply.json["firstRowView_frame"], "(0.0, 0.0, " +
                                                    app::remote::decimalText(table->horizontalHeader()->length()) +
                                                    ", " + app::remote::decimalText(rowHeight) + ")");
    EXPECT_EQ(reply.json["firstCellView_frame"], "(0.0, 0.0, " + app::remote::decimalText(table->columnWidth(0)) +
                                                     ", " + app::remote::decimalText(rowHeight) + ")");

    // No result table: the placeholder.
    ui::list::ListTableViewRef::shared().setTableView(nullptr);
    reply = get("/api/v1/ui/debug/margins");
    ui::list::ListTableViewRef::shared().setTableView(table);
    EXPECT_EQ(reply.body, R"({"tableView_frame":"nil","scrollView_frame":"nil","column_width":0,)"
                          R"("contentInsets":"nil","intercellSpacing":"nil","tableStyle":-1})");
}

TEST(NumberTextTest, EveryNumberHasAFractionalPart) {
    for (const auto& [value, text] : std::vector<std::pair<double, std::string>>{
             {0.0, "0.0"}, {12.5, "12.5"}, {1024.0, "1024.0"}, {-3.0, "-3.0"}, {0.1, "0.1"}})
        EXPECT_EQ(app::remote::decimalText(value), text);
    // The order is x, y, width, height, not two corners.
    EXPECT_EQ(app::remote::rectText(QRectF(1, 2, 3.5, 4)), "(1.0, 2.0, 3.5, 4.0)");
}

} // namespace
