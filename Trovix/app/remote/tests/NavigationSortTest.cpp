// Sort orders and search filters over the API against the real window: the
// result list re-sorts and re-filters, and the search header, the sort
// popup, the folder list and the floating filter panel show each change as
// after the user's own click; refused requests change nothing.
#include "Trovix/app/remote/tests/RemoteFixture.hpp"

#include "TestSupport/TimeZone.hpp"
#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/models/search/SearchFilterViewModel.hpp"
#include "Trovix/app/remote/NavigationSortDates.hpp"
#include "Trovix/ui/chrome/PimSearchField.hpp"
#include "Trovix/ui/list/ListSearchHeaderView.hpp"
#include "Trovix/ui/list/ListTableViewRef.hpp"
#include "Trovix/ui/list/ResultTableModel.hpp"
#include "Trovix/ui/list/filter/FilterPanelController.hpp"
#include "Trovix/ui/list/filter/SearchFilterPanelView.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QAbstractButton>
#include <QSignalSpy>

namespace {

using namespace trovix;
using namespace trovix::app::remote::testing;
using app::window::windowtest::pumpUntil;

using testsupport::TimeZone;

// A point in time from calendar fields read as UTC, whatever the local zone is. Wrapping the year
// in its chrono type makes the slashes build a date instead of dividing numbers. In the tests'
// zone, one hour ahead, local midnight of 31 January 2024 is utc(2024, 1, 30, 23, 0, 0).
WallTime utc(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    return std::chrono::sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hour) +
           std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// Keeps the order of the items, so comparing the names checks the sorting along with the contents.
std::vector<std::string> fileNames(const std::vector<PimItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.fileName());
    return names;
}

// The accessors look their widget or model up in the live window at each call and dereference it,
// so openWindow() has to come first. Most tests compare three places: the answer, the model behind
// it and the widget that shows it.
class NavigationSortTest : public RemoteFixture {
protected:
    /// The window with "Belege" and the search "zahnarzt" (rechnung.pdf and notiz.txt) typed in.
    void openSearch() {
        openWindow();
        addDocumentFolder();
        auto* field = views->mainWindow()->searchField();
        // An ASSERT leaves only the function it stands in and needs a void return type, which is
        // why this helper returns nothing.
        ASSERT_TRUE(field);
        field->setFocus();
        // Typed key by key instead of set as text, so the query takes the same way through the
        // field as a user's.
        QTest::keyClicks(field, "zahnarzt");
        // The hit count alone is not enough: a search for the last letters could still be running
        // and change the list under the test.
        ASSERT_TRUE(pumpUntil([&] { return searchList->items().size() == 2 && !searchList->isSearchRunning(); }));
    }

    ui::list::ListSearchHeaderView& header() { return *views->mainWindow()->findChild<ui::list::ListSearchHeaderView*>(); }
    models::search::SearchFilterViewModel& filter() { return views->paneModels()->searchFilter; }
    // The controller exists with the window; the panel it holds is null until it is first shown.
    ui::list::FilterPanelController& panel() { return *views->filterPanelController(); }

    /// The names of the rows the result table shows, in order.
    std::vector<std::string> tableRows() {
        // Without a table, or with a model of another type in it, the result is an empty list and
        // not a failure, so callers can poll this while the window is still switching views.
        auto* table = ui::list::ListTableViewRef::shared().tableView();
        auto* model = table ? dynamic_cast<ui::list::ResultTableModel*>(table->model()) : nullptr;
        std::vector<std::string> names;
        for (int row = 0; model && row < model->rowCount(); ++row)
            if (const PimItem* item = model->item(row)) names.push_back(item->fileName());
        return names;
    }
};

// --- Sort ----------------------------------------------------------------------

