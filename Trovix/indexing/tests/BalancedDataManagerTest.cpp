// The folder data manager on real shard files: a processed PDF's rows and
// item written together and read back by a fresh manager, the stale-result
// rule (nothing written, not even rows), documents without readable text kept
// in their own final state, no failed result for a document removed meanwhile, superseded entries withdrawn with
// their rows, registration bookkeeping, the readiness gate and the progress
// of processed documents settling on the manual clock.
#include "Trovix/indexing/BalancedDataManager.hpp"
#include "Trovix/aifolders/AiFolderSetupManager.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DocumentRemoval.hpp"
#include "Trovix/indexing/IndexRepairPasses.hpp"
#include "Trovix/indexing/ThrottledProgressUpdater.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/HashStorageManager.hpp"

#include "Platform/Executor.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/KilledWrite.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/WallTimes.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/FileHelpers.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace trovix::indexing {
namespace {

using States = PimItemProcessingStates;

using testsupport::at;

// Gives each test its own home directory, manual clock, registry and one searchable folder. The
// helpers make items as a scan would, run them through processing and read the results back from
// the shard files. They go through `manager`, so a test that starts the folder again has to point
// `manager` at the new one first.
class BalancedDataManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root);
        manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    }
    // Waits for queued work before the registry goes, so no job is still running for a folder
    // whose registry is being taken down.
    void TearDown() override {
        settle();
        registry.reset();
    }

    /// An item for the file at `path` as it is on disk now (or at `modified`).
    PimItem itemFor(const std::filesystem::path& path, States state = States::readyForProcessing,
                    std::optional<WallTime> modified = std::nullopt) {
        // Without `modified` the file has to exist, because the date read from disk is
        // dereferenced unchecked. With a date given, the disk isn't asked, which lets a test make
        // an item for a version the file no longer has.
        const WallTime mtime = modified ? *modified : *ula::fileModificationDate(path);
        // The id comes from the path alone and the combined hash from path and date. Two versions
        // of one file therefore share their id but differ in hash, and with it usually in shard.
        // The content hash 0 and page count -1 are the values before processing.
        return PimItem(stableUuid(path.string()), path.string(), path.filename().string(), combinedHash(path, mtime), 0,
                       -1, mtime, mtime, mtime, PimItemTypes::file, SearchResultTypes::normal, state, root,
                       std::nullopt, std::nullopt);
    }

    // The stream is a temporary that closes at the end of its statement, so the date is set after
    // the last write. A write following it would replace the date with the current time, and the
    // item's hash would no longer be predictable.
    std::filesystem::path writeText(const std::string& name, WallTime modified) {
        const auto path = root / name;
        std::ofstream(path) << "text";
        ula::setFileModificationDate(path, modified);
        return path;
    }

    // Groups the items by shard and then by hash, with the same hashes once more as sets, as
    // processing takes them. Two items of one hash would collapse into one, the later replacing
    // the earlier. Returns only after the queues were waited for, so callers can check results
    // directly.
    void process(const std::vector<PimItem>& items) {
        processing::PimItemsProcessing::Items batch;
        processing::PimItemsProcessing::HashSets hashes;
        for (const auto& item : items) {
            batch[balancerIdForHash(item.combinedHash())][item.combinedHash()] = item;
            hashes[balancerIdForHash(item.combinedHash())].insert(item.combinedHash());
        }
        manager->makeItemsProcessing(false, nullptr)->process(batch, hashes, {});
        settle();
    }

    // Waits for the registry's tasks, then its upkeep, then the shared processing tasks, once
    // each. Work that lands in a queue already passed isn't waited for, so tests whose saves queue
    // more work call this in a loop. The checks for null let it run without a registry too.
    void settle() {
        if (registry) registry->taskManager()->waitUntilIdle();
        if (registry) registry->waitForUpkeep();
        processing::ProcessingTasks::shared().waitUntilIdle();
    }

    /// The -wal and -shm files beside the folder's shards: an open connection
    /// keeps both beside its shard, and once none is open to it neither is left.
    std::vector<std::string> companions() {
        // Walks the whole data directory, so it covers the item, full-text, number and OCR shards
        // alike. The directory has to exist, or the iterator throws. Names are returned instead of
        // a count so that a failed comparison prints which shard was left open.
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(rootFolderDataDirectoryUrl(root)))
            if (entry.path().string().ends_with("-wal") || entry.path().string().ends_with("-shm"))
                found.push_back(entry.path().filename().string());
        return found;
    }

    // Reads through the manager's own store, which opens the shard again if it was closed. Tests
    // about closed stores therefore call companions() before this. Empty when the shard has no row
    // for the hash.
    std::optional<std::string> ftsContent(std::uint32_t hash) {
        return manager->ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash);
    }

    // Reads the number shard through a separate read-only connection, past the manager, so it sees
    // what was committed to the file. Opening read-only never creates the shard: a missing file
    // throws instead of looking like an empty one.
    std::optional<std::string> numbersContent(std::uint32_t hash) {
        const auto file = rootFolderDataDirectoryUrl(root) / "balanced_db_numbers_v9" /
                          (std::to_string(balancerIdForHash(hash)) + ".sqlite");
        SQLite::Database database(file.string(), SQLite::OPEN_READONLY);
        SQLite::Statement query(database, "SELECT content FROM numbersVirtualTable WHERE combinedHash = ?");
        // SQLite integers are signed with 64 bits, so a hash such as 3'000'000'000 keeps its value
        // here, where a signed 32-bit integer would turn it negative and find no row.
        query.bind(1, static_cast<std::int64_t>(hash));
        if (!query.executeStep()) return std::nullopt;
        return query.getColumn(0).getString();
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The temporary home and the manual clock are in place before the registry is created
    // and outlive it, and `root` needs `home` to exist.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    std::shared_ptr<CoreManagerData> registry = CoreManagerData::create();
    std::filesystem::path root = home.scratch() / "Belege";
    std::shared_ptr<BalancedDataManager> manager;
};

