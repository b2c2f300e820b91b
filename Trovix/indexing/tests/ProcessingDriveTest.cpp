// The processing drive of a folder on real shard files: which documents each
// selection takes by state, extension and file presence; what the resuming,
// retrying and single-document operations hand on and count in, with and
// without consent; a document extracted again losing and regaining its rows;
// and a shut-down folder starting nothing.
#include "Trovix/indexing/ProcessingDrive.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/FastDirectoryEnumerator.hpp"
#include "Trovix/processing/PimItemsProcessingCloud.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace trovix::indexing {
namespace {

using States = PimItemProcessingStates;
namespace fs = std::filesystem;

// Fixed time that goes into every seeded item's hash instead of the file's own time. Rewriting a
// file therefore leaves its identity as it was, and an item built twice from the same name has the
// same hash.
const WallTime modified{std::chrono::seconds(1'700'000'000)};

// Registers one folder per test and records what a drive hands on: whole runs in `batches`, single
// documents in `converted`. Tests seed documents, flip `consent` where they need to, call the
// drive and then read those two lists or the stored entries.
class ProcessingDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root);
        manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    }
    void TearDown() override {
        // Background work must end before the registry is released, while the temporary home with
        // its shard files still exists.
        settle();
        registry.reset();
    }

    /// A document in `state`; its file is written unless `withFile` is false.
    PimItem document(const std::string& name, States state, bool withFile = true) {
        const auto path = root / name;
        if (withFile) std::ofstream(path) << "bytes of " << name;
        // Each item carries the mailbox INBOX although it is a plain file. This lets the tests see
        // that the entries the drive writes itself come without a mailbox.
        return PimItem(stableUuid(path.string()), path.string(), name, combinedHash(path, modified), 0, -1, modified,
                       modified, modified, PimItemTypes::file, SearchResultTypes::normal, state, root,
                       std::string("INBOX"), std::nullopt);
    }

    /// Puts the items in the item store and in the in-memory catalogue.
    void seed(const std::vector<PimItem>& items) {
        // Both places are needed for a realistic folder: `stored()` asks the database side, while
        // resuming also works from a document that is in the in-memory catalogue alone.
        for (const auto& item : items) manager->saveItem(item);
        manager->pimItemsDict().mergePimItems({items.begin(), items.end()});
    }

    /// A drive whose runs record their batch instead of processing it.
    ProcessingDrive recordingDrive() { return ProcessingDrive(manager, *registry, recordingEnvironment()); }

    // The callbacks capture the fixture, so a drive built from them must not outlive the test.
    // `handleFileEvent` is not set here; tests of `reprocessItems` bring their own.
    ProcessingDrive::Environment recordingEnvironment() {
        ProcessingDrive::Environment env;
        // Consent is read when the drive asks, not when it is built, so a test can switch it
        // between two calls on the same drive.
        env.cloudConversionAllowed = [this] { return consent; };
        env.processBatch = [this](processing::PimItemsProcessing& run,
                                  const processing::PimItemsProcessing::Items& items,
                                  const processing::PimItemsProcessing::HashSets& toProcess) {
            // The lock covers concurrent recording only. The tests read `batches` right after the
            // drive's call without `settle()`, so they rely on the batch being handed on before
            // that call returns.
            std::lock_guard lock(mutex);
            Batch batch{run.useCloudService(), {}};
            for (const auto& [shard, entries] : items) {
                for (const auto& [hash, item] : entries) {
                    EXPECT_EQ(shard, balancerIdForHash(hash));
                    // `at` throws when a shard has items but no hash set, so a missing shard fails
                    // the test just as a missing hash does.
                    EXPECT_EQ(toProcess.at(shard).count(hash), 1u) << "every item is to be processed";
                    batch.names.insert(item->fileName());
                }
            }
            batches.push_back(batch);
        };
        env.convertInCloud = [this](const std::shared_ptr<processing::PimItemsProcessing>& run, const PimItem& item) {
            std::lock_guard lock(mutex);
            EXPECT_TRUE(run->useCloudService());
            converted.push_back(item);
        };
        return env;
    }

