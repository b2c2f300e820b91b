// The search list model over two real indexed folders: publication of the
// merged, sorted, limited hits with their header text, the clear and cancel
// paths, superseded searches, the safety cut and the selection rules.
#include "Trovix/models/search/ListSearchViewModel.hpp"

#include "MainThread.hpp"
#include "Platform/Executor.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/models/search/ResultCountText.hpp"
#include "Trovix/search/tests/IndexedFolders.hpp"

#include <QLocale>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace trovix;
using namespace trovix::models::search;
using namespace searchtest;

// Stands in the global namespace, where QString lives, so that GoogleTest finds it by
// argument-dependent lookup and prints readable text when an expectation fails.
void PrintTo(const QString& text, std::ostream* os) {
    *os << text.toStdString();
}

namespace {

/// The global state's side, as the model sees it.
struct FakeHost : SearchListHost {
    UserinterfaceStates state = UserinterfaceStates::search;
    FocusedField focus = FocusedField::searchFieldView;
    std::optional<SearchParameters> current;
    std::int64_t startCount = 3;
    bool busy = false;
    // Starts at -1, a count no result list can have, so a test can tell "never set" from a list
    // that was set to 0.
    std::int64_t resultsCount = -1;
    // Records every call in order, including calls with no item, so tests can check both the last
    // item sent and the number of calls.
    std::vector<std::optional<PimItem>> detailItems;
    int tableFocused = 0;

    UserinterfaceStates userinterfaceState() const override { return state; }
    FocusedField focusedField() const override { return focus; }
    void setFocusedField(FocusedField field) override { focus = field; }
    std::optional<SearchParameters> searchParameters() const override { return current; }
    std::int64_t startSearchCharacterCount() const override { return startCount; }
    void setListViewBusy(bool value) override { busy = value; }
    std::int64_t searchResultsCount() const override { return resultsCount; }
    void setSearchResultsCount(std::int64_t count) override { resultsCount = count; }
    void selectDetailsItem(const std::optional<PimItem>& item) override { detailItems.push_back(item); }
    void focusResultTable() override { ++tableFocused; }
};

// The test body runs off the main thread: it hands model calls to the main thread with onMain or
// read, and uses settle to wait for what they start. Each test gets its own folders, host, filter
// and model.
class ListSearchViewModelTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    testsupport::ManualTime time;
    IndexedFolders folders;
    // Member initializers run in declaration order, so `home` has to stay above the two paths
    // built from it.
    fs::path invoices = home.scratch() / "Rechnungen";
    fs::path offers = home.scratch() / "Offerten";
    FakeHost host;
    platform::SettingsStore& settings = platform::SettingsStore::standard();
    std::unique_ptr<SearchFilterViewModel> filter;
    std::unique_ptr<ListSearchViewModel> model;

    ListSearchViewModelTest() {
        // The header texts and the digit grouping follow the default locale, so it is fixed here
        // to keep the expected strings independent of the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        folders.add(invoices);
        folders.add(offers);
        // 20 + 10 hits of "auftrag" on alternating days; the two newest offers are tables, which a
        // filter for text files hides.
        for (int i = 0; i < 20; ++i)
            folders.addDocument(invoices / ("r" + std::to_string(100 + i) + ".txt"), {"Auftrag Rechnung"}, day(2 * i));
        // Offers fall on odd days, invoices on even ones, so no two hits share a day and the order
        // by date is unambiguous. i = 7 gives a107.txt on day 15, i = 8 gives x108.csv on day 17
        // and i = 9 gives x109.csv on day 19.
        for (int i = 0; i < 10; ++i)
            folders.addDocument(offers / ((i < 8 ? "a" : "x") + std::to_string(100 + i) + (i < 8 ? ".txt" : ".csv")),
                                {"Auftrag Angebot"}, day(2 * i + 1));
        onMain([&] {
            filter = std::make_unique<SearchFilterViewModel>();
            model = std::make_unique<ListSearchViewModel>(folders.coreManagerData(), host, settings);
        });
    }