TEST_F(BalancedDataManagerTest, everyFolderHoldsItsAiSetupLoadedFromItsDataDirectory) {
    // No ai_config.json: an empty setup, and no file written.
    ASSERT_NE(manager->pimItemsProcessingAiFolders(), nullptr);
    const auto& empty = manager->pimItemsProcessingAiFolders()->aiFolderSetup;
    EXPECT_TRUE(empty.item.urlString.empty());
    EXPECT_TRUE(empty.subItems.empty());
    EXPECT_TRUE(empty.companyName.empty());
    EXPECT_FALSE(std::filesystem::exists(rootFolderDataDirectoryUrl(root) / "ai_config.json"));
    // The AI processing holds the manager's own cancellation token, so one cancel reaches both.
    EXPECT_EQ(manager->pimItemsProcessingAiFolders()->cancellationToken, manager->cancellationToken());

    const auto aiFolder = home.scratch() / "KI";
    std::filesystem::create_directories(aiFolder);
    aifolders::AiFolderSetup setup;
    setup.item.urlString = aiFolder.string();
    setup.companyName = "ACME";
    setup.subItems.push_back({ula::Uuid::random(), (aiFolder / "2024").string(), std::nullopt});
    // Saved to the data directory before the folder is added, and by a separate setup manager. The
    // values checked below can only have come from the file.
    aifolders::AiFolderSetupManager(rootFolderDataDirectoryUrl(aiFolder)).save(setup);
    const auto aiManager = registry->addBalancedDataManager(aiFolder, RootFolderTypes::aiFolder, nullptr);
    ASSERT_NE(aiManager->pimItemsProcessingAiFolders(), nullptr);
    const auto& loaded = aiManager->pimItemsProcessingAiFolders()->aiFolderSetup;
    EXPECT_EQ(loaded.item, setup.item);
    EXPECT_EQ(loaded.subItems, setup.subItems);
    EXPECT_EQ(loaded.companyName, "ACME");
}

TEST_F(BalancedDataManagerTest, processedPdfHasItsRowsAndCompleteItemWrittenTogetherAndReadBack) {
    // The name ends up in the full text as well, so the content check below covers both the page's
    // words and the path and name appended to them.
    const auto pdf = root / "Rechnung 2024.pdf";
    testsupport::writeTextPdf(pdf, {"Rechnung 4711.0815 Leuchtturm"});
    const PimItem item = itemFor(pdf);
    const std::uint32_t hash = item.combinedHash();

    process({item});

    const auto content = ftsContent(hash);
    ASSERT_TRUE(content.has_value());
    EXPECT_NE(content->find("leuchtturm"), std::string::npos) << *content;
    // The row ends with the normalized path, a space and the normalized file name. That makes a
    // document findable by its name and its folders even when its pages don't contain them.
    EXPECT_TRUE(content->ends_with(" " + storage::FtsTools::normalize(pdf.string(), true) + " " +
                                   storage::FtsTools::normalize("Rechnung 2024.pdf", true)))
        << "content tail: " << *content;
    const auto digits = numbersContent(hash);
    ASSERT_TRUE(digits.has_value());
    // The number index drops the separators between digit groups: 4711.0815 on the page is stored
    // as 47110815, so the number is found however it is punctuated.
    EXPECT_NE(digits->find("47110815"), std::string::npos) << "digit groups run together: " << *digits;
    EXPECT_FALSE(manager->ocrRectsDatabaseBalancer().allOcrRects(hash).empty());

    const auto stored = manager->databaseBalancer().pimItemsHashesDict().pimItem(hash, balancerIdForHash(hash));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->processingState(), States::complete);
    // The item went in with a page count of -1 and no indexed date. Both were filled in by
    // processing, which shows that the saved item is the finished one and not the one handed in.
    EXPECT_EQ(stored->totalPageCount(), 1);
    EXPECT_TRUE(stored->indexedDate().has_value());
    EXPECT_EQ(manager->allItems().count(hash), 1u);

    // A manager built anew for the folder finds the document on disk: item
    // row, hash bucket (a final state) and stored text.
    const auto reloaded = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    // Adding a folder that the registry already has shuts its former manager down, so two managers
    // never work on the same shards. Many tests below use this to play the next start of the
    // program.
    EXPECT_TRUE(manager->isShutDown());
    const auto again = reloaded->databaseBalancer().pimItemsHashesDict().pimItem(hash, balancerIdForHash(hash));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->processingState(), States::complete);
    // The bucket on disk and the stored hashes have to agree: both tell a later scan that this
    // version is done.
    EXPECT_EQ(reloaded->hashStorage()[balancerIdForHash(hash)].count(hash), 1u);
    EXPECT_EQ(reloaded->storedCombinedHashes(balancerIdForHash(hash), {hash}).count(hash), 1u);
    // The helpers read through `manager`, so from here on ftsContent() asks the reloaded manager
    // and the comparison is with what came from disk.
    manager = reloaded;
    EXPECT_EQ(ftsContent(hash), content);
}

TEST_F(BalancedDataManagerTest, textLayerWordsMissedByOcrAreInTheOneFullTextWrite) {
    const auto pdf = root / "Vertrag.pdf";
    // The PDF has words that can be seen on the page and one that is only in its text layer.
    // Recognition of the page image can't find the second, so its presence in the row proves that
    // the text layer was read too.
    testsupport::writePdfWithInvisibleWord(pdf, "Mietvertrag Leuchtturm Hamburg", "Zauberwort");
    const PimItem item = itemFor(pdf);

    process({item});

    const auto content = ftsContent(item.combinedHash());
    ASSERT_TRUE(content.has_value());
    EXPECT_NE(content->find("leuchtturm"), std::string::npos) << *content;
    const auto hidden = content->find("auberwort");
    ASSERT_NE(hidden, std::string::npos) << "the text layer's word is merged in: " << *content;
    // rfind() searches backwards from the word's position, so the marker has to stand before the
    // word. A marker somewhere behind it wouldn't satisfy the check.
    EXPECT_NE(content->rfind("\x1E", hidden), std::string::npos) << "added words carry the marker";
    EXPECT_EQ(manager->storedItemForUrl(pdf.string())->processingState(), States::complete);
}

