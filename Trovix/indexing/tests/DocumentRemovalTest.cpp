// Removal of documents on real shard files: a complete document is parked with
// its rows and restored under a new name without processing, an unfinished
// one or a folder goes with all its rows (OCR included), parked documents
// expire on the manual clock, a restore refuses when the folder is not
// re-folded or the stored text lacks its name tail, and a removal under way
// holds the folder's shutdown until its writes are done.
#include "Trovix/indexing/DocumentRemoval.hpp"

#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/WallTimes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace trovix::indexing {
namespace {

using States = PimItemProcessingStates;

using testsupport::at;

// Runs removal against a real folder manager, with documents that exist only as stored rows. The
// two callbacks just record: one counts sync requests, the other keeps the path pairs of moved
// scan items.
class DocumentRemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root);
        manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
        removal = DocumentRemoval::create(
            manager,
            {.scheduleSync = [this](const std::filesystem::path&) { ++syncs; },
             .updateScanItemUrl = [this](const std::filesystem::path& from,
                                         const std::filesystem::path& to) { movedScans.emplace_back(from, to); }});
        // Restoring needs folding version 2 for this folder. The settings key contains the
        // manager's root, so the manager has to exist first.
        setFoldingVersion(2);
    }
    // Waits for queued work before the registry is let go, so that no job still runs while the
    // fixture's members are destroyed.
    void TearDown() override {
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
        registry.reset();
    }

    void setFoldingVersion(std::int64_t version) {
        platform::SettingsStore::standard().set("searchIndexFoldingVersion_" + manager->rootFolderUrlString(), version);
    }

    /// A document (no file needed) with the given times and state.
    PimItem item(const std::string& name, WallTime times, States state = States::readyForProcessing,
                 std::int64_t pages = -1, std::optional<WallTime> indexed = std::nullopt) {
        // The hash covers path and times, so a renamed document with unchanged times gets a new
        // hash, and its rows have to move to it.
        const auto path = root / name;
        return PimItem(stableUuid(path.string()), path.string(), name, combinedHash(path, times), 0, pages, times,
                       times, times, PimItemTypes::file, SearchResultTypes::normal, state, root, std::nullopt, indexed);
    }

    /// Stores `document` as processed, with one OCR rectangle.
    PimItem index(const PimItem& document, const std::string& text) {
        // One box with corners at 0.1/0.2 and 0.3/0.4. The lower-case text and the original
        // spelling are separate fields; the restore test checks the latter.
        storage::OcrRectDisplayResult shown{.p1a = 0.1,
                                            .p1b = 0.2,
                                            .p2a = 0.3,
                                            .p2b = 0.2,
                                            .p3a = 0.3,
                                            .p3b = 0.4,
                                            .p4a = 0.1,
                                            .p4b = 0.4,
                                            .text = "leuchtturm",
                                            .pageIndex = 0,
                                            .rawText = "Leuchtturm"};
        manager->saveProcessingResult(document, text, {document, document.combinedHash(), {{shown}}});
        // Returns the item as stored, not the one passed in: saving turns readyForProcessing into
        // complete, and parking depends on that state.
        return *manager->storedItemForUrl(document.urlString());
    }

    // Asks the shard that the hash selects, not the item list, so rows whose item is already gone
    // are still seen.
    bool hasText(std::uint32_t hash) {
        return manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash).has_value();
    }
    bool hasRects(std::uint32_t hash) { return !manager->ocrRectsDatabaseBalancer().allOcrRects(hash).empty(); }
    bool isListed(const PimItem& document) { return manager->itemForUrl(document.urlString()).has_value(); }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    std::shared_ptr<CoreManagerData> registry = CoreManagerData::create();
    std::filesystem::path root = home.scratch() / "Belege";
    std::shared_ptr<BalancedDataManager> manager;
    std::shared_ptr<DocumentRemoval> removal;
    // Atomic because removals can also run on a thread of their own, as in the shutdown test.
    std::atomic<int> syncs = 0;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> movedScans;
};