    ~ListSearchViewModelTest() override {
        // The waits come first and stay outside onMain: the filter's wait must not run on the main
        // thread, and no worker should still be running when its owner is destroyed.
        model->waitForSearchThreads();
        filter->waitForMetadataThreads();
        onMain([&] {
            // The model goes before the filter, because filterTextOnly gives it a plain pointer to
            // the filter.
            model.reset();
            filter.reset();
        });
    }

    // Attaches the filter to the model, which the fixture leaves without one, and lets only text
    // files pass. Of the ten offers this hides x108.csv and x109.csv; all invoices pass.
    void filterTextOnly() {
        onMain([&] {
            model->setFilter(filter.get());
            trovix::search::SearchFilterState textOnly;
            textOnly.selectedFileTypes = {trovix::search::FileTypeCategory::text};
            filter->setFilterState(textOnly);
        });
    }

    SearchParameters parameters(const std::string& text, std::vector<fs::path> roots = {}) {
        if (roots.empty()) roots = {invoices, offers};
        return query(roots, text);
    }

    /// Publishes `p` as the global state does and waits until its search is applied.
    void publish(const std::optional<SearchParameters>& p) {
        // The host is updated before the model is told, so that a model that asks the host while
        // handling the event sees the same parameters.
        host.current = p;
        model->searchParametersPublished(p);
        settle();
    }

    /// Waits until the running searches have ended and their results are applied.
    void settle() {
        // The first drain runs the queued events that start searches; without it the wait could
        // find no thread yet. The second drain applies the results those threads posted to the
        // main queue.
        platform::drainMainExecutor();
        model->waitForSearchThreads();
        platform::drainMainExecutor();
    }

    // Fetches a value on the main thread and returns it by value. T has to be named at the call,
    // since it cannot be deduced from a lambda passed for a std::function.
    template <typename T> T read(const std::function<T()>& get) { return readOnMain(get); }
};

TEST_F(ListSearchViewModelTest, PublishesTheMergedSortedLimitedHitsWithTheirHeaderText) {
    filterTextOnly();
    onMain([&] { model->setLimitSearchResultsType(0); }); // 25
    int itemsChanges = 0;
    // Connected before the search is published, so the count covers the whole run; one search must
    // lead to exactly one change of the visible list.
    QObject::connect(model.get(), &ListSearchViewModel::itemsChanged, [&] { ++itemsChanges; });

    publish(parameters("Auftrag"));
    onMain([&] {
        EXPECT_EQ(model->allItems().size(), 25u);
        EXPECT_EQ(model->allItems().front().fileName(), "r119.txt"); // day 38, the newest
        // Days 38 down to 20 give ten invoices. The other fifteen places go to days 19 down to 5,
        // and day 5 = 2 * 2 + 1 belongs to a102.txt.
        EXPECT_EQ(model->allItems().back().fileName(), "a102.txt");  // the 25th newest
        // The total counts the hits before the limit of 25 cuts them: 20 invoices and 10 offers.
        EXPECT_EQ(model->searchResultTotal(), trovix::search::ResultTotal::exact(30));
        EXPECT_EQ(model->items().size(), 23u); // x108 and x109 are filtered out
        EXPECT_EQ(host.resultsCount, 23);
        EXPECT_FALSE(model->isSearchRunning());
        EXPECT_EQ(resultCountText(host.resultsCount, model->searchResultTotal()), "Showing 23 of 30 results");
    });
    EXPECT_EQ(itemsChanges, 1);
    // settle waits for the search threads only. The metadata has a thread of its own and posts its
    // result to the main queue, hence a second wait followed by a drain.
    filter->waitForMetadataThreads();
    platform::drainMainExecutor();
    onMain([&] { // the filter's ranges are those of every hit, shown or not
        EXPECT_FALSE(filter->metadata().isLoading);
        EXPECT_EQ(filter->metadata().availableFileTypes,
                  (std::set<trovix::search::FileTypeCategory>{trovix::search::FileTypeCategory::text, trovix::search::FileTypeCategory::spreadsheets}));
        EXPECT_EQ(filter->metadata().dateRange.upperBound, day(38));
        // Days 4 to 0 fall to the limit, among them the offers of days 3 and 1, which leaves 8 of
        // 10. The two tables still count, although the filter hides them.
        EXPECT_EQ(filter->metadata().rootFolderCounts.at(offers.string()), 8); // two cut by the limit
    });
    // The busy mark outlasts the result: it is still set after everything has been applied, and
    // clears only once the manual clock has moved on by 0.05 and the queue has run.
    EXPECT_TRUE(host.busy);
    time.advance(0.05);
    platform::drainMainExecutor();
    EXPECT_FALSE(host.busy);

    // The same parameters again: no new search.
    const auto generation = read<std::int64_t>([&] { return model->searchGeneration(); });
    publish(parameters("Auftrag"));
    EXPECT_EQ(read<std::int64_t>([&] { return model->searchGeneration(); }), generation);

    // Absent parameters clear the list.
    publish(std::nullopt);
    onMain([&] {
        EXPECT_TRUE(model->allItems().empty());
        EXPECT_EQ(model->searchResultTotal(), trovix::search::ResultTotal::complete());
        EXPECT_EQ(host.resultsCount, 0);
        EXPECT_FALSE(resultCountText(0, model->searchResultTotal()));
    });
}