    /// True once documents of the folder were counted in with the progress
    /// actor (which then lists the folder; its counts are the folder's documents).
    bool countedIn() {
        // A folder stays listed after its work is done. A false answer is therefore only telling
        // before the first counting in, which is why the tests check the blocked calls first.
        for (const auto& entry : registry->progressAync().progressItems())
            if (entry.searchableFolder == root) return true;
        return false;
    }

    // Looks the item up by hash in the shard that the hash selects, past the in-memory catalogue.
    // The state of the item passed in plays no part, and the result is empty once the entry has
    // been removed.
    std::optional<PimItem> stored(const PimItem& item) {
        return manager->databaseBalancer().pimItemsHashesDict().pimItem(item.combinedHash(),
                                                                        balancerIdForHash(item.combinedHash()));
    }

    static std::set<std::string> names(const std::unordered_set<PimItem>& items) {
        std::set<std::string> result;
        for (const auto& item : items) result.insert(item.fileName());
        return result;
    }

    // The order matters: processing tasks put in by the folder's own tasks are covered by the
    // second wait. With the two swapped, such tasks could still be running on return.
    void settle() {
        if (registry) registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
    }

    struct Batch {
        bool useCloudService = false;
        std::set<std::string> names;
    };

    // Declaration order counts: `root` is built from `home`, and destruction runs in reverse, so
    // the temporary home goes last.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    std::shared_ptr<CoreManagerData> registry = CoreManagerData::create();
    fs::path root = home.scratch() / "Buero";
    std::shared_ptr<BalancedDataManager> manager;
    bool consent = true;
    std::mutex mutex;
    std::vector<Batch> batches;
    std::vector<PimItem> converted;
};

TEST_F(ProcessingDriveTest, selectionsTakeDocumentsByStateExtensionAndFile) {
    seed({
        document("Brief.docx", States::readyForProcessing),
        document("Scan.pdf", States::readyForProcessing),
        document("Tabelle.xlsx", States::uploaded),
        document("Umgewandelt.pdf", States::downloaded),
        document("Notiz.odt", States::cloudFailed),
        document("Kaputt.pdf", States::cloudFailed),
        document("Folien.pptx", States::cloudRejected),
        document("Fertig.docx", States::complete),
        document("Fehler.doc", States::error),
        document("Weg.xlsx", States::uploaded, /*withFile=*/false),
    });
    const auto drive = recordingDrive();

    // Resuming doesn't look at the file, so Weg.xlsx is taken. The extension decides for a ready
    // document (Scan.pdf stays out) but not for a downloaded one: Umgewandelt.pdf is taken
    // although it is a PDF.
    EXPECT_EQ(names(drive.resumableCloudItems()),
              (std::set<std::string>{"Brief.docx", "Tabelle.xlsx", "Umgewandelt.pdf", "Notiz.odt", "Weg.xlsx"}));
    EXPECT_EQ(names(drive.pendingCloudItems()), (std::set<std::string>{"Brief.docx", "Tabelle.xlsx", "Notiz.odt"}))
        << "stored cloud documents whose file is still there";
    // The three are Notiz.odt, Kaputt.pdf and Folien.pptx. Kaputt.pdf is missing from both retry
    // selections below because of its extension, so this count can be higher than the number of
    // documents a retry takes.
    EXPECT_EQ(drive.cloudFailedItemCount(), 3) << "failed and rejected, whatever the extension";

    EXPECT_EQ(names(drive.failedCloudItems(false)), (std::set<std::string>{"Notiz.odt"}));
    const PimItem rejected = document("Folien.pptx", States::cloudRejected);
    EXPECT_EQ(stored(rejected)->processingState(), States::cloudRejected) << "untouched without includeRejected";

    // This selection also writes: rejected documents are stored as cloudFailed before they are
    // returned. The call with false has to come first, since Folien.pptx is an ordinary failed
    // document from here on.
    const auto retried = drive.failedCloudItems(true);
    EXPECT_EQ(names(retried), (std::set<std::string>{"Notiz.odt", "Folien.pptx"}));
    for (const auto& item : retried) EXPECT_EQ(item.processingState(), States::cloudFailed) << item.fileName();
    const auto rewritten = stored(rejected);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->processingState(), States::cloudFailed) << "stored as failed before the retry";
    // The item was seeded with INBOX, so the missing mailbox shows that the entry was built anew
    // and not just given another state.
    EXPECT_FALSE(rewritten->mailbox().has_value());
    EXPECT_EQ(rewritten->type(), PimItemTypes::file);
}