TEST_F(DocumentRemovalTest, renamedCompleteDocumentTakesItsTextAndRectanglesAlong) {
    // The page count 3 and the indexed date are set only on the old document. The renamed one is
    // built without them, so finding them after the restore shows that they came from the parked
    // item.
    const PimItem old =
        index(item("Rechnung.pdf", at(1'700'000'000, 250), States::readyForProcessing, 3, at(1'690'000'000)),
              "Rechnung Leuchtturm 4711");
    ASSERT_EQ(old.processingState(), States::complete);

    removal->handleRemovedUrl(old.url());
    EXPECT_FALSE(isListed(old)) << "the item leaves maps and store at once";
    EXPECT_TRUE(hasText(old.combinedHash())) << "its rows stay for a restore";
    EXPECT_TRUE(hasRects(old.combinedHash()));
    EXPECT_EQ(removal->parkedCount(), 1u);
    EXPECT_TRUE(removal->isExpiryScheduled());
    // Only a lower bound, as storing the document may have requested syncs too.
    EXPECT_GE(syncs.load(), 1);

    // The path has changed, so the unchanged modification time, fraction included, is what links
    // the new file to the parked one.
    const PimItem renamed = item("Rechnung Mai.pdf", at(1'700'000'000, 250));
    const auto restored = removal->restoreRemovedDocument(renamed);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->pimItem.urlString(), renamed.urlString());
    EXPECT_EQ(restored->pimItem.combinedHash(), renamed.combinedHash());
    EXPECT_EQ(restored->pimItem.totalPageCount(), 3);
    EXPECT_EQ(restored->pimItem.indexedDate(), at(1'690'000'000));
    // Stored text ends with the file name. It is removed here because saving adds the new name;
    // otherwise the old name would stay searchable.
    EXPECT_EQ(restored->text, "Rechnung Leuchtturm 4711") << "the old name tail is cut off";
    ASSERT_TRUE(restored->ocrRects.ocrRectDisplayResults.has_value());
    ASSERT_EQ(restored->ocrRects.ocrRectDisplayResults->size(), 1u);
    EXPECT_EQ(restored->ocrRects.ocrRectDisplayResults->begin()->rawText, "Leuchtturm");
    EXPECT_EQ(restored->ocrRects.combinedHash, renamed.combinedHash());
    // The restore deletes the old rows itself, so from here on the returned value holds the only
    // copy of text and rectangles until the caller saves it.
    EXPECT_FALSE(hasText(old.combinedHash())) << "the old rows are purged";
    EXPECT_FALSE(hasRects(old.combinedHash()));
    EXPECT_EQ(removal->parkedCount(), 0u);
    ASSERT_EQ(movedScans.size(), 1u);
    EXPECT_EQ(movedScans[0].second, renamed.url());

    // Stored as the dispatcher stores it: under the new hash, with the new name.
    manager->saveProcessingResult(restored->pimItem, restored->text, restored->ocrRects);
    EXPECT_TRUE(hasText(renamed.combinedHash()));
    EXPECT_TRUE(hasRects(renamed.combinedHash()));
    EXPECT_EQ(manager->itemForUrl(renamed.urlString())->processingState(), States::complete);
}

TEST_F(DocumentRemovalTest, removalsThatKeepNothingDeleteAllRowsAtOnce) {
    struct Case {
        std::string name;
        WallTime times;
        bool complete;
    } cases[] = {
        {"whole seconds can't be told apart", at(1'700'000'100), true},
        {"an unfinished document has nothing to keep", at(1'700'000'200, 500), false},
    };
    // Both documents are indexed first, so there are rows to delete. The second is then set back
    // to error in the maps and in the store; same path and times mean the same hash, so its rows
    // still belong to it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PimItem document = index(item(c.name + ".pdf", c.times), "Text 123");
        if (!c.complete) {
            document = item(c.name + ".pdf", c.times, States::error);
            manager->updateItem(document, 1);
            manager->saveItem(document);
        }
        removal->handleRemovedUrl(document.url());
        EXPECT_FALSE(isListed(document));
        EXPECT_FALSE(hasText(document.combinedHash()));
        EXPECT_FALSE(hasRects(document.combinedHash())) << "OCR rows go with the document";
        EXPECT_EQ(removal->parkedCount(), 0u);
    }
}

TEST_F(DocumentRemovalTest, removedFolderTakesEveryDocumentBelowItButNoNeighbour) {
    const PimItem inside = index(item("Steuer/2023/a.pdf", at(1'700'000'000, 100)), "eins");
    const PimItem deeper = index(item("Steuer/2023/q/b.pdf", at(1'700'000'000, 200)), "zwei");
    // "Steuer/2023" is also a plain text prefix of this path, so the match has to end at a path
    // separator.
    const PimItem neighbour = index(item("Steuer/2023b.pdf", at(1'700'000'000, 300)), "drei");

    removal->handleRemovedUrl(root / "Steuer" / "2023");

    for (const PimItem& gone : {inside, deeper}) {
        EXPECT_FALSE(isListed(gone)) << gone.urlString();
        EXPECT_FALSE(hasText(gone.combinedHash())) << gone.urlString();
        EXPECT_FALSE(hasRects(gone.combinedHash())) << gone.urlString();
    }
    EXPECT_TRUE(isListed(neighbour));
    EXPECT_TRUE(hasText(neighbour.combinedHash()));
    // These documents are complete and have fractional times, so removed singly they would be
    // parked; as part of a folder they are not.
    EXPECT_EQ(removal->parkedCount(), 0u);

    const int before = syncs;
    removal->handleRemovedUrl(root / "Nirgends");
    removal->removeItems({}, false);
    EXPECT_EQ(syncs, before) << "nothing to remove: no sync either";
}

TEST_F(DocumentRemovalTest, parkedDocumentExpiresAfterItsLifetimeWithItsRows) {
    const PimItem old = index(item("Vertrag.pdf", at(1'700'000'000, 700)), "Vertrag");
    removal->handleRemovedUrl(old.url());
    ASSERT_EQ(removal->parkedCount(), 1u);

    // Advancing the manual time also runs due timers. After 600 s the expiry is still pending; 5 s
    // more reach its 605 s.
    time.advance(600);
    EXPECT_TRUE(hasText(old.combinedHash())) << "the expiry runs 605 s after it was scheduled";
    time.advance(5);
    EXPECT_EQ(removal->parkedCount(), 0u);
    EXPECT_FALSE(hasText(old.combinedHash()));
    EXPECT_FALSE(hasRects(old.combinedHash()));
    EXPECT_FALSE(removal->isExpiryScheduled());
}

TEST_F(DocumentRemovalTest, lateRestoreFindsNothingAndPurgesTheExpiredRows) {
    const PimItem old = index(item("Vertrag.pdf", at(1'700'000'000, 700)), "Vertrag");
    removal->handleRemovedUrl(old.url());
    time.clock.advance(platform::seconds(601)); // the clock only: the expiry timer has not run

    // The times match the parked document, so only its age of 601 s rules it out. The failed
    // lookup does the purging, without the timer.
    EXPECT_FALSE(removal->restoreRemovedDocument(item("Neu.pdf", at(1'700'000'000, 700))).has_value());
    EXPECT_FALSE(hasText(old.combinedHash()));
    EXPECT_EQ(removal->parkedCount(), 0u);
}

TEST_F(DocumentRemovalTest, restoreRefusesBeforeRefoldingAndWhenTheNameTailIsMissing) {
    const PimItem old = index(item("Brief.txt", at(1'700'000'000, 400)), "Brief");
    removal->handleRemovedUrl(old.url());
    const PimItem moved = item("Archiv/Brief.txt", at(1'700'000'000, 400));

    // This check comes before the cache is touched, so the parked document survives the refusal
    // and can be tried again.
    setFoldingVersion(1);
    EXPECT_FALSE(removal->restoreRemovedDocument(moved).has_value());
    EXPECT_EQ(removal->parkedCount(), 1u) << "nothing is taken from the cache";
    EXPECT_TRUE(hasText(old.combinedHash()));

    setFoldingVersion(2);
    // The stored row ends with another name than the parked document's.
    const PimItem other(old.id(), (root / "Fremd.txt").string(), "Fremd.txt", old.combinedHash(), 0, -1,
                        old.fileModifiedDate(), old.fileCreatedDate(), old.fileContentCreatedDate(), PimItemTypes::file,
                        SearchResultTypes::normal, States::complete, root, std::nullopt, std::nullopt);
    // Uses the parked document's hash, so it overwrites that full-text row: the tail is now
    // "Fremd.txt" where the restore expects "Brief.txt".
    manager->saveFtsContent(other, "Brief");
    EXPECT_FALSE(removal->restoreRemovedDocument(moved).has_value());
    // Unlike the refusal above, this one comes after the entry was taken from the cache, so the
    // document has to be processed anew.
    EXPECT_EQ(removal->parkedCount(), 0u);
    EXPECT_FALSE(hasText(old.combinedHash())) << "the old rows are gone all the same";
}

// Forces the order step by step: the removal blocks on the held shard, shutdown begins, and only
// then is the shard released. The shared counter records who finished first, so removal must get 1
// and shutdown 2.
TEST_F(DocumentRemovalTest, shutdownWaitsForARemovalUnderWay) {
    const PimItem document = index(item("Scan.pdf", at(1'700'000'000, 250)), "Scan Leuchtturm");
    const std::uint32_t hash = document.combinedHash();
    // Hold the document's OCR shard so the removal stops while deleting its rows.
    const auto shard = manager->ocrRectsDatabaseBalancer().semaphore(balancerIdForHash(hash));
    // Must be taken before the removal thread starts; otherwise the removal could finish before
    // shutdown begins and the test would prove nothing.
    shard->wait();
    std::atomic<int> finished = 0;
    int removalFinishedAs = 0;
    int shutdownFinishedAs = 0;
    std::thread remove([&] {
        removal->removeItems({document}, false);
        removalFinishedAs = ++finished;
    });
    while (shard->waiterCount() == 0) std::this_thread::yield();
    std::thread stop([&] {
        manager->shutdown();
        shutdownFinishedAs = ++finished;
    });
    while (!manager->isShutDown()) std::this_thread::yield();
    // Released only once shutdown is marked as begun. Without this signal the removal would never
    // end, and both joins would hang.
    shard->signal();
    remove.join();
    stop.join();
    // The two plain ints can be read here because the joins order the threads' writes before these
    // reads.
    EXPECT_EQ(removalFinishedAs, 1);
    EXPECT_EQ(shutdownFinishedAs, 2) << "shutdown returned while the removal still wrote";
    EXPECT_FALSE(hasText(hash));
}

} // namespace
} // namespace trovix::indexing
