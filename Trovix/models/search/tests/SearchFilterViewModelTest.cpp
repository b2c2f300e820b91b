// The search filter model over real files: filtering a result list, the
// value ranges computed off the main thread (only the newest computation
// publishes), reset and the request to hide the panel.
#include "Trovix/models/search/SearchFilterViewModel.hpp"

#include "MainThread.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace trovix;
using namespace trovix::models::search;
using namespace searchtest;

namespace {

namespace fs = std::filesystem;

// Gives the time 24 * day hours after the clock's zero, so day(3) is 72 hours in and tests can
// order dates by small whole numbers.
WallTime day(int day) {
    return WallTime(std::chrono::hours(24 * day));
}

// The model is built, used and destroyed through the main executor, while the test bodies run
// outside it and wait for each piece of work.
class SearchFilterViewModelTest : public ::testing::Test {
protected:
    // Must stay above `root`, whose initialiser calls home.scratch(); members are initialised in
    // declaration order.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    fs::path root = home.scratch() / "Ablage";
    std::unique_ptr<SearchFilterViewModel> model;

    SearchFilterViewModelTest() {
        onMain([&] { model = std::make_unique<SearchFilterViewModel>(); });
    }
    // The metadata threads are waited for first, so none is still computing for the model when it
    // is destroyed.
    ~SearchFilterViewModelTest() override {
        model->waitForMetadataThreads();
        onMain([&] { model.reset(); });
    }

