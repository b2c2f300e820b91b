// The transcript model following the detail model over a real OCR store: the
// hit list per page with folded words (umlauts, ß), the matching rectangles
// of the shown page with their positions, page changes that keep the hit
// list, folder mode, the reset, the placeholder and superseded loads.
#include "Trovix/models/detail/TranscriptSearchResultsViewModel.hpp"

#include "Trovix/models/detail/tests/DetailFixture.hpp"

using namespace trovix;
using namespace trovix::models::detail;
using namespace detailtest;

namespace {

class TranscriptSearchResultsViewModelTest : public DetailFixture {
protected:
    TranscriptSearchResultsViewModelTest() {
        onMain([&] { transcript = std::make_unique<TranscriptSearchResultsViewModel>(*details, host, registry()); });
        QObject::connect(transcript.get(), &TranscriptSearchResultsViewModel::itemsChanged, [&] { ++itemsChanges; });
    }
    ~TranscriptSearchResultsViewModelTest() override {
        transcript->waitForSearches();
        onMain([&] { transcript.reset(); });
    }

    /// Waits for the detail loads and the searches they start, and their results.
    void settleAll() {
        for (int round = 0; round < 2; ++round) {
            settle();
            transcript->waitForSearches();
        }
        ::platform::drainMainExecutor();
    }

    /// Shows page `page` of `item` for the query `text`, as the list model does.
    void show(const PimItem& item, std::int64_t page, const std::string& text) {
        host.current = parameters(text);
        onMain([&] { details->loadDetails(item, page, host.current); });
        settleAll();
    }

    struct Hit {
        std::int64_t page;
        std::int64_t count;
        std::string text;
        bool operator==(const Hit&) const = default;
        friend void PrintTo(const Hit& hit, std::ostream* os) {
            *os << "(" << hit.page << ", " << hit.count << ", " << hit.text << ")";
        }
    };
    std::vector<Hit> hits() {
        return read<std::vector<Hit>>([&] {
            std::vector<Hit> list;
            for (const auto& item : transcript->items())
                list.push_back({item.pageIndex, item.resultsCountPerPage, item.stringContent});
            return list;
        });
    }
    OcrRectList rects() {
        return read<OcrRectList>([&] { return transcript->ocrRects(); });
    }
    OcrRectsPage rectsPage() {
        return read<OcrRectsPage>([&] { return transcript->ocrRectsPage(); });
    }

    PimItem scan() {
        return addPdf("scan.pdf", {"Seite eins", "Seite zwei", "Seite drei"},
                      {{0, "Kunde Straße Müller"}, {0, "Rechnung Nr. 12 345"}, {1, "Strasse Nord"}, {2, "Nichts"}},
                      {}, true);
    }

    std::unique_ptr<TranscriptSearchResultsViewModel> transcript;
    int itemsChanges = 0; // main thread
};

TEST_F(TranscriptSearchResultsViewModelTest, FollowsTheShownPageWithItsHitsAndRectangles) {
    const auto item = scan();
    select(item, parameters("Straße"));
    settleAll();

    EXPECT_EQ(hits(), (std::vector<Hit>{{0, 1, "• kunde strasse mueller"}, {1, 1, "• strasse nord"}}));
    EXPECT_EQ(read<OptionalString>([&] { return transcript->itemsUrlString(); }), item.urlString());
    EXPECT_FALSE(read<bool>([&] { return transcript->isLoadTranscriptResultsBusy(); }));
    auto drawn = rects();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].pageIndex(), 0);
    EXPECT_EQ(drawn[0].ocrContent(), "kunde strasse mueller");
    EXPECT_DOUBLE_EQ(drawn[0].p0x(), 0.1);
    EXPECT_DOUBLE_EQ(drawn[0].p0y(), 0.86) << "the box of the first row";
    EXPECT_DOUBLE_EQ(drawn[0].p2y(), 0.9);
    EXPECT_EQ(rectsPage(), std::make_pair(item.urlString(), std::int64_t{0}));

    // Turning the page selects that page's rectangles; the hit list stays.
    const int changes = itemsChanges;
    onMain([&] { details->setPageIndex(1); });
    settleAll();
    drawn = rects();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].pageIndex(), 1);
    EXPECT_DOUBLE_EQ(drawn[0].p0y(), 0.76) << "the box of the third row";
    EXPECT_EQ(rectsPage(), std::make_pair(item.urlString(), std::int64_t{1}));
    EXPECT_EQ(itemsChanges, changes);

    // A reset empties the hit list and keeps the rectangles; the next load searches again.
    onMain([&] { transcript->resetTranscriptRequested(); });
    ::platform::drainMainExecutor();
    EXPECT_TRUE(hits().empty());
    EXPECT_FALSE(read<OptionalString>([&] { return transcript->itemsUrlString(); }));
    EXPECT_EQ(rects(), drawn);
    show(item, 1, "Straße");
    EXPECT_EQ(hits().size(), 2u);
}