TEST_F(BalancedDataManagerTest, documentsWithoutReadableTextKeepTheirStateAndGetNoRows) {
    // The readable PDF is only the source for the encrypted one and is removed before any item is
    // made, so it can't show up in the results.
    const auto open = root / "offen.pdf";
    testsupport::writeTextPdf(open, {"Kontoauszug Geheimzahl"});
    testsupport::writeEncryptedPdf(open, root / "gesperrt.pdf", "geheim");
    std::filesystem::remove(open);
    {
        // The inner scope closes the stream before itemFor() reads the modification date. A flush
        // after that would change the date, and the item would stand for an older version of the
        // file. The loop stops once at least 600'000 bytes are written.
        std::ofstream large(root / "riesig.txt");
        for (int line = 0; large.tellp() < 600'000; ++line) large << "Zeile " << line << " Gartenzaun Leuchtturm\n";
    }
    std::ofstream(root / "kaputt.pdf") << "%PDF-1.4 this is not really a PDF";
    // The items are made in the order of this table and matched to it by index further down, so
    // both loops depend on that order.
    const struct {
        const char* name;
        States state;
    } cases[] = {
        {"gesperrt.pdf", States::pdfLocked},
        {"riesig.txt", States::notSupported},
        {"kaputt.pdf", States::error},
    };
    std::vector<PimItem> items;
    for (const auto& c : cases) items.push_back(itemFor(root / c.name));
    process(items);

    // Read back by a manager built anew from the files on disk.
    manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::uint32_t hash = items[i].combinedHash();
        const auto stored = manager->databaseBalancer().pimItemsHashesDict().pimItem(hash, balancerIdForHash(hash));
        ASSERT_TRUE(stored.has_value()) << cases[i].name;
        EXPECT_EQ(stored->processingState(), cases[i].state) << cases[i].name;
        // A row would hold the path and name even if the text were empty. Having no row at all is
        // what keeps such a document out of text searches.
        EXPECT_FALSE(ftsContent(hash).has_value()) << cases[i].name << ": not even its name is searchable as text";
    }
}

TEST_F(BalancedDataManagerTest, failedJobOfADocumentRemovedMeanwhileLeavesNoEntry) {
    const struct {
        const char* name;
        bool fileStays; // the removal report came while the (damaged) file is still there
    } cases[] = {
        {"weg.txt", false},
        {"kaputt.pdf", true},
    };
    // Each round registers the document, reports it as removed and only then runs its job, as when
    // the removal overtakes a job already queued. The first job fails because its file is gone,
    // the second because the file that is still there is no PDF.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = root / c.name;
        std::ofstream(file) << "%PDF-1.4 this is not really a PDF";
        // Made while the file still exists, because itemFor() reads its date from disk. The job
        // later gets this same item, as one queued before the removal would.
        const PimItem registered = itemFor(file);
        manager->updateItem(registered, 0);
        if (!c.fileStays) std::filesystem::remove(file);
        manager->documentRemoval().handleRemovedUrl(file);

        // The failed job would normally record an error state for its document. Here that would
        // bring back an entry the removal has just taken out, so both the item maps and the store
        // are checked for it.
        manager->makeItemsProcessing(false, nullptr)->processItem(registered);
        settle();

        EXPECT_FALSE(manager->itemForUrl(file.string()).has_value()) << "no entry in error comes back";
        EXPECT_FALSE(manager->databaseBalancer().pimItemsHashesDict().pimItem(
            registered.combinedHash(), balancerIdForHash(registered.combinedHash())));
    }
}