TEST_F(ListSearchViewModelTest, ShortQueriesClearUnlessBothDatesAreSet) {
    publish(parameters("Auftrag", {offers}));
    // Starts from a filled list, so that the empty list after the short query proves a clear and
    // not merely a search that never ran.
    EXPECT_EQ(read<std::size_t>([&] { return model->items().size(); }), 10u);

    publish(parameters("a b")); // two characters once the blank is gone
    EXPECT_TRUE(read<bool>([&] { return model->items().empty(); }));

    auto dated = parameters("a b", {offers});
    // Both ends are needed to lift the length rule. The roots hold offers only, so the invoices of
    // days 0, 2 and 4 do not add to the count.
    dated.startDate = day(0);
    dated.endDate = day(4);
    publish(dated); // by date alone: the offers modified on days 1 and 3
    EXPECT_EQ(read<std::size_t>([&] { return model->allItems().size(); }), 2u);
}

TEST_F(ListSearchViewModelTest, AQueryThatCannotFindAnythingSaysWhy) {
    std::string tooMany = "auftrag";
    // Appends 64 distinct words, wortaa to wortcl (i = 63 gives 'c' and 'l'), which with auftrag
    // makes 65 terms, one above the limit.
    for (int i = 0; i < 64; ++i) tooMany += std::string(" wort") + char('a' + i / 26) + char('a' + i % 26);
    // Every document contains Auftrag, and each has either Rechnung or Angebot, so the two queries
    // that expect this text exclude all 30 documents. Excluding rechnung alone leaves the 10
    // offers and so no message.
    const std::string onlyExcluded = "The query only excludes terms; add a term to search for.";
    struct Case {
        std::string query;
        std::size_t hits;
        std::string message;
    };
    const Case cases[] = {
        {"Auftrag", 30, ""},
        // Refused before any store is asked, though auftrag alone would find 30.
        {tooMany, 0, "The query has 65 search terms; at most 64 can be searched at once."},
        {"auftrag -ab", 0, "Excluded terms need at least 3 characters: -ab"},
        // Only exclusions: every document without them, and the reason only when there is none.
        {"-rechnung", 10, ""},
        {"-auftrag", 0, onlyExcluded},
        {"-angebot -rechnung", 0, onlyExcluded},
        {"ab cd", 0,
         "Every search term is shorter than 3 characters (ab, cd). Search them together as a phrase, e.g. "
         "\"ab cd\", or add a longer term."},
        {"ab -angebot", 0,
         "Every search term is shorter than 3 characters (ab). Search them together as a phrase, e.g. \"ab\", or "
         "add a longer term."},
        {"... ???", 0, "The query contains no letters or digits to search for."},
        {"Angebot", 10, ""},
    };
    // The cases share one model and run in table order, so an empty message after a refused query
    // also shows that the earlier reason was removed. The query is added to each expectation to
    // name the failing case.
    for (const auto& c : cases) {
        publish(parameters(c.query));
        onMain([&] {
            EXPECT_EQ(model->allItems().size(), c.hits) << c.query;
            EXPECT_EQ(model->queryMessage().toStdString(), c.message) << c.query;
            EXPECT_FALSE(model->isSearchRunning()) << c.query;
        });
    }
    // A query too short to search and a cancel leave no reason behind.
    publish(parameters("-auftrag"));
    publish(parameters("-a"));
    EXPECT_TRUE(read<bool>([&] { return model->queryMessage().isEmpty(); }));
    publish(parameters("-auftrag"));
    onMain([&] { model->handleCancelSearch(); });
    settle();
    EXPECT_TRUE(read<bool>([&] { return model->queryMessage().isEmpty(); }));
}