TEST_F(ProcessingDriveTest, pendingItemsAreResumedOnlyWithTheRetryFlagAndConsent) {
    seed({document("Brief.docx", States::readyForProcessing), document("Scan.pdf", States::readyForProcessing)});
    const auto drive = recordingDrive();

    // Each call lacks exactly one condition: first the flag is off while consent is given, then
    // the flag is on without consent. Either one alone must keep the run from starting and the
    // folder from being counted in.
    drive.processPendingItems(false);
    consent = false;
    drive.processPendingItems(true);
    EXPECT_TRUE(batches.empty());
    EXPECT_FALSE(countedIn());

    consent = true;
    drive.processPendingItems(true);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].names, (std::set<std::string>{"Brief.docx"})) << "the PDF is no cloud document";
    EXPECT_TRUE(batches[0].useCloudService);
    EXPECT_TRUE(countedIn());
}

TEST_F(ProcessingDriveTest, theCloudConversionsResumeHookResumesEveryFolderOneAfterAnother) {
    seed({document("Brief.docx", States::readyForProcessing)});
    const auto other = home.scratch() / "Archiv";
    fs::create_directories(other);
    const auto second = registry->addBalancedDataManager(other, RootFolderTypes::searchableFolder, nullptr);
    std::ofstream(other / "Tabelle.xlsx") << "cells";
    const auto path = other / "Tabelle.xlsx";
    // Goes into the in-memory catalogue only, without `saveItem`. Resuming finds the document all
    // the same.
    second->pimItemsDict().mergePimItems(
        {PimItem(stableUuid(path.string()), path.string(), "Tabelle.xlsx", combinedHash(path, modified), 0, -1,
                 modified, modified, modified, PimItemTypes::file, SearchResultTypes::normal, States::uploaded, other,
                 std::nullopt, std::nullopt)});

    // The hook is static and captures this fixture, so it is cleared again below. Left in place, a
    // later trigger would call into a destroyed test.
    processing::PimItemsProcessingCloud::setResumePendingCloudDocumentsHook(
        [this] { resumePendingCloudDocuments(*registry, recordingEnvironment()); });
    const auto cloud = processing::PimItemsProcessingCloud::create(
        true, false, std::make_shared<processing::PdfProcessing>(manager->cancellationToken(), [](processing::PageReading) {}),
        registry->kelvaneClient(), manager->cancellationToken());
    cloud->triggerCloudReprocessing();
    processing::PimItemsProcessingCloud::setResumePendingCloudDocumentsHook(nullptr);

    // A multiset, so a document handed on by both folders' runs would appear twice and fail the
    // comparison, where a set would hide it.
    std::multiset<std::string> handedOn;
    for (const auto& batch : batches) handedOn.insert(batch.names.begin(), batch.names.end());
    EXPECT_EQ(batches.size(), 2u) << "one run per folder";
    EXPECT_EQ(handedOn, (std::multiset<std::string>{"Brief.docx", "Tabelle.xlsx"}));
}

