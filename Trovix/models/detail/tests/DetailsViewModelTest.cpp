// The detail model over real PDFs, a real OCR store and the real PDF worker:
// stepping through the pages of a document and of a scan, the pages drawn
// ahead, the page and zoom rules, rapid and repeated selections, stale page
// pictures, and a shown document that gets processed.
#include "Trovix/models/detail/DetailsViewModel.hpp"

#include "Trovix/models/detail/tests/DetailFixture.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace trovix;
using namespace trovix::models::detail;
using namespace detailtest;

namespace {

// Drives a DetailsViewModel through selections, page turns and zoom changes and checks its fields,
// its caches and the loads it announces. A test usually calls select(), which steps the manual
// clock past the debounce and settles, and then takes a snapshot with shown(). Direct calls to the
// model go through onMain() and need settle() before their background results can be seen.
// Expected picture widths follow from the page size: the default page of 360 points gives 720
// pixels at low resolution, and tests choose other sizes to tell documents or sources apart.
class DetailsViewModelTest : public DetailFixture {
protected:
    struct Shown {
        std::optional<std::string> url;
        qint64 page;
        DetailImage image;
        OptionalDouble ratio;
        bool busy;
    };
    Shown shown() {
        // All fields are read in one turn of the main executor, so the page, the picture and the
        // ratio belong to the same state.
        return read<Shown>([&] {
            return Shown{details->item() ? std::optional(details->item()->urlString()) : std::nullopt,
                         details->pageIndex(), details->imageObject(), details->heightRatio(),
                         details->viewIsBusy()};
        });
    }
};

TEST_F(DetailsViewModelTest, StepsThroughTheSelectedDocumentPageByPage) {
    const auto pdf = addPdf("bericht.pdf", {"Kapitel eins", "Kapitel zwei", "Kapitel drei"},
                            {{0, "Kapitel eins"}, {1, "Kapitel zwei"}, {2, "Kapitel drei"}});
    select(pdf, parameters("kapitel"));

    auto now = shown();
    EXPECT_EQ(now.url, pdf.urlString());
    EXPECT_EQ(now.page, 0);
    ASSERT_TRUE(now.image);
    EXPECT_EQ(now.image->width, 720) << "360 × 200 points at scale 2, the low resolution";
    EXPECT_EQ(now.image->height, 400);
    EXPECT_DOUBLE_EQ(now.ratio.value(), 400.0 / 720.0);
    EXPECT_FALSE(now.busy);
    EXPECT_EQ(now.image, cached(pdf, 0));
    // A pane without a document is announced with page -1; that comes once before the first page
    // of the selected document.
    EXPECT_EQ(announcements, (std::vector<Announcement>{{std::nullopt, -1}, {pdf.urlString(), 0}}));
    EXPECT_TRUE(cached(pdf, 1)) << "the next page is drawn ahead";

    // Turning the page shows the page drawn ahead in the same pass, without a busy state.
    int busyChanges = 0;
    // Connected after the first load, so only changes caused by turning the page are counted.
    QObject::connect(details.get(), &DetailsViewModel::viewIsBusyChanged, [&] { ++busyChanges; });
    onMain([&] {
        details->setPageIndex(1);
        // Checked in the same turn as the page change, before any queued result can be applied, so
        // the picture must have been set directly from the cache.
        EXPECT_EQ(details->imageObject(), cached(pdf, 1));
    });
    settle();
    EXPECT_EQ(busyChanges, 0);
    EXPECT_NE(cached(pdf, 0)->rgba, cached(pdf, 1)->rgba) << "each page shows its own text";
    EXPECT_TRUE(cached(pdf, 2));

    // The page rule keeps the index on the document's pages.
    const struct {
        qint64 set;
        qint64 ends;
    } pages[] = {{10, 2}, {-5, 0}, {2, 2}, {3, 2}};
    // The rows build on each other: 10 is cut to the last page 2, -5 to page 0, then 2 is a real
    // move, and 3 is cut to the page already shown.
    for (const auto& c : pages) {
        onMain([&] { details->setPageIndex(c.set); });
        settle();
        now = shown();
        EXPECT_EQ(now.page, c.ends) << c.set;
        EXPECT_EQ(now.image, cached(pdf, c.ends)) << c.set;
    }
    EXPECT_EQ(announcements.back(), (Announcement{pdf.urlString(), 2}));
}

TEST_F(DetailsViewModelTest, APageDrawnLargerThanItsPictureIsDrawnAgainAtFullSize) {
    const auto pdf =
        addPdf("plan.pdf", {"Grundriss", "Schnitt", "Ansicht"}, {{0, "Grundriss"}, {1, "Schnitt"}, {2, "Ansicht"}});
    select(pdf, parameters("grundriss"));
    ASSERT_EQ(shown().image->width, 720);
    // 700 is below the 720 pixels at hand, so no new picture is drawn.
    onMain([&] { details->setPictureWidthNeeded(700); });
    settle();
    EXPECT_EQ(shown().image->width, 720) << "a picture as large as it is drawn is enough";

    // Zoomed in: the same page again at full size, the old picture shown meanwhile.
    onMain([&] {
        // 1200 exceeds the 720 pixels at hand, which starts the redraw. The checks in the same
        // turn see the state before its result arrives.
        details->setPictureWidthNeeded(1200);
        EXPECT_EQ(details->imageObject()->width, 720);
        EXPECT_FALSE(details->viewIsBusy());
    });
    settle();
    auto now = shown();
    EXPECT_EQ(now.page, 0);
    // 1440 pixels for 360 points is scale 4, twice the low resolution.
    EXPECT_EQ(now.image->width, 1440);
    onMain([&] { details->setPageIndex(2); });
    settle();
    EXPECT_EQ(shown().image->width, 1440) << "the next pages too, while zoomed in";

    // Back at a smaller zoom the sharp picture stays, and the next pages are drawn faster.
    onMain([&] { details->setPictureWidthNeeded(500); });
    settle();
    EXPECT_EQ(shown().image->width, 1440);
    onMain([&] { details->setPageIndex(1); });
    settle();
    now = shown();
    EXPECT_EQ(now.page, 1);
    // Page 1 may already have been drawn ahead while zoomed in, so both widths are right; the
    // resolution check below is what proves the switch back.
    EXPECT_GE(now.image->width, 720) << "drawn ahead at full size, or drawn now at the low resolution";
    EXPECT_TRUE(read<bool>([&] { return details->detailsImageLoaderAsync().lowResolution(); }));
}

TEST_F(DetailsViewModelTest, AScanShowsItsStoredPageImagesBeforeDrawingThePage) {
    const auto scan = addPdf("scan.pdf", {"Seite eins", "Seite zwei"}, {{0, "Seite eins"}, {1, "Seite zwei"}}, {},
                             true);
    const auto png = home.scratch() / "page.png";
    // 300 × 500 is upright while the PDF page is 360 × 200, so width and ratio both tell the
    // stored image from a drawn page.
    testsupport::writeTextPng(png, "Seite zwei", 300, 500);
    std::stringstream bytes;
    bytes << std::ifstream(png, std::ios::binary).rdbuf();
    // Only page 1 gets a stored image; page 0 is left without one to show that the choice is made
    // page by page.
    processing::SavePimImagesHelper(root).savePageImage(bytes.str(), 1, scan.url());

    select(scan, parameters("seite"));
    EXPECT_EQ(shown().image->width, 720) << "page 0 has no stored image: drawn";
    onMain([&] { details->setPageIndex(1); });
    settle();
    const auto now = shown();
    EXPECT_EQ(now.image->width, 300) << "the stored page image of page 1";
    EXPECT_EQ(now.image->height, 500);
    EXPECT_DOUBLE_EQ(now.ratio.value(), 500.0 / 300.0);
}

TEST_F(DetailsViewModelTest, ABurstOfSelectionsLoadsOnlyTheLastDocument) {
    const auto a = addPdf("a.pdf", {"Alpha"}, {{0, "Alpha"}});
    const auto b = addPdf("b.pdf", {"Beta"}, {{0, "Beta"}});
    const auto c = addPdf("c.pdf", {"Gamma"}, {{0, "Gamma"}}, {.width = 300, .height = 300});
    for (const auto& item : {a, b, c}) {
        onMain([&] { details->detailsItemSelected(item, parameters("x")); });
        // The clock moves less than the debounce between selections, so each one replaces the one
        // still waiting.
        time.advance(0.1);
    }
    time.advance(DetailsViewModel::selectionDebounceSeconds);
    settle();
    EXPECT_EQ(announcements, (std::vector<Announcement>{{std::nullopt, -1}, {c.urlString(), 0}}));
    const auto now = shown();
    EXPECT_EQ(now.url, c.urlString());
    // Only c has pages 300 points wide, so 600 pixels identify it; a and b would give 720.
    EXPECT_EQ(now.image->width, 600);
    // Not even cached: the skipped documents were never drawn, rather than drawn and then dropped.
    EXPECT_FALSE(cached(a, 0));
    EXPECT_FALSE(cached(b, 0));
}

TEST_F(DetailsViewModelTest, APagePictureOfAnEarlierLoadNeverReachesTheFields) {
    const auto a = addPdf("a.pdf", {"Alpha"}, {{0, "Alpha"}});
    const auto b = addPdf("b.pdf", {"Beta"}, {{0, "Beta"}}, {.width = 300, .height = 300});
    std::vector<DetailImage> images;
    QObject::connect(details.get(), &DetailsViewModel::imageObjectChanged,
                     [&] { images.push_back(details->imageObject()); });
    // Both loads start in one turn of the main executor, so the result for a can be applied only
    // after the load of b has begun. Calling loadDetails directly leaves out the debounce, which
    // would otherwise swallow the first selection.
    onMain([&] {
        for (const auto& item : {a, b}) {
            details->setItemOld(item);
            details->setItem(item);
            details->loadDetails(item, 0, parameters("x"));
            EXPECT_TRUE(details->viewIsBusy());
        }
    });
    settle();
    ASSERT_EQ(images.size(), 1u) << "only b's picture was shown";
    // 300 points at scale 2 give 600; the picture of a would be 720 wide.
    EXPECT_EQ(images.front()->width, 600);
    EXPECT_DOUBLE_EQ(shown().ratio.value(), 1.0);
}

TEST_F(DetailsViewModelTest, ThePageCountIsKnownBeforeTheThumbnailsAndNeverThePreviousDocuments) {
    const auto report = addPdf("bericht.pdf", {"Eins", "Zwei", "Drei"}, {{0, "Eins"}, {1, "Zwei"}, {2, "Drei"}});
    const auto letter = addPdf("brief.pdf", {"Brief"}, {{0, "Brief"}});
    const auto count = [&] { return read<std::int64_t>([&] { return details->pimImageContainer().totalPageCount; }); };
    host.current = parameters("eins");
    onMain([&] { details->detailsItemSelected(report, parameters("eins")); });
    // There is no settle() here on purpose: the count has to be right once the debounce has
    // passed, without waiting for background work.
    time.advance(DetailsViewModel::selectionDebounceSeconds);
    EXPECT_EQ(count(), 3) << "as the document is loaded, before its thumbnails are made";
    settle();
    EXPECT_EQ(count(), 3);

    select(letter, parameters("brief"));
    // Going from three pages to one would expose a count left over from the previous document.
    EXPECT_EQ(count(), 1);
    select(std::nullopt, parameters("brief"));
    EXPECT_EQ(count(), 0);
}

TEST_F(DetailsViewModelTest, ALongDocumentsThumbnailsStayWithinTheBoundAndARevisitedPageIsBroughtBack) {
    // Tall pages have large thumbnails: forty of them are well over the bound.
    constexpr int pages = 40;
    std::vector<std::string> texts;
    std::vector<std::pair<std::int64_t, std::string>> rows;
    for (int page = 0; page < pages; ++page) {
        // Each page gets its own text, so thumbnails can be told apart by their pixels.
        texts.push_back("Seite " + std::to_string(page + 1));
        rows.emplace_back(page, "Seite");
    }
    const auto pdf = addPdf("lang.pdf", texts, rows, {.width = 100, .height = 1000});
    select(pdf, parameters("seite"));
    const auto held = [&] { return read<std::size_t>([&] { return details->heldThumbnailBytes(); }); };
    const auto thumbnail = [&](int page) { return read<DetailImage>([&] { return details->thumbnail(page); }); };
    std::vector<int> arrived;
    QObject::connect(details.get(), &DetailsViewModel::thumbnailArrived, [&](qint64 page) { arrived.push_back(page); });

    const auto first = thumbnail(0);
    ASSERT_TRUE(first) << "the first pages are at hand before the strip asks for them";
    EXPECT_EQ(first->width, 200);
    // All pages have the same size, so the cost of one thumbnail gives the number that fits; the
    // division rounds down to whole thumbnails.
    const auto fitting = static_cast<int>(DetailsViewModel::thumbnailBytesLimit /
                                          processing::ImageMemoryCache::memoryCost(*first));
    // Guards the test itself: with fewer than 20 of 40 fitting, the paging below is sure to push
    // early thumbnails out.
    ASSERT_LT(fitting, pages / 2);
    for (int page = 1; page < fitting; ++page) EXPECT_TRUE(thumbnail(page)) << page;
    // Indexes 0 to fitting - 1 fill the bound, so this is the first page left out.
    EXPECT_FALSE(thumbnail(fitting)) << "the background pass keeps only what fits";
    EXPECT_LE(held(), DetailsViewModel::thumbnailBytesLimit);

    // Paging through with the strip showing each page asks for its thumbnail.
    for (int page = 1; page < pages; ++page) {
        // The result of thumbnail() is ignored: the call is made to request a missing thumbnail,
        // which is there only after settle().
        onMain([&] {
            details->setPageIndex(page);
            details->thumbnail(page);
        });
        settle();
        ASSERT_TRUE(thumbnail(page)) << page;
        EXPECT_LE(held(), DetailsViewModel::thumbnailBytesLimit) << page;
    }
    EXPECT_EQ(arrived.back(), pages - 1);
    EXPECT_EQ(read<std::int64_t>([&] { return details->pageIndex(); }), pages - 1);

    // Page 1 went long ago; asked for again, with the memory cache emptied,
    // it comes back as a new picture of its own page.
    cache.thumbCache.removeAllObjects();
    // This call finds nothing and at the same time requests the page, so the next one after
    // settle() succeeds.
    EXPECT_FALSE(thumbnail(0));
    settle();
    const auto again = thumbnail(0);
    ASSERT_TRUE(again);
    // The test still holds the first picture, so its address cannot be reused, and a different
    // pointer means a newly made bitmap. The pixel comparison after it shows the same page.
    EXPECT_NE(again, first);
    EXPECT_EQ(again->rgba, first->rgba);
    EXPECT_NE(thumbnail(pages - 1)->rgba, first->rgba) << "each page has a thumbnail of its own";
    EXPECT_LE(held(), DetailsViewModel::thumbnailBytesLimit);

    // Another document leaves none of them held.
    select(addPdf("kurz.pdf", {"Kurz"}, {{0, "Kurz"}}), parameters("kurz"));
    // Exactly zero, so the new one-page document holds no thumbnail either.
    EXPECT_EQ(held(), 0u);
}

TEST_F(DetailsViewModelTest, TheSameSelectionIsSkippedAndAnEmptySelectionClearsThePane) {
    const auto pdf = addPdf("brief.pdf", {"Brief"}, {{0, "Brief"}});
    select(pdf, parameters("brief"));
    select(pdf, parameters("brief"));
    // The two are the announcement without a document and the one for page 0, both from the first
    // selection.
    EXPECT_EQ(announcements.size(), 2u) << "the same document again loads nothing";

    select(std::nullopt, parameters("brief"));
    auto now = shown();
    EXPECT_FALSE(now.url);
    EXPECT_FALSE(now.image);
    EXPECT_EQ(announcements.back(), (Announcement{std::nullopt, -1}));
    const auto count = announcements.size();
    select(std::nullopt, parameters("brief"));
    EXPECT_EQ(announcements.size(), count) << "clearing again is skipped";

    // Clearing the pane counts as a selection of its own, so the same document is no longer
    // skipped as a repeat.
    select(pdf, parameters("brief"));
    now = shown();
    EXPECT_EQ(now.url, pdf.urlString());
    EXPECT_EQ(now.image, cached(pdf, 0)) << "answered from the cache";
    EXPECT_FALSE(now.busy);
}

TEST_F(DetailsViewModelTest, TheZoomStaysInItsRangeAndIsStored) {
    const struct {
        double set;
        double ends;
    } cases[] = {{0.1, 0.2}, {7, 5.0}, {1.5, 1.5}, {0.2, 0.2}};
    // The range is 0.2 to 5.0: 0.1 is raised to 0.2 and 7 lowered to 5.0. What is stored is the
    // limited value, not the one passed in.
    for (const auto& c : cases) {
        onMain([&] { details->setZoomLevel(c.set); });
        EXPECT_EQ(read<double>([&] { return details->zoomLevel(); }), c.ends) << c.set;
        EXPECT_EQ(settings.doubleValue(SettingsKeys::zoomLevelBackingField, 0), c.ends) << c.set;
    }

    // Written past the model, so the constructor meets a value out of range; it has to limit it to
    // 5.0 and write the corrected value back.
    settings.set(SettingsKeys::zoomLevelBackingField, 9.0);
    std::unique_ptr<DetailsViewModel> other;
    onMain([&] { other = std::make_unique<DetailsViewModel>(registry(), settings, cache, renderer); });
    EXPECT_EQ(read<double>([&] { return other->zoomLevel(); }), 5.0);
    EXPECT_EQ(settings.doubleValue(SettingsKeys::zoomLevelBackingField, 0), 5.0);
    onMain([&] { other.reset(); });
}

TEST_F(DetailsViewModelTest, UntilAZoomIsChosenThePageFitsTheViewAndNothingIsStored) {
    EXPECT_FALSE(read<bool>([&] { return details->zoomChosen(); }));
    onMain([&] { details->showDefaultZoom(0.85); });
    EXPECT_EQ(read<double>([&] { return details->zoomLevel(); }), 0.85);
    // Asks whether a value exists at all, because its presence, not its size, marks a choice.
    EXPECT_FALSE(settings.value(SettingsKeys::zoomLevelBackingField)) << "a fitted zoom is no choice";

    onMain([&] { details->setZoomLevel(1.2); });
    EXPECT_TRUE(read<bool>([&] { return details->zoomChosen(); }));
    onMain([&] { details->showDefaultZoom(0.5); });
    EXPECT_EQ(read<double>([&] { return details->zoomLevel(); }), 1.2) << "the choice stays";

    // A choice stored earlier, even 1.0, is a choice.
    settings.set(SettingsKeys::zoomLevelBackingField, 1.0);
    std::unique_ptr<DetailsViewModel> other;
    onMain([&] { other = std::make_unique<DetailsViewModel>(registry(), settings, cache, renderer); });
    onMain([&] { other->showDefaultZoom(0.5); });
    // Had 1.0 been taken for an untouched default, the fitted 0.5 would show here.
    EXPECT_EQ(read<double>([&] { return other->zoomLevel(); }), 1.0);
    onMain([&] { other.reset(); });
}

TEST_F(DetailsViewModelTest, AShownDocumentThatGetsProcessedIsReloadedAndKeptCurrent) {
    const auto stored = addPdf("neu.pdf", {"Neu eins", "Neu zwei"}, {{0, "Neu eins"}, {1, "Neu zwei"}});
    ASSERT_EQ(stored.processingState(), PimItemProcessingStates::complete);
    // The same document with the same id, path and hash, differing only in its state, as a result
    // list read before processing would hold it.
    const PimItem waiting(stored.id(), stored.urlString(), stored.fileName(), stored.combinedHash(), 0,
                          stored.totalPageCount(), stored.fileModifiedDate(), stored.fileCreatedDate(),
                          stored.fileContentCreatedDate(), PimItemTypes::file, stored.searchResultType(),
                          PimItemProcessingStates::readyForProcessing, root, std::nullopt, std::nullopt);
    // A picture cached before processing finished must not outlive it.
    cache.detailCache.setObject(processing::ImageCache::key(stored.urlString(), 1),
                                std::make_shared<const processing::Bitmap>(processing::Bitmap::white(10, 10)), 400);

    select(waiting, parameters("neu"));
    EXPECT_TRUE(read<bool>([&] { return details->isWatchingState(); }));
    EXPECT_EQ(read<PimItemProcessingStates>([&] { return details->item()->processingState(); }),
              PimItemProcessingStates::readyForProcessing);

    int itemChanges = 0;
    // Connected after the selection, so only the replacement by the processed version is counted.
    QObject::connect(details.get(), &DetailsViewModel::itemChanged, [&] { ++itemChanges; });
    // The watcher's poll finds the stored, complete version. Its thread may
    // not sleep yet when the clock is first stepped: step until it has polled.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline uses real time and ends the loop if the watcher never stops, so a failure shows
    // up in the checks below instead of as a hang.
    while (read<bool>([&] { return details->isWatchingState(); }) && std::chrono::steady_clock::now() < deadline) {
        time.advance(DetailsViewModel::stateWatchIntervalSeconds);
        std::this_thread::yield();
    }
    settle();
    EXPECT_EQ(read<PimItemProcessingStates>([&] { return details->item()->processingState(); }),
              PimItemProcessingStates::complete);
    EXPECT_EQ(itemChanges, 1) << "the pane learns that the shown document is processed now";
    EXPECT_FALSE(read<bool>([&] { return details->isWatchingState(); }));
    EXPECT_EQ(announcements.back(), (Announcement{stored.urlString(), 0}));
    EXPECT_EQ(cached(stored, 1)->width, 720) << "the stale picture was dropped and page 1 drawn again";

    // A list copy that is not processed yet keeps the processed record shown.
    const auto count = announcements.size();
    select(waiting, parameters("neu"));
    EXPECT_EQ(read<PimItemProcessingStates>([&] { return details->item()->processingState(); }),
              PimItemProcessingStates::complete);
    EXPECT_EQ(announcements.size(), count);
}

// A folder publishes its changed documents as one set (at a start, every
// document it holds). The pane takes the shown document's newer version from
// it; a set without the shown document, or with a version that is no news,
// changes nothing.
TEST_F(DetailsViewModelTest, TheShownDocumentsVersionInAFoldersPublishedSetReplacesIt) {
    const auto stored = addPdf("neu.pdf", {"Neu eins"}, {{0, "Neu eins"}});
    // Each version keeps the id, name and hash of the stored document, even under another path. A
    // match by anything but the path would therefore pick a wrong record.
    const auto version = [&](const std::string& url, PimItemProcessingStates state) {
        return PimItem(stored.id(), url, stored.fileName(), stored.combinedHash(), 0, stored.totalPageCount(),
                       stored.fileModifiedDate(), stored.fileCreatedDate(), stored.fileContentCreatedDate(),
                       PimItemTypes::file, stored.searchResultType(), state, root, std::nullopt, std::nullopt);
    };
    // The manual clock is not stepped after this selection, so the watcher's poll stays out of it
    // and a new version can come only from a published set.
    select(version(stored.urlString(), PimItemProcessingStates::readyForProcessing), parameters("neu"));
    const auto engine = registry().manager(root);
    ASSERT_TRUE(engine);
    onMain([&] { details->observeFolderItems(engine); });
    int itemChanges = 0;
    QObject::connect(details.get(), &DetailsViewModel::itemChanged, [&] { ++itemChanges; });
    const auto publish = [&](storage::PimItemSet items) {
        engine->throttledModififiedFilesUpdater().refreshItemsSubject().send(std::move(items));
        settle();
    };
    const auto shownState = [&] {
        return read<PimItemProcessingStates>([&] { return details->item()->processingState(); });
    };

    storage::PimItemSet others;
    // All 500 are complete while the shown document is not, so taking any of them by mistake would
    // change the state checked below.
    for (int i = 0; i < 500; ++i)
        others.insert(
            version((root / ("andere-" + std::to_string(i) + ".pdf")).string(), PimItemProcessingStates::complete));
    publish(others);
    // The shown document is in this set, but in the state it already has, so no change may be
    // signalled.
    publish({version(stored.urlString(), PimItemProcessingStates::readyForProcessing)});
    EXPECT_EQ(shownState(), PimItemProcessingStates::readyForProcessing);
    EXPECT_EQ(itemChanges, 0);

    others.insert(stored);
    // The same 500 plus the processed version: it has to be found among many others and reported
    // once.
    publish(others);
    EXPECT_EQ(shownState(), PimItemProcessingStates::complete);
    EXPECT_EQ(itemChanges, 1);
}

} // namespace