TEST_F(ListSearchViewModelTest, ANewerSearchOrClearIsNeverReplacedByAnOlderResult) {
    host.current = parameters("Rechnung");
    // Both searches start within one block on the main thread, so no result can be applied between
    // them. Whichever thread ends first, only the second search may fill the list.
    onMain([&] {
        model->search(parameters("Rechnung"));
        model->search(parameters("Angebot"));
    });
    settle();
    onMain([&] {
        // Ten hits, all from the offers folder, rule out the first query, which would have found
        // the 20 invoices.
        EXPECT_EQ(model->allItems().size(), 10u);
        for (const auto& hit : model->allItems()) EXPECT_EQ(hit.rootFolderUrl(), offers);
    });

    onMain([&] {
        model->search(parameters("Rechnung"));
        model->search(std::nullopt);
    });
    settle();
    EXPECT_TRUE(read<bool>([&] { return model->allItems().empty(); }));

    // A result of an old generation is dropped.
    const auto late = folders.addDocument(offers / "late.txt", {"Nachtrag"}, day(50));
    // The last argument is the generation the result belongs to. The searches above have moved the
    // model past 0, so this result counts as outdated; other tests pass nullopt, which applies the
    // hits without that check.
    onMain([&] { model->applyResults({late}, trovix::search::ResultTotal::complete(), 0); });
    EXPECT_TRUE(read<bool>([&] { return model->allItems().empty(); }));
}

TEST_F(ListSearchViewModelTest, AResultShortOfAnOpeningFolderNamesItAndIsSearchedAgainOnceItOpened) {
    const fs::path archive = home.scratch() / "Archiv";
    // Announces the archive as a folder still to come without opening it, so the search runs over
    // the invoices alone and has to report the archive as missing.
    folders.coreManagerData().expectFolders({archive});
    publish(parameters("Auftrag", {invoices, archive}));
    const auto generation = read<std::int64_t>([&] { return model->searchGeneration(); });
    onMain([&] {
        EXPECT_EQ(model->allItems().size(), 20u);
        EXPECT_EQ(model->openingFolders(), QStringList{QString::fromStdString(archive.string())});
        // Selects the oldest hit, r100.txt of day 0, which moves from place 20 to 21 when the
        // archive's newer document arrives. A selection kept by row rather than by item would be
        // caught.
        model->setSelectedItem(model->allItems().back());
        model->folderOpened(); // another folder: the archive is still opening
    });
    settle();
    EXPECT_EQ(read<std::int64_t>([&] { return model->searchGeneration(); }), generation);

    folders.add(archive);
    // The document is added before the model hears of the folder, since the search that
    // folderOpened starts must already find it.
    folders.addDocument(archive / "z.txt", {"Auftrag Archiv"}, day(50));
    onMain([&] { model->folderOpened(); });
    settle();
    onMain([&] {
        EXPECT_TRUE(model->openingFolders().isEmpty());
        ASSERT_EQ(model->allItems().size(), 21u);
        EXPECT_EQ(model->allItems().front().fileName(), "z.txt");
        ASSERT_TRUE(model->selectedItem());
        EXPECT_EQ(model->selectedItem()->fileName(), "r100.txt") << "the selection stays";
    });
}

TEST_F(ListSearchViewModelTest, EventsOutsideSearchModeAreDropped) {
    host.state = UserinterfaceStates::folder;
    publish(parameters("Auftrag"));
    // Not even the parameters are remembered. Otherwise the same query, published later in search
    // mode, would be taken for a repeat and not searched.
    EXPECT_FALSE(read<bool>([&] { return model->searchParametersOld().has_value(); }));
    host.state = UserinterfaceStates::search; // not replayed on return
    settle();
    EXPECT_TRUE(read<bool>([&] { return model->allItems().empty(); }));
}