    // Only the `file` type puts real bytes on disk; any other type yields an item whose path has
    // no file. The id comes from the path, so the same name gives the same id, and `modified`
    // fills all three dates.
    PimItem document(const std::string& name, std::size_t bytes, int modified, PimItemTypes type = PimItemTypes::file) {
        fs::create_directories(root);
        const fs::path file = root / name;
        if (type == PimItemTypes::file) std::ofstream(file) << std::string(bytes, 'x');
        return PimItem(stableUuid(file.string()), file.string(), name, static_cast<std::uint32_t>(bytes), 0, 1,
                       day(modified), day(modified), day(modified), type, SearchResultTypes::normal,
                       PimItemProcessingStates::complete, root, std::nullopt, std::nullopt);
    }
};

// The hits are listed as big, photo, mail, small, which is neither name, size nor date order, so a
// filter that sorted its result would fail here.
TEST_F(SearchFilterViewModelTest, FilterNarrowsTheListInItsOrder) {
    const auto big = document("big.pdf", 500, 1);
    const auto small = document("small.pdf", 10, 2);
    const auto photo = document("photo.png", 900, 3);
    const auto mail = document("Angebot.pdf", 0, 4, PimItemTypes::emailMessage);
    const std::vector<PimItem> hits = {big, photo, mail, small};

    // Each call starts from a default state, so no criterion carries over from the expectation
    // before it.
    const auto filtered = [&](std::function<void(trovix::search::SearchFilterState&)> change) {
        trovix::search::SearchFilterState state;
        change(state);
        return readOnMain<std::vector<PimItem>>([&] {
            model->setFilterState(state);
            return model->filter(hits, {});
        });
    };
    EXPECT_EQ(filtered([](auto&) {}), hits) << "no criterion: everything, mail hits included";
    // A minimum of -1 must leave the whole list, like no minimum at all.
    EXPECT_EQ(filtered([](auto& s) { s.minimumMatchCount = -1; }), hits);
    // The mail hit passes as a pdf although its type is emailMessage; only photo.png drops out.
    EXPECT_EQ(filtered([](auto& s) { s.selectedFileTypes = {trovix::search::FileTypeCategory::pdf}; }),
              (std::vector<PimItem>{big, mail, small}));
    // Sizes 500 and 900 reach the minimum of 100; the mail's 0 and small's 10 do not.
    EXPECT_EQ(filtered([](auto& s) { s.fileSizeMin = 100; }), (std::vector<PimItem>{big, photo}));
    // Both criteria must hold: the mail is a pdf but dated day 4, past the maximum, and the photo
    // is within the dates but no pdf.
    EXPECT_EQ(filtered([](auto& s) {
                  s.selectedFileTypes = {trovix::search::FileTypeCategory::pdf};
                  s.dateRangeMax = day(3);
              }),
              (std::vector<PimItem>{big, small}));
}

TEST_F(SearchFilterViewModelTest, OnlyTheNewestComputationPublishes) {
    const auto first = document("a.pdf", 30, 1);
    const std::vector<PimItem> second = {document("b.pdf", 20, 2), document("c.png", 70, 5), document("d.txt", 40, 3)};
    std::vector<trovix::search::SearchFilterMetadata> published;
    // The handler copies the metadata at each signal, so `published` keeps every intermediate
    // value and not just the last one.
    QObject::connect(model.get(), &SearchFilterViewModel::metadataChanged,
                     [&] { published.push_back(model->metadata()); });

    // Both refreshes run in one block on the main executor, so no result can be applied there
    // between them and the first is already outdated when it finishes.
    onMain([&] {
        model->refreshMetadata({first}, {});
        model->refreshMetadata(second, {{70, 6}});
        EXPECT_TRUE(model->metadata().isLoading);
    });
    // The threads must end before the drain; the other way round, a result posted late would miss
    // the checks below.
    model->waitForMetadataThreads();
    platform::drainMainExecutor();

    ASSERT_EQ(published.size(), 2u) << "loading once, then the second list's values";
    EXPECT_TRUE(published[0].isLoading);
    const auto& metadata = published[1];
    EXPECT_FALSE(metadata.isLoading);
    // 20 is b.pdf and 70 is c.png; the first list's only size, 30, would have given 30 to 30.
    EXPECT_EQ(metadata.fileSizeRange, (trovix::search::ClosedRange<std::int64_t>{20, 70}));
    EXPECT_EQ(metadata.dateRange, (trovix::search::ClosedRange<WallTime>{day(2), day(5)}));
    // The upper end is the 6 passed with the second refresh.
    EXPECT_EQ(metadata.matchCountRange, (trovix::search::ClosedRange<std::int64_t>{0, 6}));
    EXPECT_EQ(metadata.rootFolderCounts.at(root.string()), 3);
}

TEST_F(SearchFilterViewModelTest, ResetAlwaysNotifiesAndHidingThePanelReachesTheMainThread) {
    int stateChanges = 0;
    int hideRequests = 0;
    QObject::connect(model.get(), &SearchFilterViewModel::filterStateChanged, [&] { ++stateChanges; });
    QObject::connect(model.get(), &SearchFilterViewModel::hideFilterPanelRequested, [&] {
        EXPECT_TRUE(platform::isMainThread());
        ++hideRequests;
    });
    onMain([&] {
        model->refreshMetadata({document("a.pdf", 30, 1)}, {});
        model->reset();
    });
    EXPECT_EQ(stateChanges, 1) << "even with no criterion set";
    // Lets the computation finish first, so the copy taken next is the settled value and the later
    // comparison can't be upset by a late result.
    model->waitForMetadataThreads();
    platform::drainMainExecutor();
    const auto metadata = readOnMain<trovix::search::SearchFilterMetadata>([&] { return model->metadata(); });
    onMain([&] {
        trovix::search::SearchFilterState state;
        state.pageCountMin = 2;
        model->setFilterState(state);
        // Setting an equal state again must not notify; the count below depends on it.
        model->setFilterState(state);
        model->reset();
        EXPECT_EQ(model->filterState(), trovix::search::SearchFilterState());
        // Reset clears the criteria but keeps the computed ranges.
        EXPECT_EQ(model->metadata(), metadata);
    });
    // One from the first reset, one from the first setFilterState, none from the repeated one and
    // one from the last reset.
    EXPECT_EQ(stateChanges, 3);

    model->hideFilterPanel(); // from this thread
    // The request is delivered on the main executor, so it is only counted once that has been
    // drained.
    platform::drainMainExecutor();
    EXPECT_EQ(hideRequests, 1);
}

} // namespace