TEST_F(TranscriptSearchResultsViewModelTest, ANewSearchThatSelectsTheShownDocumentMarksItsOwnHits) {
    const auto item = scan();
    select(item, parameters("rechnung"));
    settleAll();
    ASSERT_EQ(hits(), (std::vector<Hit>{{0, 1, "• rechnung nr. 12 345"}}));
    ASSERT_EQ(rects().size(), 1u);

    // What a new search does: the global state resets the transcript, the
    // result list clears its selection and selects the same document again
    // once the results are in, within one debounce.
    const auto announced = announcements.size();
    host.current = parameters("nord");
    onMain([&] {
        transcript->resetTranscriptRequested();
        details->detailsItemSelected(std::nullopt, host.current);
        details->detailsItemSelected(item, host.current);
    });
    time.advance(DetailsViewModel::selectionDebounceSeconds);
    settleAll();

    EXPECT_EQ(hits(), (std::vector<Hit>{{1, 1, "• strasse nord"}}));
    EXPECT_EQ(read<OptionalString>([&] { return transcript->itemsUrlString(); }), item.urlString());
    EXPECT_TRUE(rects().empty()) << "no rectangle of the shown page holds the new query";
    EXPECT_EQ(rectsPage(), std::make_pair(item.urlString(), std::int64_t{0}));
    EXPECT_EQ(std::vector(announcements.begin() + announced, announcements.end()),
              (std::vector<Announcement>{{std::nullopt, -1}, {item.urlString(), 0}}))
        << "the shown page stays; only its marks are loaded again";

    // The pages turned to later are marked for the new search too.
    onMain([&] { details->setPageIndex(1); });
    settleAll();
    const auto drawn = rects();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].ocrContent(), "strasse nord");
    EXPECT_EQ(hits(), (std::vector<Hit>{{1, 1, "• strasse nord"}}));

    // The same search selecting the same document again loads nothing.
    const auto count = announcements.size();
    select(item, host.current);
    EXPECT_EQ(announcements.size(), count);
}

TEST_F(TranscriptSearchResultsViewModelTest, TheHitListOfEachQuery) {
    const auto item = scan();
    const struct {
        const char* query;
        std::vector<Hit> hits;
    } cases[] = {
        {"MÜLLER", {{0, 1, "• kunde strasse mueller"}}},
        {"12x345", {{0, 1, "• rechnung nr. 12 345"}}},
        {"nord kunde", {{0, 1, "• kunde strasse mueller"}, {1, 1, "• strasse nord"}}},
        {"nirgends", {{0, 1, std::string(TranscriptSearchResultsViewModel::placeholderKey)}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        show(item, 0, c.query);
        EXPECT_EQ(hits(), c.hits) << c.query;
        EXPECT_EQ(read<OptionalString>([&] { return transcript->itemsUrlString(); }), item.urlString()) << c.query;
    }
    show(item, 0, "nirgends");
    EXPECT_EQ(read<std::int64_t>([&] { return transcript->items().front().dbId; }), -1) << "the placeholder";
}

TEST_F(TranscriptSearchResultsViewModelTest, FolderModeNeverSearchesTheHitList) {
    const auto item = scan();
    host.state = models::search::UserinterfaceStates::folder;
    show(item, 1, "strasse");
    EXPECT_TRUE(hits().empty());
    EXPECT_FALSE(read<OptionalString>([&] { return transcript->itemsUrlString(); }));
    EXPECT_EQ(rects().size(), 1u) << "the rectangles still follow the page";
    EXPECT_EQ(itemsChanges, 0);
}

TEST_F(TranscriptSearchResultsViewModelTest, OnlyTheLatestLoadPublishesItsRectangles) {
    const auto item = scan();
    host.current = parameters("strasse");
    onMain([&] {
        details->loadDetails(item, 0, host.current);
        details->loadDetails(item, 1, host.current);
        EXPECT_FALSE(transcript->ocrRectsPage());
    });
    settleAll();
    const auto drawn = rects();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].pageIndex(), 1);
    EXPECT_EQ(rectsPage(), std::make_pair(item.urlString(), std::int64_t{1}));

    onMain([&] { details->loadDetails(std::nullopt, -1, host.current); });
    settleAll();
    EXPECT_FALSE(rectsPage()) << "a load without a document only marks the rectangles as loading";
    EXPECT_EQ(rects(), drawn);
    EXPECT_EQ(hits().size(), 2u);
}

} // namespace