TEST_F(ListSearchViewModelTest, CancelClearsAndForgetsTheQuery) {
    filterTextOnly();
    int panelHidden = 0;
    QObject::connect(filter.get(), &SearchFilterViewModel::hideFilterPanelRequested, [&] { ++panelHidden; });
    publish(parameters("Angebot"));
    onMain([&] { model->setSelectedItem(model->items().front()); });
    // Called straight from the test thread, unlike the selection above; settle then runs the work
    // it leaves for the main queue.
    model->cancelSearchRequested();
    settle();
    onMain([&] {
        EXPECT_TRUE(model->allItems().empty());
        EXPECT_FALSE(model->searchParametersOld());
        EXPECT_TRUE(model->selectedItem()); // the selection stays
        EXPECT_EQ(filter->filterState().activeFilterCount(), 0);
    });
    // hideFilterPanel posts its signal to the main queue rather than emitting it directly, so it
    // is delivered only when the queue runs.
    platform::drainMainExecutor();
    EXPECT_EQ(panelHidden, 1);
    publish(parameters("Angebot")); // the same query runs again, unfiltered now
    // Ten instead of the eight the text filter would let through, which shows both that the query
    // ran again and that the criteria are gone.
    EXPECT_EQ(read<std::size_t>([&] { return model->items().size(); }), 10u);
}

TEST_F(ListSearchViewModelTest, ALowerLimitCutsTheAppliedList) {
    publish(parameters("Auftrag"));
    EXPECT_EQ(read<std::size_t>([&] { return model->allItems().size(); }), 30u);
    // Takes a copy of the full list, since the model's own list is replaced when these hits are
    // applied again under the lower limit.
    const auto hits = read<PimItemList>([&] { return model->allItems(); });
    // Capturing has to begin before applyResults, because the notice about the cut (30 hits, 25
    // allowed) is written to standard output during that call.
    testing::internal::CaptureStdout();
    onMain([&] {
        model->setLimitSearchResultsType(0);
        model->applyResults(hits, trovix::search::ResultTotal::complete(), std::nullopt);
    });
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Info performance loss search items 30 / 25 e28hhzt"),
              std::string::npos);
    EXPECT_EQ(read<std::size_t>([&] { return model->allItems().size(); }), 25u);
}

TEST_F(ListSearchViewModelTest, RelevanceSearchKeepsItsMatchCounts) {
    // Day 0 makes this the oldest offer, last in a list sorted by date. It can come first only
    // through its three occurrences, against one in each other offer.
    folders.addDocument(offers / "viel.txt", {"Angebot Angebot Angebot"}, day(0));
    auto relevant = parameters("Angebot", {offers});
    relevant.sortOrder = SortOrders::relevance;
    publish(relevant);
    onMain([&] {
        ASSERT_EQ(model->items().size(), 11u);
        EXPECT_EQ(model->items().front().fileName(), "viel.txt");
        EXPECT_EQ(model->relevanceCountDict().at(model->items().front().combinedHash()), 3);
    });
}