TEST_F(BalancedDataManagerTest, staleResultIsDroppedBeforeAnyRowIsWritten) {
    const auto file = writeText("brief.txt", at(1'700'000'100));
    // Saved as the folder's current version. It is the entry the older result is measured against;
    // without it there would be nothing to make that result stale.
    const PimItem current = itemFor(file, States::complete);
    manager->saveItem(current);

    // Processed from the version of a minute earlier, finished after the
    // current version was registered.
    const PimItem stale = itemFor(file, States::readyForProcessing, at(1'700'000'040));
    // The result carries text and numbers, so a check made only at the item write would leave rows
    // behind that belong to no item. The missing full-text row shows that the result is dropped
    // before the row stores are reached.
    manager->saveProcessingResult(stale, "alter text 123", {stale, stale.combinedHash(), std::nullopt});

    EXPECT_FALSE(ftsContent(stale.combinedHash()).has_value());
    EXPECT_FALSE(manager->databaseBalancer().pimItemsHashesDict().pimItem(stale.combinedHash(),
                                                                          balancerIdForHash(stale.combinedHash())));
    EXPECT_EQ(manager->storedItemForUrl(file.string())->combinedHash(), current.combinedHash());
    // Saving the bare item follows the same rule as saving a result: the older version, 60 seconds
    // behind, doesn't replace the current one.
    manager->saveItem(stale);
    EXPECT_EQ(manager->storedItemForUrl(file.string())->combinedHash(), current.combinedHash());
}

TEST_F(BalancedDataManagerTest, resultsSavedTogetherEachKeepTheirOwnOutcome) {
    const PimItem one = itemFor(writeText("eins.txt", at(1'700'000'100)));
    const PimItem two = itemFor(writeText("zwei.txt", at(1'700'000'100)));
    const PimItem locked = itemFor(writeText("gesperrt.txt", at(1'700'000'100)), States::pdfLocked);
    const PimItem current = itemFor(writeText("brief.txt", at(1'700'000'200)), States::complete);
    manager->saveItem(current);
    // Made with an explicit date 160 seconds before the saved version of brief.txt, so it is stale
    // although the file itself hasn't changed.
    const PimItem stale = itemFor(root / "brief.txt", States::readyForProcessing, at(1'700'000'040));
    const auto result = [](const PimItem& item, std::string text) {
        return processing::ProcessingResult{item, std::move(text), {item, item.combinedHash(), std::nullopt},
                                            std::nullopt};
    };

    // The stale and the locked result stand between the two good ones. If either ended the batch
    // or spoiled its shared writes, "zwei.txt" would have no row.
    manager->saveProcessingResults(
        {result(one, "erster leuchtturm"), result(stale, "alter text"), result(locked, ""), result(two, "zweiter")});

    for (const PimItem& done : {one, two}) {
        const auto stored = manager->databaseBalancer().pimItemsHashesDict().pimItem(
            done.combinedHash(), balancerIdForHash(done.combinedHash()));
        ASSERT_TRUE(stored.has_value()) << done.fileName();
        // Both went in as readyForProcessing. The state complete is set by the save, once their
        // rows are written.
        EXPECT_EQ(stored->processingState(), States::complete);
        EXPECT_TRUE(ftsContent(done.combinedHash()).has_value());
    }
    EXPECT_NE(ftsContent(one.combinedHash())->find("leuchtturm"), std::string::npos);
    EXPECT_FALSE(ftsContent(stale.combinedHash()).has_value()) << "a stale result gets no rows";
    EXPECT_EQ(manager->storedItemForUrl((root / "brief.txt").string())->combinedHash(), current.combinedHash());
    EXPECT_FALSE(ftsContent(locked.combinedHash()).has_value()) << "a final state without text gets no rows";
    // The locked document keeps the state it came with. Only results that were ready become
    // complete; a final state isn't overwritten for want of text.
    EXPECT_EQ(manager->storedItemForUrl((root / "gesperrt.txt").string())->processingState(), States::pdfLocked);
}

// Two versions of one file that finish together, the newer first: the older
// one is stale against it in the item maps as in the store.
TEST_F(BalancedDataManagerTest, anOlderVersionFinishedInTheSameBatchStaysBehindTheNewer) {
    const auto file = writeText("angebot.txt", at(1'700'000'200));
    const PimItem newer = itemFor(file);
    const PimItem older = itemFor(file, States::readyForProcessing, at(1'700'000'100));
    // Guards the test's premise: the same path with dates 100 seconds apart has to give two
    // hashes, or the checks below couldn't tell the versions apart.
    ASSERT_NE(newer.combinedHash(), older.combinedHash());
    const auto result = [](const PimItem& item, std::string text) {
        return processing::ProcessingResult{item, std::move(text), {item, item.combinedHash(), std::nullopt},
                                            std::nullopt};
    };

    // With the newer result first, the older one has to be compared with an entry made earlier in
    // this very batch, and not just with what was stored before it.
    manager->saveProcessingResults({result(newer, "angebot neu"), result(older, "angebot alt")});

    EXPECT_EQ(manager->itemForUrl(file.string())->combinedHash(), newer.combinedHash());
    EXPECT_EQ(manager->storedItemForUrl(file.string())->combinedHash(), newer.combinedHash());
    // An older version left in the item maps would list the file twice, once for each hash.
    EXPECT_EQ(manager->allItems().count(older.combinedHash()), 0u);
    EXPECT_TRUE(ftsContent(newer.combinedHash()).has_value());
}

TEST_F(BalancedDataManagerTest, newerVersionWithdrawsTheSupersededEntryAndItsRows) {
    const auto file = writeText("vertrag.txt", at(1'700'000'100));
    const PimItem first = itemFor(file);
    manager->saveProcessingResult(first, "vertrag erste fassung", {first, first.combinedHash(), std::nullopt});
    ASSERT_TRUE(ftsContent(first.combinedHash()).has_value());

    // Only the date moves on; the content stays "text". That is enough for a new version, because
    // the combined hash is made from path and date.
    ula::setFileModificationDate(file, at(1'700'000'200));
    const PimItem second = itemFor(file);
    manager->saveProcessingResult(second, "vertrag zweite fassung", {second, second.combinedHash(), std::nullopt});

    EXPECT_FALSE(ftsContent(first.combinedHash()).has_value()) << "the superseded document's rows are gone";
    EXPECT_TRUE(ftsContent(second.combinedHash()).has_value());
    EXPECT_EQ(manager->itemForUrl(file.string())->combinedHash(), second.combinedHash());
    // Item entry, full-text row and stored hash of the first version have to go together. A hash
    // left behind would make a scan take the old version for one that is still indexed.
    EXPECT_EQ(manager->storedCombinedHashes(balancerIdForHash(first.combinedHash()), {first.combinedHash()})
                  .count(first.combinedHash()), 0u);
    EXPECT_EQ(manager->allItems().count(first.combinedHash()), 0u);

    // The file changed again since both were made: the result goes ahead.
    ula::setFileModificationDate(file, at(1'700'000'300));
    // The item's date, ...250, lies between the registered version (...200) and the file on disk
    // (...300). It isn't outdated, because it is compared with the registered version and not with
    // the disk. The still newer file is left to its own processing.
    const PimItem third = itemFor(file, States::readyForProcessing, at(1'700'000'250));
    EXPECT_FALSE(manager->isOutdated(third));
}

/// A text long enough to be indexed as it is, without page images.
std::filesystem::path writeLongText(const std::filesystem::path& path) {
    // Grows by 26 characters a round and stops at the first length of 5000 or more: 193 rounds,
    // 5018 characters.
    std::string text;
    while (text.size() < 5000) text += "Leuchtturm 4711 am Hafen. ";
    std::ofstream(path) << text;
    return path;
}

// A row that can't be written keeps the document from being complete: it gets
// no stored entry, so the next start finds it new and processes it again.
class FailedRowWriteTest : public BalancedDataManagerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedRowWriteTest, documentStaysOpenAndTheNextStartProcessesItAgain) {
    const auto file = writeLongText(root / "Notiz.txt");
    const PimItem item = itemFor(file);
    const std::uint32_t hash = item.combinedHash();
    const std::uint32_t shard = balancerIdForHash(hash);
    // The test's parameter is the directory of one kind of shard. Only the one shard this document
    // falls into is blocked, so the other two kinds can still write their rows.
    const auto blocked = rootFolderDataDirectoryUrl(root) / GetParam() / (std::to_string(shard) + ".sqlite");
    std::filesystem::create_directories(blocked); // a folder where the shard file belongs: it can't be opened

    // A recognized word with its box gives the OCR store a row to write. With no box, the round
    // that blocks the OCR shard would have nothing to fail on.
    const storage::OcrRectDisplayResult box{0.1, 0.1, 0.5, 0.1, 0.5, 0.2, 0.1, 0.2, "leuchtturm", 0, std::nullopt};
    ::testing::internal::CaptureStdout();
    manager->saveProcessingResult(item, "leuchtturm 4711", {item, hash, std::unordered_set{box}});
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(manager->databaseBalancer().pimItemsHashesDict().pimItem(hash, shard)) << "no stored entry";
    // The entry in memory is still there, which the unchecked access relies on, but it mustn't
    // claim to be complete while one of its rows is missing.
    EXPECT_NE(manager->itemForUrl(file.string())->processingState(), States::complete);

    // The obstacle has to go before the folder is started again, so that the new manager can
    // create the shard. remove() deletes an empty directory only, which this one still is.
    std::filesystem::remove(blocked);
    manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    // This hash decides whether a scan takes the document as known. If it were stored in spite of
    // the failed row, the document would be skipped for good.
    EXPECT_EQ(manager->storedCombinedHashes(shard, {hash}).count(hash), 0u) << "new to the next scan";
    process({item});
    EXPECT_EQ(manager->storedItemForUrl(file.string())->processingState(), States::complete);
    const auto content = ftsContent(hash);
    ASSERT_TRUE(content.has_value());
    EXPECT_NE(content->find("leuchtturm"), std::string::npos);
}

// Runs the test once for each store that holds rows of a document, since a failure in any one of
// them has to keep the document open.
INSTANTIATE_TEST_SUITE_P(BlockedShard, FailedRowWriteTest,
                         ::testing::Values("balanced_db_fts_v9", "balanced_db_numbers_v9", "balanced_db_ocr_v9"));

TEST_F(BalancedDataManagerTest, documentsOfARecreatedShardAreProcessedAgain) {
    const auto file = writeLongText(root / "Logbuch.txt");
    const PimItem item = itemFor(file);
    const std::uint32_t hash = item.combinedHash();
    process({item});
    ASSERT_TRUE(ftsContent(hash).has_value());

    // The next start finds the document's full-text shard damaged.
    manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    const auto shardFile =
        rootFolderDataDirectoryUrl(root) / "balanced_db_fts_v9" / (std::to_string(balancerIdForHash(hash)) + ".sqlite");
    // Opening for both reading and writing keeps the file's length and overwrites just its start.
    // An SQLite file begins with a header of 100 bytes, so these 100 bytes make it unreadable as a
    // database while the pages behind stay as they were. The new manager hasn't read this shard
    // yet and meets the damage at its first read.
    std::fstream(shardFile, std::ios::in | std::ios::out | std::ios::binary) << std::string(100, 'x');

    ::testing::internal::CaptureStdout();
    // This read is what finds the damage. It replaces the shard with an empty one and queues the
    // shard's documents again, so it returns nothing itself.
    EXPECT_FALSE(ftsContent(hash).has_value()) << "a new, empty shard";
    // Measured on the real steady clock, because the test's manual clock doesn't move on its own
    // and the loop would never end if the repair failed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ftsContent(hash) && std::chrono::steady_clock::now() < deadline) settle();
    ::testing::internal::GetCapturedStdout();
    const auto content = ftsContent(hash);
    ASSERT_TRUE(content.has_value()) << "processed again";
    EXPECT_NE(content->find("leuchtturm"), std::string::npos);
    EXPECT_EQ(manager->itemForUrl(file.string())->processingState(), States::complete);
}

// Every full-text shard found damaged at a start: each replaced shard queues
// its documents, and the start's check for complete documents without rows,
// which opens the shards, finds the same ones. Each is processed again once,
// and all are complete and found afterwards, start after start.
TEST_F(BalancedDataManagerTest, documentsOfReplacedShardsAreRepairedOnceAndKeepTheirRows) {
    std::vector<PimItem> documents;
    // Forty documents spread over a number of shards, so that many replaced shards queue their
    // documents at about the same time.
    for (int i = 0; i < 40; ++i) {
        const auto file = root / ("Notiz " + std::to_string(i) + ".txt");
        std::ofstream(file) << "Leuchtturm " << i;
        documents.push_back(itemFor(file));
    }
    process(documents);
    const auto shards = rootFolderDataDirectoryUrl(root) / "balanced_db_fts_v9";
    for (int start = 0; start < 8; ++start) {
        manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
        // Damages each full-text shard before the manager reads it. The test for the extension
        // passes over the -wal and -shm files, whose extension is .sqlite-wal or .sqlite-shm.
        for (const auto& entry : std::filesystem::directory_iterator(shards))
            if (entry.path().extension() == ".sqlite")
                std::fstream(entry.path(), std::ios::in | std::ios::out | std::ios::binary) << std::string(100, 'x');

        ::testing::internal::CaptureStdout();
        // The pass opens the shards, which replaces the damaged ones and queues their documents,
        // and then finds the same documents complete but without a row. Queued from both sides, a
        // document could have its fresh row withdrawn by the second run.
        manager->repairEmptiedContentIfNeeded();
        // A result's save may queue more work after the queues were found idle.
        const auto allComplete = [&] {
            for (const PimItem& document : documents)
                if (manager->itemForUrl(document.urlString())->processingState() != States::complete) return false;
            return true;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Settles at least once before looking. The entries loaded at the start already say
        // complete, so a check made first could end the loop before any repair has run.
        do settle();
        while (!allComplete() && std::chrono::steady_clock::now() < deadline);
        ::testing::internal::GetCapturedStdout();
        for (const PimItem& document : documents) {
            EXPECT_TRUE(ftsContent(document.combinedHash()).has_value()) << document.fileName() << ", start " << start;
            EXPECT_EQ(manager->itemForUrl(document.urlString())->processingState(), States::complete);
        }
        // Stops at the first start that fails, since the later ones build on its shards and would
        // only repeat the failures.
        if (HasFailure()) return;
    }

    // A repair ends when its document is stored complete: the same run repairs
    // the document again when its row goes missing once more.
    const std::uint32_t hash = documents.front().combinedHash();
    // Takes away the full-text row alone. The item's record still says complete, which is exactly
    // the contradiction the repair pass looks for.
    ASSERT_TRUE(manager->ftsDatabaseBalancer().deleteCombinedHashes({hash}));
    ::testing::internal::CaptureStdout();
    manager->repairEmptiedContentIfNeeded();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the row and not for the state, because the state was complete before the repair
    // began and says nothing about it.
    do settle();
    while (!ftsContent(hash) && std::chrono::steady_clock::now() < deadline);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ftsContent(hash).has_value());
}

// The whole seconds are compared, not the distance between the dates: 100 and 100 match whatever
// follows below the second, while 100 and 101 don't, however close they are. A missing date
// matches no given one.
TEST(DatesMatchToTheSecond, onlyWholeSecondsCount) {
    struct Case {
        WallTime a, b;
        bool match;
    } cases[] = {
        {at(100, 50), at(100, 950), true},
        {at(100, 950), at(101, 50), false},
        {at(100), at(100), true},
    };
    for (const auto& c : cases) EXPECT_EQ(datesMatchToTheSecond(c.a, c.b), c.match);
    EXPECT_FALSE(datesMatchToTheSecond(std::nullopt, at(100)));
}

TEST_F(BalancedDataManagerTest, registrationKeepsFinalStatesInBucketsAndMergesStoredRecords) {
    const auto waiting = writeText("a.txt", at(1'700'000'100));
    const auto done = writeText("b.txt", at(1'700'000'100));
    // One document in an open state and one in a final state, registered in a single call. Both
    // have to be known to the folder, but only the final one may enter a hash bucket.
    const PimItem open = itemFor(waiting, States::notProcessed);
    const PimItem complete = itemFor(done, States::complete);
    manager->registerItems({open, complete}, 2);

    const auto dict = manager->combinedHashDict();
    EXPECT_EQ(dict.at(balancerIdForHash(open.combinedHash())).count(open.combinedHash()), 1u);
    EXPECT_EQ(manager->itemForUrl(waiting.string())->processingState(), States::notProcessed);
    const auto bucketOf = [&](const PimItem& item) {
        return manager->hashStorageActorManager()
            .storageActor(balancerIdForHash(item.combinedHash()))
            ->pendingChanges();
    };
    // The buckets list what is done with. An open document entered there would look finished to
    // the next start and stay unprocessed.
    EXPECT_EQ(bucketOf(open).count(open.combinedHash()), 0u) << "not in a final state";
    EXPECT_EQ(bucketOf(complete).count(complete.combinedHash()), 1u);

    // A stored record lends its outcome to a fresh item of the same file.
    const PimItem stored =
        PimItem(complete.id(), complete.urlString(), complete.fileName(), complete.combinedHash(), 77, 3,
                complete.fileModifiedDate(), complete.fileCreatedDate(), complete.fileContentCreatedDate(),
                PimItemTypes::file, SearchResultTypes::normal, States::complete, root, std::nullopt, at(1'600'000'000));
    manager->saveItem(stored);
    const std::uint32_t shard = balancerIdForHash(complete.combinedHash());
    // The key 12345 has no stored record, so its item is left out of the answer. The other item
    // arrives as notProcessed and comes back with the stored state, page count, content hash and
    // date, which spares the document another run.
    const auto merged =
        manager->makeItem(shard, {{complete.combinedHash(), itemFor(done, States::notProcessed)}, {12345, open}});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].processingState(), States::complete);
    EXPECT_EQ(merged[0].totalPageCount(), 3);
    EXPECT_EQ(merged[0].contentHash(), 77u);
    EXPECT_EQ(merged[0].indexedDate(), std::optional<WallTime>(at(1'600'000'000)));
}

TEST_F(BalancedDataManagerTest, aStartRegisteringItsStoredDocumentsAgainLeavesTheirBucketsAlone) {
    const PimItem stored = itemFor(writeText("a.txt", at(1'700'000'100)), States::complete);
    manager->registerItems({stored}, 1);
    // Writes the pending hashes to the bucket files, so that the next manager has them from disk
    // and a pending change found later can only be a new one.
    manager->hashStorageActorManager().flushAll();

    // The next start's first scan registers the stored document again, and
    // one that became final meanwhile.
    const auto reloaded = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    manager = reloaded;
    const PimItem fresh = itemFor(writeText("b.txt", at(1'700'000'200)), States::complete);
    reloaded->registerItems({stored, fresh}, 2);
    // Looks at the changes that wait to be written and not at the whole bucket. That tells a hash
    // entered again without need from one the bucket already had.
    const auto pending = [&](const PimItem& item) {
        return reloaded->hashStorageActorManager().storageActor(balancerIdForHash(item.combinedHash()))->pendingChanges();
    };
    EXPECT_EQ(pending(stored).count(stored.combinedHash()), 0u) << "its bucket holds it already";
    // The new document is registered in the same call as the known one, which shows that known
    // hashes are skipped one by one and not the call as a whole.
    EXPECT_EQ(pending(fresh).count(fresh.combinedHash()), 1u);
    EXPECT_EQ(reloaded->itemForUrl(stored.urlString())->processingState(), States::complete);
}

// A start's first scan hands the stored documents, unchanged on disk, to
// processing again: they are registered from the item store and published as
// changed to none of the folder's readers (the list, the window state, phone
// sharing), which read them from the store already; a document whose record
// changes afterwards is.
TEST_F(BalancedDataManagerTest, aStartRegisteringItsStoredDocumentsPublishesOnlyWhatChanged) {
    const auto text = writeText("a.txt", at(1'700'000'100));
    process({itemFor(text)});
    ASSERT_EQ(manager->itemForUrl(text.string())->processingState(), States::complete);

    const auto reloaded = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    manager = reloaded;
    // The subscriber may be called on another thread, so list and mutex are both declared before
    // the subscription that refers to them, and each access takes the lock.
    std::vector<std::string> published;
    std::mutex publishedMutex;
    const auto subscription = reloaded->throttledModififiedFilesUpdater().refreshItemsSubject().subscribe(
        [&](const storage::PimItemSet& items) {
            std::lock_guard lock(publishedMutex);
            for (const auto& item : items) published.push_back(item.fileName());
        });
    process({itemFor(text)}); // as the scan hands it on
    // Publishing is throttled on the manual clock. The time has to move on before an empty list
    // means that nothing was published and not just that it is still held back.
    time.advance(5);
    {
        std::lock_guard lock(publishedMutex);
        EXPECT_EQ(published, std::vector<std::string>()) << "the stored document is no change";
    }
    // The item handed in said readyForProcessing. The stored outcome wins, so the document isn't
    // opened again merely because a scan has seen it.
    EXPECT_EQ(reloaded->itemForUrl(text.string())->processingState(), States::complete);

    // Same path and date, hence the same hash, but another state. This is a change of the record,
    // and it has to reach the readers although the document itself is an old one.
    reloaded->updateItem(itemFor(text, States::error), 1);
    time.advance(5);
    {
        std::lock_guard lock(publishedMutex);
        EXPECT_EQ(published, std::vector<std::string>{"a.txt"});
    }
    // The callback refers to local variables, so it has to be detached before they go out of
    // scope, as the folder's manager lives on until TearDown().
    reloaded->throttledModififiedFilesUpdater().refreshItemsSubject().unsubscribe(subscription);
}

TEST_F(BalancedDataManagerTest, processedDocumentsAreCountedInAndOutAndSettle) {
    auto& progress = registry->progressAync();
    progress.addItemsToProcess(root, 3);
    const PimItem open = itemFor(writeText("offen.txt", at(1'700'000'100)), States::notProcessed);
    const PimItem done = itemFor(writeText("fertig.txt", at(1'700'000'100)), States::complete);
    const PimItem odd = itemFor(writeText("daten.xyz", at(1'700'000'100)), States::notSupported);
    manager->registerItems({open, done, odd}, 2);
    // Nothing is left waiting in the updater after the first report, so the counts read next are
    // already complete.
    EXPECT_EQ(manager->throttledProgressUpdater()->countHandled(), 0) << "the first report goes out at once";

    // The folder's documents, those in a final state completed.
    auto items = progress.progressItems();
    ASSERT_EQ(items.size(), 1u);
    // Despite its name, notProcessedCount holds the folder's total and doesn't shrink: it stays at
    // 3 while completedCount goes from 2 to 3. The two finished ones are those in the states
    // complete and notSupported, both of them final.
    EXPECT_EQ(items[0].notProcessedCount, 3);
    EXPECT_EQ(items[0].completedCount, 2);

    // The file hasn't changed, so this is the same hash moving from notProcessed to complete. It
    // raises the completed count by one and must not add a fourth document.
    manager->updateItem(itemFor(root / "offen.txt", States::complete), 1);
    items = progress.progressItems();
    EXPECT_EQ(items[0].notProcessedCount, 3);
    EXPECT_EQ(items[0].completedCount, 3);

    time.advance(15); // the trailing report comes 3 s after the last one, then 10 s of quiet
    EXPECT_TRUE(progress.checkSettled());
    items = progress.progressItems();
    ASSERT_EQ(items.size(), 1u);
    // All 3 of 3 are done, so a settled folder stays listed with its progress at exactly 1.
    EXPECT_DOUBLE_EQ(items[0].progress, 1.0);
}

TEST_F(BalancedDataManagerTest, settlingAndShutdownLeaveNoWriteAheadLogWithContentAndNoStoreOpen) {
    const auto dataDirectory = rootFolderDataDirectoryUrl(root);
    // True when a write-ahead log under the folder's data directory holds anything.
    const auto logsWithContent = [&] {
        // Walks the directories anew at each call. A log that exists but has no bytes doesn't
        // count, because a truncated log holds nothing that is still to be moved into its
        // database.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dataDirectory))
            if (entry.path().string().ends_with("-wal") && entry.file_size() > 0) return true;
        return false;
    };
    std::vector<std::uint32_t> processed;
    const auto processOne = [&](const std::string& name) {
        const auto pdf = root / name;
        testsupport::writeTextPdf(pdf, {"Rechnung 4711 Leuchtturm"});
        const auto item = itemFor(pdf);
        process({item});
        processed.push_back(item.combinedHash());
    };
    processOne("a.pdf");
    // These two checks make sure that there is a log with content and an open store to begin with.
    // Without them the checks after settling would pass even if nothing had been cleaned up.
    ASSERT_TRUE(logsWithContent()) << "the stores wrote through their logs";
    ASSERT_FALSE(companions().empty()) << "the stores are open";

    // The folder settles: on a worker its logs are truncated and its stores closed.
    registry->progressAync().addItemsToProcess(root, 1);
    // Moves the manual clock past the quiet period, so that checkSettled() finds the folder at
    // rest.
    time.advance(15);
    EXPECT_TRUE(registry->progressAync().checkSettled());
    // The logs are truncated on a worker, so the files may be looked at only after its work has
    // been waited for.
    settle();
    EXPECT_FALSE(logsWithContent()) << "after settling";
    // Compared before ftsContent() is used again, as any read through the manager would open a
    // shard and bring its companion files back.
    EXPECT_EQ(companions(), std::vector<std::string>()) << "after settling";

    // The next write and the reads open the shards they use again.
    processOne("b.pdf");
    ASSERT_TRUE(logsWithContent());
    // Reads the document from before the settling as well as the new one: closing the stores
    // mustn't lose rows, nor leave a shard unable to open again.
    for (const auto hash : processed) {
        const auto text = ftsContent(hash);
        EXPECT_TRUE(text && text->find("leuchtturm") != std::string::npos) << hash;
    }
    // Called directly while the registry still exists, so the logs have to be emptied and the
    // stores closed by the shutdown itself and not by destructors.
    manager->shutdown(); // as at quit: the registry and its stores are never destroyed
    EXPECT_FALSE(logsWithContent()) << "after shutdown";
    EXPECT_EQ(companions(), std::vector<std::string>()) << "after shutdown";
    EXPECT_FALSE(manager->checkpointStores()) << "nothing runs after shutdown";
    // Asks each shard by number, which also covers those this folder never wrote to. The check
    // also shows that asking doesn't open a store.
    for (std::uint32_t shard = 0; shard < storage::shardCount; ++shard)
        EXPECT_FALSE(manager->ftsDatabaseBalancer().hasOpenStore(shard)) << "shard " << shard;
}

// A start reads every item shard into memory and the upkeep passes read the
// other kinds; a folder keeps none of them open afterwards, and the next
// read opens what it needs.
TEST_F(BalancedDataManagerTest, aStartAndItsUpkeepLeaveNoShardOpen) {
    const auto pdf = root / "a.pdf";
    testsupport::writeTextPdf(pdf, {"Rechnung 4711 Leuchtturm"});
    const auto item = itemFor(pdf);
    process({item});
    ASSERT_FALSE(companions().empty()) << "the stores are open";

    manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    // Has to come before the lookup below, which opens an item shard. The item maps stay usable
    // with their shards closed, since the start has read them into memory.
    EXPECT_EQ(companions(), std::vector<std::string>()) << "after the start";
    const auto hash = item.combinedHash();
    EXPECT_TRUE(manager->databaseBalancer().pimItemsHashesDict().pimItem(hash, balancerIdForHash(hash)));

    // Runs the upkeep passes by hand, one after the other, so that their reads leave stores open
    // for upkeepDone() to close. In this test nothing else would call it at a known moment.
    manager->refoldSearchIndexIfNeeded();
    manager->repairEmptiedContentIfNeeded();
    manager->deduplicateOcrRectsIfNeeded();
    manager->repairTextLayerTailsIfNeeded();
    ASSERT_FALSE(companions().empty()) << "the passes read the stores";
    // Closes what the passes opened, and the item shard opened by the lookup above with it. The
    // list of companion files has to be empty across all kinds of shard.
    manager->upkeepDone();
    EXPECT_EQ(companions(), std::vector<std::string>()) << "after the upkeep";
    const auto text = ftsContent(hash);
    EXPECT_TRUE(text && text->find("leuchtturm") != std::string::npos);
}

// A folder whose index is new has nothing an earlier version wrote: its
// one-time passes are recorded done at its start, before anything is
// written, so its upkeep reads none of the shards being filled. A start on
// what it stored is an index like any other.
TEST_F(BalancedDataManagerTest, aNewIndexIsUpToDateFromItsStart) {
    // Asked of the manager from SetUp(), whose folder had no index yet.
    EXPECT_TRUE(manager->startedEmpty());
    const auto& settings = platform::SettingsStore::standard();
    // The passes keep their marks in the settings under a prefix followed by the folder's path, so
    // each folder has its own and a new one doesn't inherit another's.
    const std::string& key = manager->rootFolderUrlString();
    // All of these marks are checked before the first document is processed. Set any later, they
    // would allow a pass to run over shards that are just being filled.
    EXPECT_EQ(folderFoldingVersion(key), currentFoldingVersion);
    for (const std::string_view prefix : {emptiedContentRepairPrefix, ocrRectsDeduplicatedPrefix, textLayerTailRepairPrefix})
        EXPECT_TRUE(settings.boolValue(std::string(prefix) + key, false)) << prefix;

    const auto pdf = root / "a.pdf";
    testsupport::writeTextPdf(pdf, {"Rechnung 4711 Leuchtturm"});
    const auto item = itemFor(pdf);
    process({item});
    manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    // A single stored document is enough for the next start to count as one on an existing index,
    // for which the marks are no longer set unasked.
    EXPECT_FALSE(manager->startedEmpty());
    const auto text = ftsContent(item.combinedHash());
    EXPECT_TRUE(text && text->find("leuchtturm") != std::string::npos);
}

TEST_F(BalancedDataManagerTest, readinessGateOpensOnceAndShutdownReleasesWaiters) {
    EXPECT_TRUE(manager->isInitialized()) << "no first scan installed: open at once";
    manager->waitForInitToComplete();

    // Made directly and not added through the registry, so its gate is still closed and a waiter
    // really has something to wait for.
    const auto other =
        BalancedDataManager::create(home.scratch() / "Andere", nullptr, RootFolderTypes::searchableFolder, *registry);
    // Written by the waiting thread and read by the test, hence atomic. The thread sets it only
    // after the wait has returned.
    std::atomic<bool> released = false;
    std::thread waiter([&] {
        other->waitForInitToComplete();
        released = true;
    });
    // The waiter may or may not have reached its wait by now. Shutdown has to release it in both
    // cases, or the join below would hang.
    other->shutdown();
    waiter.join();
    EXPECT_TRUE(released);
    // Being released isn't the same as being ready. Whoever waits has to ask afterwards whether
    // the folder was initialized or shut down.
    EXPECT_FALSE(other->isInitialized());
}

TEST_F(BalancedDataManagerTest, openingAFolderRemovesWhatKilledWritesLeftBesideItsBuckets) {
    const auto folder = home.scratch() / "Andere";
    const auto buckets = rootFolderDataDirectoryUrl(folder) / storage::HashStorageManager::directoryName;
    std::filesystem::create_directories(buckets);
    // Leaves behind the temporary file of a write that was killed before it could be renamed, once
    // beside a bucket and once beside the AI setup, as both directories are cleared when the
    // folder is opened.
    const auto killedBucket = testsupport::leftoverOfAKilledWrite(buckets / "hash_bucket_3.dat", std::string(4096, 'h'));
    const auto killedConfig = testsupport::leftoverOfAKilledWrite(rootFolderDataDirectoryUrl(folder) / "ai_config.json", "{}");
    // The name carries this process's own id, which marks a write that may still be under way.
    // Removing it would pull the file from under its writer, so it has to survive the opening.
    const auto underWay = buckets / ("hash_bucket_4.dat.tmp-" + std::to_string(::getpid()) + "-1");
    std::ofstream(underWay) << "a write of this process";

    // Creating the manager is what clears the leftovers; no scan or upkeep is started here.
    const auto other = BalancedDataManager::create(folder, nullptr, RootFolderTypes::searchableFolder, *registry);
    EXPECT_FALSE(std::filesystem::exists(killedBucket));
    EXPECT_FALSE(std::filesystem::exists(killedConfig));
    EXPECT_TRUE(std::filesystem::exists(underWay));
    // This manager was made without addBalancedDataManager(), so the test shuts it down itself.
    other->shutdown();
}

} // namespace
} // namespace trovix::indexing