TEST_F(ProcessingDriveTest, anEmptySelectionStillStartsAResumingRunButNoRetry) {
    seed({document("Scan.pdf", States::cloudFailed)});
    const auto drive = recordingDrive();

    // A PDF in cloudFailed is not resumable, so the selection is empty, yet the batch callback is
    // still called once. The retries below return before that point when they have nothing to
    // take.
    drive.processPendingItems(true);
    ASSERT_EQ(batches.size(), 1u) << "the resuming run starts with empty maps";
    EXPECT_TRUE(batches[0].names.empty());

    drive.retryPendingCloudItems();
    drive.retryFailedCloudItems(true);
    EXPECT_EQ(batches.size(), 1u) << "a cloudFailed PDF is counted but never retried";
    EXPECT_EQ(drive.cloudFailedItemCount(), 1);
}

TEST_F(ProcessingDriveTest, retriesHandOnTheirSelectionAsOneBatch) {
    seed({document("Tabelle.xlsx", States::uploaded), document("Notiz.odt", States::cloudFailed),
          document("Folien.pptx", States::cloudRejected)});
    const auto drive = recordingDrive();

    // Recording changes no state, so Notiz.odt is still failed for each call and appears in all
    // three batches. The call that includes rejected documents comes last because it stores
    // Folien.pptx as cloudFailed, which would let the other selections take it too.
    drive.retryPendingCloudItems();
    drive.retryFailedCloudItems(false);
    drive.retryFailedCloudItems(true);
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].names, (std::set<std::string>{"Tabelle.xlsx", "Notiz.odt"}));
    EXPECT_EQ(batches[1].names, (std::set<std::string>{"Notiz.odt"}));
    EXPECT_EQ(batches[2].names, (std::set<std::string>{"Notiz.odt", "Folien.pptx"}));
    EXPECT_TRUE(countedIn());

    consent = false;
    drive.retryPendingCloudItems();
    drive.retryFailedCloudItems(true);
    EXPECT_EQ(batches.size(), 3u);
}

TEST_F(ProcessingDriveTest, oneDocumentIsStoredAsCloudProcessingAndConvertedAtOnce) {
    const PimItem item = document("Angebot.docx", States::cloudFailed);
    seed({item});
    const auto drive = recordingDrive();

    consent = false;
    drive.processItem(item);
    EXPECT_TRUE(converted.empty());
    EXPECT_EQ(stored(item)->processingState(), States::cloudFailed);
    EXPECT_FALSE(countedIn());

    consent = true;
    drive.processItem(item);
    ASSERT_EQ(converted.size(), 1u);
    // The drive hands on a copy with the new state; `item` itself stays cloudFailed. The hash is
    // the same, so the stored entry is replaced and no second one appears.
    EXPECT_EQ(converted[0].processingState(), States::cloudProcessing);
    EXPECT_EQ(converted[0].type(), PimItemTypes::file);
    EXPECT_FALSE(converted[0].mailbox().has_value());
    EXPECT_EQ(converted[0].combinedHash(), item.combinedHash());
    EXPECT_EQ(stored(item)->processingState(), States::cloudProcessing);
    EXPECT_TRUE(countedIn());
    EXPECT_TRUE(batches.empty()) << "the dispatcher is not involved";
}