TEST_F(ListSearchViewModelTest, SelectionRules) {
    publish(parameters("Angebot"));
    const auto first = read<PimItem>([&] { return model->items().front(); });
    const auto second = read<PimItem>([&] { return model->items()[1]; });
    int notified = 0;
    QObject::connect(model.get(), &ListSearchViewModel::selectedItemChanged, [&] { ++notified; });

    // Selecting while the search field has focus keeps the focus there.
    onMain([&] { model->setSelectedItem(first); });
    EXPECT_EQ(host.focus, FocusedField::searchFieldView);
    EXPECT_EQ(host.detailItems.back(), first);
    // The same id and urlString: no notification, no second trip to the detail pane.
    const auto trips = host.detailItems.size();
    // Assigning the item already selected must be a complete no-op, so the counter stays at 1 and
    // the host receives no further call.
    onMain([&] { model->setSelectedItem(first); });
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(host.detailItems.size(), trips);

    host.focus = FocusedField::noFocus;
    onMain([&] { model->setSelectedItem(second); });
    EXPECT_EQ(host.focus, FocusedField::listView);

    // With a selection, asking for the first hit changes nothing.
    host.focus = FocusedField::searchFieldView;
    // Requested from the test thread, so settle has to run before the outcome can be read.
    model->selectFirstSearchListItemRequested();
    settle();
    EXPECT_EQ(read<OptionalPimItem>([&] { return model->selectedItem(); }), second);
    EXPECT_EQ(host.focus, FocusedField::searchFieldView);

    // A new search clears the selection; asking while the list is empty selects the coming first hit.
    host.current = parameters("Rechnung");
    onMain([&] {
        // The selection is cleared within the call itself, before any result is in. The rest of
        // the block holds the main thread, so the new hits cannot arrive before selectFirstItem is
        // called.
        model->search(parameters("Rechnung"));
        EXPECT_FALSE(model->selectedItem());
        model->applyResults({}, trovix::search::ResultTotal::complete(), std::nullopt); // the list is empty for now
        model->selectFirstItem();
        // With nothing to select, the wish is stored in this flag; applying the next hits fulfils
        // it and resets the flag.
        EXPECT_TRUE(model->selectFirstWhenResultsArrive());
    });
    settle();
    onMain([&] {
        EXPECT_FALSE(model->selectFirstWhenResultsArrive());
        EXPECT_EQ(model->selectedItem(), model->items().front());
        EXPECT_EQ(model->items().front().fileName(), "r119.txt");
    });
    EXPECT_EQ(host.focus, FocusedField::listView);
    // Only the request for the first hit focuses the table; the direct selections earlier in this
    // test did not add to the count.
    EXPECT_EQ(host.tableFocused, 1);

    // Return on a new query while the last result is still listed: the first
    // hit is the new search's, never a row of the result it replaces.
    host.current = parameters("Angebot");
    onMain([&] {
        model->search(parameters("Angebot"));
        model->selectFirstItem(); // the Rechnung rows are still listed
        EXPECT_FALSE(model->selectedItem());
    });
    settle();
    onMain([&] {
        ASSERT_FALSE(model->items().empty());
        EXPECT_EQ(model->selectedItem(), model->items().front());
        // The folder tells the two results apart: a row left over from the Rechnung search would
        // lie under the invoices.
        EXPECT_EQ(model->items().front().url().parent_path(), offers);
    });
    EXPECT_EQ(host.detailItems.back(), read<OptionalPimItem>([&] { return model->selectedItem(); }));

    // In folder view a request for the first hit does nothing.
    host.state = UserinterfaceStates::folder;
    onMain([&] {
        // The selection from the step before is removed first; otherwise the final check could not
        // show that the request was ignored.
        model->setSelectedItem(std::nullopt);
        model->selectFirstItem();
        EXPECT_FALSE(model->selectedItem());
    });
}

TEST(ResultCountTextTest, HeaderTexts) {
    // This test does not use the fixture, so it sets the locale itself; the comma in "1,234"
    // depends on it.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        std::int64_t shown;
        trovix::search::ResultTotal total;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {80, trovix::search::ResultTotal::exact(130), QString("Showing 80 of 130 results")},
        {80, trovix::search::ResultTotal::exact(1234), QString("Showing 80 of 1,234 results")},
        {12, trovix::search::ResultTotal::exact(130), QString("Showing 12 of 130 results")},
        {80, trovix::search::ResultTotal::atLeast(250), QString("Showing 80 of at least 250 results")},
        {250, trovix::search::ResultTotal::atLeast(250), QString("Showing 250 results, limit reached")},
        {0, trovix::search::ResultTotal::complete(), std::nullopt},
    };
    // The same lower bound of 250 appears with 80 and with 250 shown, covering both sides of the
    // switch to "limit reached". A complete total must give no text at all, not an empty one.
    for (const auto& c : cases) EXPECT_EQ(resultCountText(c.shown, c.total), c.text) << c.shown;
}

} // namespace