TEST_F(NavigationSortTest, SortNamesBothOrdersAndWhatEachAccepts) {
    openWindow();
    const Reply reply = get("/api/v1/ui/sort");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The current search order is filled in from the state, while the folder order is expected to
    // be a2z. Relevance is missing from the folder's values, since it is offered for searches
    // only.
    EXPECT_EQ(reply.body, R"({"sort_order":")" + std::string(rawValue(gs->currentSearchParameters().sortOrder)) +
                              R"(","valid_values":["a2z","z2a","new2Old","old2New","relevance","recentlyAdded"],)"
                              R"("folder_sort_order":"a2z","folder_valid_values":["a2z","z2a","new2Old","old2New",)"
                              R"("recentlyAdded"]})");
}

// Order and stored setting are noted before the requests and compared once after all of them, so a
// change made by any single refused request would show at the end.
TEST_F(NavigationSortTest, ARefusedSortChangesNothing) {
    openWindow();
    const SortOrders before = gs->currentSearchParameters().sortOrder;
    auto& settings = platform::SettingsStore::standard();
    const auto storedBefore = settings.stringValue(SettingsKeys::sortOrderKey);
    const std::string body = "Expected JSON with 'sort_order' and/or 'folder_sort_order'";
    const std::string search = "sort_order must be one of: a2z, z2a, new2Old, old2New, relevance, recentlyAdded";
    const std::string folder = "folder_sort_order must be one of: a2z, z2a, new2Old, old2New, recentlyAdded";
    // Values are case-sensitive, and a wrong type counts as a body that cannot be read. The
    // request with a valid "z2a" next to a bogus folder order matters most: both values have to be
    // checked before either is applied, or the search order would change despite the refusal. With
    // both bogus, the search order is the one reported.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, body},
        {"{}", body},
        {R"({"sort_order": null})", body},
        {R"({"sort_order": 3})", body},
        {"[1]", body},
        {R"({"sort_order": "Relevance"})", search},
        {R"({"sort": "name"})", search},
        {R"({"folder_sort_order": "relevance"})", folder},
        {R"({"sort_order": "z2a", "folder_sort_order": "bogus"})", folder},
        {R"({"sort_order": "bogus", "folder_sort_order": "bogus"})", search},
    };
    for (const auto& [request, message] : cases) {
        SCOPED_TRACE(request.value_or("(no body)"));
        const Reply reply = call("PATCH", "/api/v1/ui/sort", request);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json["error"], (nlohmann::json{{"code", "bad_request"}, {"message", message}}));
    }
    EXPECT_EQ(gs->currentSearchParameters().sortOrder, before);
    EXPECT_EQ(views->paneModels()->folderList.folderSortOrder(), SortOrders::a2z);
    EXPECT_EQ(settings.stringValue(SettingsKeys::sortOrderKey), storedBefore);
}