TEST_F(ProcessingDriveTest, aDocumentExtractedAgainLosesItsRowsUntilProcessingWritesThemAgain) {
    const auto pdf = root / "Rechnung.pdf";
    testsupport::writeTextPdf(pdf, {"Rechnung 4711 Leuchtturm"});
    const auto first = FastDirectoryEnumerator::handleUrlNow(pdf, root, std::nullopt);
    ASSERT_TRUE(first && first->pimItem);
    // The file isn't touched again, so its path and modification time give the same hash when it
    // is handled anew. That is why this one value serves for the lookups before, between and after
    // the runs.
    const std::uint32_t hash = first->combinedHash;
    const auto fts = [&] {
        return manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash);
    };

    // The drive is a temporary that is gone before `settle()` waits, so the started run must not
    // depend on it.
    ProcessingDrive(manager, *registry).runItemsProcessing({*first->pimItem});
    settle();
    ASSERT_TRUE(fts().has_value());
    ASSERT_FALSE(manager->ocrRectsDatabaseBalancer().allOcrRects(hash).empty());
    // A copy, because the stored entry is removed below and the item is still needed to ask for
    // its rows and to start the second pass.
    const PimItem complete = *stored(*first->pimItem);
    ASSERT_EQ(complete.processingState(), States::complete);

    // First with the file event held back: nothing of the document is left.
    std::vector<fs::path> events;
    ProcessingDrive::Environment held;
    held.handleFileEvent = [&](const fs::path& url) { events.push_back(url); };
    ProcessingDrive(manager, *registry, held).reprocessItems(complete);
    EXPECT_EQ(events, std::vector<fs::path>{pdf});
    EXPECT_FALSE(fts().has_value());
    EXPECT_TRUE(manager->ocrRectsDatabaseBalancer().allOcrRects(hash).empty());
    EXPECT_FALSE(stored(complete).has_value());

    // Then the file is handled as new and processed again.
    ProcessingDrive(manager, *registry).reprocessItems(complete);
    settle();
    const auto again = fts();
    ASSERT_TRUE(again.has_value());
    // The PDF says "Leuchtturm" with a capital; the stored text is searched for the lower-case
    // form.
    EXPECT_NE(again->find("leuchtturm"), std::string::npos);
    EXPECT_FALSE(manager->ocrRectsDatabaseBalancer().allOcrRects(hash).empty());
    ASSERT_TRUE(stored(complete).has_value());
    EXPECT_EQ(stored(complete)->processingState(), States::complete);
}

TEST_F(ProcessingDriveTest, aDocumentWhoseStoredEntryCannotBeRemovedKeepsItsText) {
    const PimItem item = document("Bericht.docx", States::complete);
    seed({item});
    manager->saveFtsContent(item, "bericht quartal ");
    const std::uint32_t hash = item.combinedHash();
    const auto fts = [&] {
        return manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash);
    };
    ASSERT_TRUE(fts().has_value());

    // Another writer holds the item shard: the tombstone can't be written.
    SQLite::Database blocker(
        (rootFolderDataDirectoryUrl(root) / "balanced_db_v9" / (std::to_string(balancerIdForHash(hash)) + ".sqlite"))
            .string(),
        SQLite::OPEN_READWRITE);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without any change being made. Other
    // connections can still read the shard but not write to it, and the ROLLBACK after the call
    // frees it again.
    blocker.exec("BEGIN IMMEDIATE");
    std::vector<fs::path> events;
    ProcessingDrive::Environment held;
    held.handleFileEvent = [&](const fs::path& url) { events.push_back(url); };
    ProcessingDrive(manager, *registry, held).reprocessItems(item);
    blocker.exec("ROLLBACK");

    // The failed removal of the entry ends the whole operation: the text is not deleted and the
    // file is not handled as new. Otherwise a document marked complete would be left without its
    // text.
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(fts().has_value()) << "the text stays while the entry says the document is extracted";
    EXPECT_FALSE(countedIn());
}

TEST_F(ProcessingDriveTest, aShutDownFolderStartsNoRunAndCountsNothing) {
    const PimItem docx = document("Brief.docx", States::readyForProcessing);
    seed({docx, document("Notiz.odt", States::cloudFailed)});
    const auto drive = recordingDrive();
    // Shut down only after seeding and building the drive. Consent is given and each selection
    // would find a document, so the shutdown is the one thing that stops the calls below.
    manager->shutdown();

    drive.processPendingItems(true);
    drive.retryPendingCloudItems();
    drive.retryFailedCloudItems(true);
    drive.processItem(docx);
    std::vector<fs::path> events;
    ProcessingDrive::Environment held;
    held.handleFileEvent = [&](const fs::path& url) { events.push_back(url); };
    ProcessingDrive(manager, *registry, held).reprocessItems(docx);

    EXPECT_TRUE(batches.empty());
    EXPECT_TRUE(converted.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(countedIn());
    // `reprocessItems` would normally remove this entry first, so finding it shows that the call
    // gave up before changing anything.
    EXPECT_TRUE(stored(docx).has_value()) << "the stored entry stays";
}

} // namespace
} // namespace trovix::indexing