TEST_F(NavigationSortTest, ASearchOrderResortsTheResultsAndTheSortPopupMarksIt) {
    openSearch();
    // Counts how often the search parameters are published, which tells a search that ran again
    // from one that was skipped because nothing differed.
    QSignalSpy searches(gs.get(), &state::GlobalStateViewModel::searchParametersSubject);

    // "sort" serves when "sort_order" is not given.
    Reply reply = patch("/api/v1/ui/sort", R"({"sort": "z2a"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["sort_order"], "z2a");
    EXPECT_EQ(gs->currentSearchParameters().sortOrder, SortOrders::z2a);
    EXPECT_EQ(platform::SettingsStore::standard().stringValue(SettingsKeys::sortOrderKey), "z2a");
    // The list and the table are checked separately because the table receives the new order after
    // the list has it.
    EXPECT_TRUE(pumpUntil([&] {
        return fileNames(searchList->items()) == std::vector<std::string>{"rechnung.pdf", "notiz.txt"} &&
               tableRows() == std::vector<std::string>{"rechnung.pdf", "notiz.txt"};
    }));
    // Both rows are checked, as the mark has to move and not just be added.
    EXPECT_TRUE(header().popup().isRowMarked(SortOrders::z2a));
    EXPECT_FALSE(header().popup().isRowMarked(SortOrders::a2z));

    // "sort_order" wins over "sort", even one that names nothing.
    reply = patch("/api/v1/ui/sort", R"({"sort_order": "a2z", "sort": "bogus"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["sort_order"], "a2z");
    // Also waits for the search to end, so that the count taken below does not miss a run still
    // under way from this change.
    EXPECT_TRUE(pumpUntil([&] {
        return tableRows() == std::vector<std::string>{"notiz.txt", "rechnung.pdf"} && !searchList->isSearchRunning();
    }));
    EXPECT_TRUE(header().popup().isRowMarked(SortOrders::a2z));

    // The order it has already: the search runs again all the same. (A late
    // publish of the typed query on a slow machine may add one more; what
    // counts is that the request is not skipped.)
    const auto before = searches.count();
    ASSERT_EQ(patch("/api/v1/ui/sort", R"({"sort_order": "a2z"})").status, 200);
    EXPECT_GT(searches.count(), before);
    EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::search);
}

TEST_F(NavigationSortTest, TheFolderOrderResortsTheFolderAndASearchOrderWaitsForTheNextSearch) {
    openWindow();
    addDocumentFolder();
    // Selecting the folder in the sidebar fills the table with its three files. They start in a2z
    // order, so the z2a order below is a visible change.
    gs->setSelectedSidebarItem(gs->sidebarItems().front());
    ASSERT_TRUE(pumpUntil([&] { return tableRows().size() == 3; }));
    ASSERT_EQ(tableRows(), (std::vector<std::string>{"einkauf.txt", "notiz.txt", "rechnung.pdf"}));
    // Created only after the folder is shown, so nothing published while setting up is counted.
    QSignalSpy searches(gs.get(), &state::GlobalStateViewModel::searchParametersSubject);

    // One request carries both orders, but only the folder's has a list on screen to sort. The
    // search order must be stored without starting a search, which would take the user out of the
    // folder.
    const Reply reply = patch("/api/v1/ui/sort", R"({"folder_sort_order": "z2a", "sort_order": "old2New"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["folder_sort_order"], "z2a");
    EXPECT_EQ(reply.json["sort_order"], "old2New");
    EXPECT_EQ(views->paneModels()->folderList.folderSortOrder(), SortOrders::z2a);
    EXPECT_EQ(platform::SettingsStore::standard().stringValue(SettingsKeys::folderSortOrderKey), "z2a");
    EXPECT_TRUE(pumpUntil([&] { return tableRows() == std::vector<std::string>{"rechnung.pdf", "notiz.txt", "einkauf.txt"}; }));

    // The folder stays shown; the search order is kept for the next search.
    EXPECT_EQ(gs->userinterfaceState(), models::search::UserinterfaceStates::folder);
    // Exactly none: a single publish would mean that a search was started.
    EXPECT_EQ(searches.count(), 0);
    EXPECT_EQ(gs->currentSearchParameters().sortOrder, SortOrders::old2New);
    EXPECT_EQ(platform::SettingsStore::standard().stringValue(SettingsKeys::sortOrderKey), "old2New");
}

// --- Filters -------------------------------------------------------------------

TEST_F(NavigationSortTest, FiltersOfAFreshWindowHaveNoCriterion) {
    openWindow();
    const Reply reply = get("/api/v1/ui/filters");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Criteria without a value differ in form: lists are empty and the match count is 0, while the
    // size, page and date limits are left out altogether. The text comparison would notice one
    // sent as null.
    EXPECT_EQ(reply.body, R"({"is_panel_visible":false,"is_active":false,"active_filter_count":0,"file_types":[],)"
                          R"("finder_tags":[],"root_folders":[],"minimum_match_count":0})");
}

TEST_F(NavigationSortTest, AFileTypeFiltersTheResultsAndTheHeaderAndPanelShowIt) {
    openSearch();
    Reply reply = patch("/api/v1/ui/filters", R"({"file_types": ["PDF"], "show_panel": true})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Category names are accepted in either case and come back in lower case.
    EXPECT_EQ(reply.json["file_types"], nlohmann::json::array({"pdf"}));
    EXPECT_EQ(reply.json["is_active"], true);
    EXPECT_EQ(reply.json["active_filter_count"], 1);
    EXPECT_EQ(reply.json["is_panel_visible"], true);

    // The answer comes after the filter has been applied, so the list is read without waiting; the
    // table still needs a moment.
    EXPECT_EQ(fileNames(searchList->items()), std::vector<std::string>{"rechnung.pdf"});
    EXPECT_TRUE(pumpUntil([&] { return tableRows() == std::vector<std::string>{"rechnung.pdf"}; }));
    EXPECT_EQ(header().badgeText(), "1");
    // One result is left by the filter out of the two the search found.
    EXPECT_EQ(header().countLine(), "1 of 2 results");
    ASSERT_TRUE(panel().panel() && panel().panel()->isVisible());
    QAbstractButton* pdfChip = nullptr;
    // The chip is found by its object name. The lambda stores the pointer as it searches, so
    // polling ends with the first non-null result and the chip can be used again further down.
    EXPECT_TRUE(pumpUntil([&] { return (pdfChip = panel().panelView()->findChild<QAbstractButton*>("pdf")); }));
    EXPECT_TRUE(pdfChip->isChecked());
    EXPECT_EQ(get("/api/v1/ui/filters").json["is_panel_visible"], true);

    // Two categories; then no category at all.
    reply = patch("/api/v1/ui/filters", R"({"file_types": ["text", "Images", "pdf"]})");
    EXPECT_EQ(reply.json["file_types"], nlohmann::json::array({"images", "pdf", "text"}));
    EXPECT_EQ(searchList->items().size(), 2u);
    // An empty list removes the criterion, unlike null, which leaves it as it was.
    reply = patch("/api/v1/ui/filters", R"({"file_types": [], "show_panel": false})");
    EXPECT_EQ(reply.json["active_filter_count"], 0);
    EXPECT_EQ(reply.json["is_panel_visible"], false);
    // Hiding keeps the panel object, so the chip can still be asked and has to follow the cleared
    // filter even while it is out of sight.
    EXPECT_FALSE(panel().panel()->isVisible());
    EXPECT_FALSE(pdfChip->isChecked());
    EXPECT_EQ(header().badgeText(), "");
    EXPECT_TRUE(pumpUntil([&] { return tableRows().size() == 2; }));
}

TEST_F(NavigationSortTest, ShowPanelFalseBeforeThePanelExistsMakesNone) {
    openWindow();
    const Reply reply = patch("/api/v1/ui/filters", R"({"show_panel": false})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["is_panel_visible"], false);
    // Hiding something never shown must not create it as a side effect.
    EXPECT_EQ(panel().panel(), nullptr);
}

TEST_F(NavigationSortTest, CriteriaAreSetClearedAndResetAsGiven) {
    openWindow();
    // In this notation the sign counts from local time to UTC, so -1 lies ahead of it. The object
    // has to live through the whole test, because the dates below are read in local time.
    const TimeZone zone("TST-1"); // one hour ahead of UTC
    // Nine members make six criteria, since the two ends of a range count once: tags, folders,
    // size, pages, match count and dates. A plain date covers the whole local day: 31 January
    // starts at 23:00 UTC on the 30th and ends at 22:59:59 UTC on the 31st. The space and tab
    // around the first date are ignored.
    Reply reply = patch("/api/v1/ui/filters", R"({
        "finder_tags": ["rot", "blau"], "root_folders": ["/z", "/a"], "file_size_min": 10, "file_size_max": 5,
        "page_count_min": 2, "page_count_max": 9, "minimum_match_count": 3,
        "date_range_min": " 2024-01-31\t", "date_range_max": "2024-01-31"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Sets come back sorted; a minimum above its maximum is taken as it is.
    EXPECT_EQ(reply.body, R"({"is_panel_visible":false,"is_active":true,"active_filter_count":6,"file_types":[],)"
                          R"("finder_tags":["blau","rot"],"file_size_min":10,"file_size_max":5,)"
                          R"("date_range_min":"2024-01-30T23:00:00Z","date_range_max":"2024-01-31T22:59:59Z",)"
                          R"("page_count_min":2,"page_count_max":9,"root_folders":["/a","/z"],"minimum_match_count":3})");
    EXPECT_EQ(filter().filterState().dateRangeMax, utc(2024, 1, 31, 22, 59, 59));
    EXPECT_EQ(filter().filterState().selectedRootFolders, (std::set<std::string>{"/a", "/z"}));

    // Empty text clears a date, null and missing members keep theirs, an empty object changes nothing.
    reply = patch("/api/v1/ui/filters", R"({"date_range_min": "  ", "date_range_max": null, "file_types": null})");
    EXPECT_FALSE(reply.json.contains("date_range_min"));
    EXPECT_EQ(reply.json["date_range_max"], "2024-01-31T22:59:59Z");
    // The whole state is kept for comparison, so a criterion touched by the empty object would
    // show even if the answer did not mention it.
    const auto kept = filter().filterState();
    EXPECT_EQ(patch("/api/v1/ui/filters", "{}").json, reply.json);
    EXPECT_EQ(filter().filterState(), kept);

    // Reset comes first: what the request sets is all that is left.
    reply = patch("/api/v1/ui/filters", R"({"reset": true, "minimum_match_count": 1})");
    EXPECT_EQ(reply.json["active_filter_count"], 1);
    // Compared with a fresh state holding just the one value, so anything left from the criteria
    // set earlier makes the test fail.
    search::SearchFilterState expected;
    expected.minimumMatchCount = 1;
    EXPECT_EQ(filter().filterState(), expected);
    reply = patch("/api/v1/ui/filters", R"({"reset": true})");
    EXPECT_EQ(reply.json["is_active"], false);
    EXPECT_EQ(filter().filterState(), search::SearchFilterState{});
}

TEST_F(NavigationSortTest, ARefusedFilterChangesNothing) {
    openSearch();
    // Starts from a filter with two criteria that hides one of the two hits. A reset carried out
    // before the refusal would change the state and bring notiz.txt back.
    ASSERT_EQ(patch("/api/v1/ui/filters", R"({"file_types": ["pdf"], "file_size_min": 1})").status, 200);
    ASSERT_EQ(fileNames(searchList->items()), std::vector<std::string>{"rechnung.pdf"});
    const auto before = filter().filterState();
    const std::string minMessage = "date_range_min must be an ISO 8601 date (2024-01-31) or date-time "
                                   "(2024-01-31T00:00:00Z), or \"\" to remove it";
    const std::string maxMessage = "date_range_max must be an ISO 8601 date (2024-01-31) or date-time "
                                   "(2024-01-31T23:59:59Z), or \"\" to remove it";
    // An empty body is treated like a missing one. Unknown file types are listed as given, repeats
    // included, and the valid pdf is left out. The order of the checks shows in the mixed cases:
    // file types come before dates, and the lower date before the upper. The last date is refused
    // because its time names no zone.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "Invalid JSON body"},
        {"", "Invalid JSON body"},
        {"[]", "Invalid JSON body"},
        {R"({"file_types": "pdf"})", "Invalid JSON body"},
        {R"({"page_count_min": "2"})", "Invalid JSON body"},
        {R"({"reset": true, "file_types": ["pdf", "Docs", "xls", "Docs"]})",
         "Unknown file_types: Docs, xls, Docs. Valid values: pdf, images, text, documents, spreadsheets, presentations"},
        {R"({"file_types": ["zip"], "date_range_min": "bad"})",
         "Unknown file_types: zip. Valid values: pdf, images, text, documents, spreadsheets, presentations"},
        {R"({"reset": true, "date_range_min": "2024-02-30"})", minMessage},
        {R"({"date_range_min": "31.01.2024", "date_range_max": "bad"})", minMessage},
        {R"({"show_panel": true, "date_range_max": "2024-01-31T00:00:00"})", maxMessage},
    };
    for (const auto& [request, message] : cases) {
        SCOPED_TRACE(request.value_or("(no body)"));
        const Reply reply = call("PATCH", "/api/v1/ui/filters", request);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json["error"], (nlohmann::json{{"code", "bad_request"}, {"message", message}}));
    }
    EXPECT_EQ(filter().filterState(), before);
    // One refused request asked for the panel, so a panel here would mean that it was shown before
    // the dates were checked.
    EXPECT_EQ(panel().panel(), nullptr);
    EXPECT_EQ(fileNames(searchList->items()), std::vector<std::string>{"rechnung.pdf"});
}

// --- Dates of the filter ---------------------------------------------------------

TEST(NavigationSortDatesTest, ReadsInstantsAsTheyStandAndDaysInLocalTime) {
    const TimeZone zone("TST-1");
    using app::remote::parseFilterDate;
    // upperEnd matters for plain days only: it picks the last second of the day instead of the
    // first. An instant with a time and a zone stays as it is, as the first case shows.
    struct Case {
        const char* text;
        bool upperEnd;
        std::optional<WallTime> expected;
    };
    // An offset is subtracted to reach UTC, so 10:00 at -02:30 becomes 12:30. Days are checked
    // against the calendar: 29 February exists in 2024 but not in 2023. Form is strict as well:
    // months need two digits, a decimal point needs digits after it, hour 24 is refused, and a
    // trailing newline is not trimmed although spaces and tabs are. The year 1000 is refused
    // despite its correct form.
    const std::vector<Case> cases = {
        {"2024-01-31T00:00:00Z", true, utc(2024, 1, 31, 0, 0, 0)},
        {"2024-01-31T00:00:00+01:00", false, utc(2024, 1, 30, 23, 0, 0)},
        {"2024-01-31T10:00:00-02:30", false, utc(2024, 1, 31, 12, 30, 0)},
        {"2024-01-31T00:00:00.250Z", false, utc(2024, 1, 31, 0, 0, 0) + std::chrono::milliseconds(250)},
        {"\t2024-01-31 ", false, utc(2024, 1, 30, 23, 0, 0)},
        {"2024-01-31", true, utc(2024, 1, 31, 22, 59, 59)},
        {"2024-02-29", true, utc(2024, 2, 29, 22, 59, 59)},
        {"2024-12-31", true, utc(2024, 12, 31, 22, 59, 59)},
        // The clock holds the years up to 2261; a later one is no date.
        {"2261-01-01T00:00:00.5Z", false, utc(2261, 1, 1, 0, 0, 0) + std::chrono::milliseconds(500)},
        {"2261-01-01", true, utc(2261, 1, 1, 22, 59, 59)},
        {"8608-02-29", false, std::nullopt},
        {"9999-12-31T23:59:59Z", false, std::nullopt},
        {"1000-01-01T00:00:00Z", false, std::nullopt},
        {"2024-02-30", false, std::nullopt},
        {"2023-02-29", false, std::nullopt},
        {"2024-13-01", false, std::nullopt},
        {"2024-1-31", false, std::nullopt},
        {"31.01.2024", false, std::nullopt},
        {"2024-01-31T00:00:00", false, std::nullopt},
        {"2024-01-31T24:00:00Z", false, std::nullopt},
        {"2024-01-31T00:00:00.Z", false, std::nullopt},
        {"2024-01-31\n", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing the optionals covers both outcomes: a refused text equals only an empty
        // optional, never some default time.
        EXPECT_EQ(parseFilterDate(c.text, c.upperEnd), c.expected);
    }
}

} // namespace
