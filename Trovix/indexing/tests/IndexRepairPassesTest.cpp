/*
 * Runs the repair passes over one folder's item, full-text, number and OCR stores and checks what
 * they rewrite, queue and record. A test plants rows in the state a pass looks for, runs the pass
 * through passes(), then reads back the stores, the settings and `queued`. One setting per pass
 * and folder marks it as done, so a cancelled run or one with a failing shard must leave it unset
 * for the next start. The text-layer pass also waits for the folding version that the refold
 * writes. The remaining tests cover the claims that keep a repair and the saving of a document's
 * result apart, and the check for lost rows that runs at every start.
 */
#include "Trovix/indexing/IndexRepairPasses.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/storage/PimItemsUrlDictAsync.hpp"
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteFtsDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteNumbersDatabaseBalancer.hpp"
#include "Trovix/storage/SqliteOcrRectsDatabaseBalancer.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

using namespace trovix;
using namespace trovix::indexing;
using storage::FtsTools::legacyNormalize;

namespace {

// One folder's stores on real SQLite files, the settings of a fresh home, and
// a record of the documents queued for processing again.
class IndexRepairPassesTest : public ::testing::Test {
protected:
    // Declared before the paths and stores because they are built from it; members are destroyed
    // in reverse order, so the stores close before the temp home goes.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    std::filesystem::path root = home.scratch() / "docs";
    std::filesystem::path storageDir = home.scratch() / "store";
    // Twenty shards, and a document lives in shard hash % 20: 7 is in shard 7, 23 in shard 3.
    // Tests use this to open a certain shard or to block its file.
    storage::SqliteDatabaseBalancer items{20, root, storageDir};
    storage::SqliteFtsDatabaseBalancer fts{20, root, storageDir};
    storage::SqliteNumbersDatabaseBalancer numbers{20, root, storageDir};
    storage::SqliteOcrRectsDatabaseBalancer ocr{root, storageDir};
    storage::PimItemsUrlDictAsync dict;
    std::shared_ptr<storage::CancellationToken> token = std::make_shared<storage::CancellationToken>();
    // Collects documents in the order the passes queue them. Nothing processes them, so their rows
    // stay away until a test writes them again.
    std::vector<PimItem> queued;
    // Shared by all the passes a test makes; it is through this object that two separate passes
    // learn of each other's repairs.
    RepairClaims claims;

    // Shares the fixture's token, so cancelling it reaches passes made earlier as well as later.
    FolderIndexParts parts() { return FolderIndexParts{root, root.string(), items, fts, numbers, ocr, dict, token}; }
    // Gives a new object on each call. Only the stores, settings, claims and `queued` carry over,
    // so two calls in a row act like two starts.
    IndexRepairPasses passes() {
        return IndexRepairPasses(parts(), claims, [this](const PimItem& item) { queued.push_back(item); });
    }
    platform::SettingsStore& settings() { return platform::SettingsStore::standard(); }
    // Each setting is per folder: the pass's prefix followed by the root path.
    std::string key(std::string_view prefix) { return std::string(prefix) + root.string(); }

    // The hash is chosen by the test and not derived from the path, which lets a test put the
    // document in the shard it needs.
    PimItem item(std::uint32_t hash, const std::string& name,
                 PimItemProcessingStates state = PimItemProcessingStates::complete) {
        const std::string path = (root / name).string();
        const WallTime t{};
        return PimItem(stableUuid(path), path, name, hash, 0, 1, t, t, t, PimItemTypes::file, SearchResultTypes::normal,
                       state, root, std::nullopt, std::nullopt);
    }

    /// A full-text row of `text` (the store appends the name tail).
    void writeRow(const PimItem& document, const std::string& text) {
        // Writes the row only. The document stays unknown to the folder's item maps until a test
        // merges or inserts it.
        const auto t = std::chrono::system_clock::now();
        const std::uint32_t hash = document.combinedHash();
        // In a helper this assertion leaves only the helper; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(fts.sqliteManager(hash % 20)->insertOrUpdate(document.urlString(), document.fileName(), hash, text,
                                                                 t, t, t));
    }

    /// A full-text row whose whole content is "", as an older version left
    /// some behind (the store itself always writes the name tail).
    void writeEmptiedRow(const PimItem& document) {
        // Inserts an ordinary row first, because the store can't write an empty one; the content
        // is then cleared by plain SQL over a second connection.
        writeRow(document, "");
        const std::uint32_t hash = document.combinedHash();
        // Opened without the create flag, so a wrong path throws instead of producing an empty
        // database beside the real one.
        SQLite::Database db(storageDir / "balanced_db_fts_v9" / (std::to_string(hash % 20) + ".sqlite"),
                            SQLite::OPEN_READWRITE);
        db.exec("UPDATE ftsVirtualTable SET content = '' WHERE combinedHash = " + std::to_string(hash));
    }

    /// A document written by an older version: full text, name tail and OCR
    /// words all folded the previous way.
    void writeLegacyDocument(const PimItem& document, const std::string& text) {
        writeRow(document, legacyNormalize(text));
        const auto t = std::chrono::system_clock::now();
        // The number store gets the text as it is, unfolded, unlike the full-text row above.
        ASSERT_TRUE(
            numbers.sqliteManager(document.combinedHash() % 20)
                ->insertOrUpdate(document.combinedHash(), document.urlString(), document.fileName(), text, t, t, t));
        // Holds the text twice: folded the previous way as the line's words, and unfolded as the
        // last value.
        storage::OcrRectDisplayResult box{0.1, 0.1, 0.5, 0.1, 0.5, 0.2, 0.1, 0.2, legacyNormalize(text), 0, text};
        ocr.insert({document, document.combinedHash(), std::unordered_set<storage::OcrRectDisplayResult>{box}});
        // Makes the document known to the folder, as its item would be after a normal start.
        dict.mergePimItems({document});
    }

    SearchParameters query(const std::string& text) {
        return SearchParameters({root.string()}, std::nullopt, text, SortOrders::new2Old, std::nullopt, std::nullopt,
                                DateSearchParameters{}, false, true);
    }

    // Returns hashes in search order, ten at most. Each call reads the folder's folding version
    // anew, so the same words can find different rows before and after a refold.
    std::vector<std::uint32_t> ftsHits(const std::string& text) {
        std::vector<std::uint32_t> hashes;
        for (const auto& row : FolderSearch(parts()).searchFts(query(text), 10, false, false)) {
            hashes.push_back(row.combinedHash);
        }
        return hashes;
    }
};

TEST_F(IndexRepairPassesTest, RefoldBringsALegacyIndexToTheCurrentFolding) {
    // This text differs between the two foldings, for instance in "Łódź", which the previous one
    // keeps as "łódź" and the current one turns into "lodz".
    writeLegacyDocument(item(7, "Ærø.txt"), "Fähre nach Ærø und Łódź");
    // Plain ASCII comes out the same under both foldings, so its rows need no rewriting.
    writeLegacyDocument(item(8, "plain.txt"), "nothing special here");
    // No version has been stored for this folder, and that reads as 0.
    ASSERT_EQ(folderFoldingVersion(root.string()), 0);
    EXPECT_EQ(ftsHits("Łódź"), (std::vector<std::uint32_t>{7})) << "found by the previous-folding pass";

    const RepairOutcome outcome = passes().refoldSearchIndexIfNeeded();
    EXPECT_TRUE(outcome.recorded);
    // One row of each kind although there are two documents: plain.txt was already right and isn't
    // counted.
    EXPECT_EQ(outcome.logLine, "Suchindex nachgefaltet: 1 Volltext-, 1 OCR-Zeilen");
    EXPECT_EQ(folderFoldingVersion(root.string()), currentFoldingVersion);

    // Only the current folding from now on: one pass, and it finds the document.
    EXPECT_EQ(ftsHits("Łódź"), (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(ftsHits("Fähre"), (std::vector<std::uint32_t>{7}));
    const auto lines = ocr.textLines(7, 0, true);
    ASSERT_EQ(lines.size(), 1u);
    // The stored line must equal the current folding of the original text, not of the words that
    // had been folded before.
    EXPECT_EQ(lines[0].text, storage::FtsTools::normalize("Fähre nach Ærø und Łódź", false));

    EXPECT_FALSE(passes().refoldSearchIndexIfNeeded().ran) << "done once per folder";
}

TEST_F(IndexRepairPassesTest, FolderFoldedBeforeTheFinalSigmaRuleIsRefoldedOnceMore) {
    // Version 2 kept the final sigma, so an upper-case query (folded to σ)
    // missed a word that the document spells with ς.
    writeRow(item(7, "brief.txt"), "η οδός αθηνών");
    // From version 1 on, searches drop their extra pass with the previous folding, so nothing
    // hides the missing hit below.
    settings().set(key(foldingVersionPrefix), 2);
    EXPECT_TRUE(ftsHits("ΟΔΟΣ").empty());

    const RepairOutcome outcome = passes().refoldSearchIndexIfNeeded();
    EXPECT_TRUE(outcome.recorded);
    // No OCR line was written for this document, hence the 0. It is in neither item map, so the
    // refold has to work from the rows themselves.
    EXPECT_EQ(outcome.logLine, "Suchindex nachgefaltet: 1 Volltext-, 0 OCR-Zeilen");
    EXPECT_EQ(folderFoldingVersion(root.string()), currentFoldingVersion);
    EXPECT_EQ(ftsHits("ΟΔΟΣ"), (std::vector<std::uint32_t>{7}));
    // Both spellings must now lead to the same stored form: the capital query and the one ending
    // in ς.
    EXPECT_EQ(ftsHits("οδός"), (std::vector<std::uint32_t>{7}));
}

TEST_F(IndexRepairPassesTest, NewFolderRecordsEveryPassSilentlyAndASecondStartTouchesNoStore) {
    auto first = passes();
    // It ran, it was recorded, and there is no log line, since an empty index gave nothing to
    // report.
    const RepairOutcome done{true, true, std::nullopt};
    // The refold has to come first: it stores the folding version without which the text-layer
    // pass at the end would not run.
    EXPECT_EQ(first.refoldSearchIndexIfNeeded(), done);
    EXPECT_EQ(first.repairEmptiedContentIfNeeded(), done);
    EXPECT_EQ(first.deduplicateOcrRectsIfNeeded(), done);
    EXPECT_EQ(first.repairTextLayerTailsIfNeeded(), done);
    EXPECT_EQ(settings().intValue(key(foldingVersionPrefix), 0), currentFoldingVersion);
    EXPECT_TRUE(settings().boolValue(key(emptiedContentRepairPrefix), false));
    EXPECT_TRUE(settings().boolValue(key(ocrRectsDeduplicatedPrefix), false));
    EXPECT_TRUE(settings().boolValue(key(textLayerTailRepairPrefix), false));

    // The next start: fresh stores, and no pass opens one.
    storage::SqliteFtsDatabaseBalancer freshFts{20, root, storageDir};
    storage::SqliteNumbersDatabaseBalancer freshNumbers{20, root, storageDir};
    // No queue callback is needed because none of these passes gets as far as queueing a document.
    IndexRepairPasses second(FolderIndexParts{root, root.string(), items, freshFts, freshNumbers, ocr, dict, token},
                             claims, nullptr);
    EXPECT_FALSE(second.refoldSearchIndexIfNeeded().ran);
    EXPECT_FALSE(second.repairEmptiedContentIfNeeded().ran);
    EXPECT_FALSE(second.deduplicateOcrRectsIfNeeded().ran);
    EXPECT_FALSE(second.repairTextLayerTailsIfNeeded().ran);
    // A pass that is already recorded must decide this from the settings alone, without opening a
    // database file at every start.
    for (std::uint32_t shard = 0; shard < 20; ++shard) EXPECT_FALSE(freshFts.hasOpenStore(shard));
}

TEST_F(IndexRepairPassesTest, CancelledFolderRecordsNothing) {
    writeLegacyDocument(item(7, "a.txt"), "Łódź");
    // Emptied and, through the next line, known to the folder: without the cancellation this
    // document would be queued, which gives the check of `queued` its meaning.
    writeEmptiedRow(item(9, "empty.pdf"));
    dict.mergePimItems({item(9, "empty.pdf")});
    token->cancel();
    auto run = passes();
    EXPECT_FALSE(run.refoldSearchIndexIfNeeded().recorded);
    EXPECT_FALSE(run.repairEmptiedContentIfNeeded().recorded);
    EXPECT_FALSE(run.deduplicateOcrRectsIfNeeded().recorded);
    // Checked by `ran`, unlike the others: the folding version is still missing, so this pass
    // doesn't even begin.
    EXPECT_FALSE(run.repairTextLayerTailsIfNeeded().ran) << "waits for the re-folding";
    for (auto prefix : {emptiedContentRepairPrefix, ocrRectsDeduplicatedPrefix, textLayerTailRepairPrefix}) {
        EXPECT_FALSE(settings().hasValue(key(prefix))) << prefix;
    }
    // Recording the version here would end the previous-folding search while the rows are still in
    // the old form, and the document could no longer be found.
    EXPECT_FALSE(settings().hasValue(key(foldingVersionPrefix)));
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(ftsHits("Łódź"), (std::vector<std::uint32_t>{7})) << "searches keep their previous-folding pass";
}

TEST_F(IndexRepairPassesTest, FailingShardRecordsNothingAndTheNextRunFinishes) {
    writeLegacyDocument(item(7, "a.txt"), "Łódź");
    // A directory where shard 3's database file should be: that shard can't be opened.
    const auto blocked = storageDir / "balanced_db_fts_v9" / "3.sqlite";
    // Possible because shard 3 has not been opened yet: the only document so far, 7, went to shard
    // 7.
    std::filesystem::create_directories(blocked);
    {
        // A new balancer, so that it has to open shard 3 itself and meets the directory.
        storage::SqliteFtsDatabaseBalancer failing{20, root, storageDir};
        IndexRepairPasses run(FolderIndexParts{root, root.string(), items, failing, numbers, ocr, dict, token},
                              claims, nullptr);
        // The one document lies in the intact shard 7, yet a single failing shard keeps the whole
        // pass unrecorded.
        EXPECT_FALSE(run.refoldSearchIndexIfNeeded().recorded);
        EXPECT_FALSE(run.repairEmptiedContentIfNeeded().recorded);
        EXPECT_FALSE(settings().hasValue(key(foldingVersionPrefix)));
        EXPECT_FALSE(settings().hasValue(key(emptiedContentRepairPrefix)));
    }
    // With the directory gone, the fixture's own stores can create shard 3, and the repeated pass
    // covers all the shards.
    std::filesystem::remove(blocked);
    EXPECT_TRUE(passes().refoldSearchIndexIfNeeded().recorded);
    EXPECT_EQ(folderFoldingVersion(root.string()), currentFoldingVersion);
}

TEST_F(IndexRepairPassesTest, FailingShardKeepsOcrDeduplicationAndTailRepairPending) {
    // Without a folding version of 2 the tail repair would only wait, and its failure on shard 5
    // would go untested.
    settings().set(key(foldingVersionPrefix), 2);
    const auto blockedFts = storageDir / "balanced_db_fts_v9" / "5.sqlite";
    const auto blockedOcr = storageDir / "balanced_db_ocr_v9" / "5.sqlite";
    std::filesystem::create_directories(blockedFts);
    std::filesystem::create_directories(blockedOcr);
    {
        storage::SqliteFtsDatabaseBalancer failingFts{20, root, storageDir};
        storage::SqliteOcrRectsDatabaseBalancer failingOcr{root, storageDir};
        IndexRepairPasses run(
            FolderIndexParts{root, root.string(), items, failingFts, numbers, failingOcr, dict, token}, claims,
            nullptr);
        // Ran but not recorded, and without a log line, so both passes come again at the next
        // start.
        EXPECT_EQ(run.deduplicateOcrRectsIfNeeded(), (RepairOutcome{true, false, std::nullopt}));
        EXPECT_EQ(run.repairTextLayerTailsIfNeeded(), (RepairOutcome{true, false, std::nullopt}));
    }
    EXPECT_FALSE(settings().hasValue(key(ocrRectsDeduplicatedPrefix)));
    EXPECT_FALSE(settings().hasValue(key(textLayerTailRepairPrefix)));
    std::filesystem::remove(blockedFts);
    std::filesystem::remove(blockedOcr);
    EXPECT_TRUE(passes().deduplicateOcrRectsIfNeeded().recorded);
    EXPECT_TRUE(passes().repairTextLayerTailsIfNeeded().recorded);
}

TEST_F(IndexRepairPassesTest, EmptiedContentQueuesKnownSupportedDocumentsAgain) {
    const PimItem known = item(1, "known.pdf");
    const PimItem unsupported = item(2, "odd.xyz", PimItemProcessingStates::notSupported);
    const PimItem stored = item(3, "stored.pdf");
    // The four emptied documents cover the cases: known to the folder's map, known but not
    // supported, known to the item store's map, and known to neither. Hash 5 has content and is
    // left alone.
    for (const auto& document : {known, unsupported, stored, item(4, "gone.pdf")}) writeEmptiedRow(document);
    writeRow(item(5, "full.pdf"), "text");
    dict.mergePimItems({known, unsupported});
    items.pimItemsHashesDict().insert(stored, 3, 3); // known to the item store's map only
    const auto t = std::chrono::system_clock::now();
    // Number and OCR rows for document 1, so that the checks below can show their removal along
    // with the full-text row.
    ASSERT_TRUE(numbers.sqliteManager(1)->insertOrUpdate(1, known.urlString(), known.fileName(), "4711", t, t, t));
    ocr.insert({known, 1,
                std::unordered_set<storage::OcrRectDisplayResult>{
                    {0.1, 0.1, 0.5, 0.1, 0.5, 0.2, 0.1, 0.2, "wort", 0, std::nullopt}}});

    const RepairOutcome outcome = passes().repairEmptiedContentIfNeeded();
    EXPECT_TRUE(outcome.recorded);
    // Two of four: 2 is not supported and 4 is unknown, so neither can be processed again.
    EXPECT_EQ(outcome.logLine, "Von 1.34 geleerten Volltext neu erkannt: 2 Dokumente");
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].combinedHash(), 1u);
    EXPECT_EQ(queued[1].combinedHash(), 3u);

    // The queued documents' rows are gone; the others stay.
    EXPECT_EQ(fts.emptiedCombinedHashes(), (std::vector<std::uint32_t>{2, 4}));
    storage::FtsQueryInput digits;
    digits.searchText = "4711";
    EXPECT_TRUE(numbers.combinedHashes(digits, 10).empty());
    EXPECT_TRUE(ocr.textLines(1, 0, true).empty());
    EXPECT_FALSE(passes().repairEmptiedContentIfNeeded().ran);
}

TEST_F(IndexRepairPassesTest, EmptiedContentWithOneDocumentToRedo) {
    writeEmptiedRow(item(1, "known.pdf"));
    writeEmptiedRow(item(2, "odd.xyz"));
    writeEmptiedRow(item(3, "gone.pdf"));
    dict.mergePimItems({item(1, "known.pdf"), item(2, "odd.xyz", PimItemProcessingStates::notSupported)});
    // Of the three emptied rows only 1 is both known and supported; 3 is in no item map.
    EXPECT_EQ(passes().repairEmptiedContentIfNeeded().logLine, "Von 1.34 geleerten Volltext neu erkannt: 1 Dokumente");
    EXPECT_EQ(queued.size(), 1u);
}

TEST_F(IndexRepairPassesTest, ADocumentIsRepairedByOnePassAtATime) {
    const PimItem document = item(7, "report.pdf");
    ASSERT_TRUE(items.insertPimItem(document));
    // A second pass reads the document as wanting before the first takes it up.
    const RepairClaims::Moment readBefore = claims.now();
    // Returns the number of documents it queued. It also removes their rows and tombstones their
    // entries, which is why the block below writes both again.
    EXPECT_EQ(passes().processAgain({document}, claims.now()), 1);

    // Its processing writes its rows and stores it complete again, while the
    // second pass wants to queue it too.
    {
        // Held on the same thread that calls processAgain() below, so that call has to turn the
        // document down at once; waiting for the save to end would hang the test.
        const RepairClaims::Saving saving(claims, 7);
        const auto t = std::chrono::system_clock::now();
        writeRow(document, "text 4711");
        ASSERT_TRUE(numbers.insertOrUpdate(7, document.urlString(), document.fileName(), "text 4711", t, t, t));
        ASSERT_TRUE(items.insertPimItem(document));
        EXPECT_EQ(passes().processAgain({document}, readBefore), 0);
        claims.release(7); // its final state is stored: the repair is over
    }
    // Nor, its repair over, does a pass that read it before that save ended.
    EXPECT_EQ(passes().processAgain({document}, readBefore), 0);
    EXPECT_EQ(queued.size(), 1u);
    EXPECT_TRUE(fts.sqliteManager(7)->content(7).has_value()) << "the rows its processing wrote stay";
    EXPECT_EQ(items.combinedHashes(7).count(7), 1u) << "and so does its entry";

    // A pass that reads it after that save queues it.
    EXPECT_EQ(passes().processAgain({document}, claims.now()), 1);
    EXPECT_FALSE(fts.sqliteManager(7)->content(7).has_value());
}

/// Whether the thread `tid` of this process is asleep (here: waiting on a
/// condition variable; nothing else it does sleeps). False once it has ended.
bool asleep(pid_t tid) {
    // The kernel writes this file as "tid (name) state ...", for example "123 (test) S 1".
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    // The state stands near the start of the line, so a cut-off rest does no harm. A failed read
    // gives an empty view and so false.
    char buffer[512];
    const ssize_t length = ::read(descriptor, buffer, sizeof buffer);
    ::close(descriptor);
    const std::string_view line(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
    // Searched from the back because a thread name may contain ")" itself, while only the state
    // letter and numbers follow the last one. The state is two characters further on, after a
    // space.
    const auto end = line.rfind(')');
    return end != std::string_view::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

/// Runs `enter` on a thread while `held` is held, and reports whether it got
/// through before `held` was let go (it must wait), then whether it got
/// through afterwards.
template <typename Held, typename Enter> std::pair<bool, bool> enteredBeforeAndAfter(Held held, Enter enter) {
    // 0 stands for a thread that has not started yet, which must not be taken for one that waits.
    std::atomic<pid_t> tid = 0;
    std::atomic<bool> entered = false;
    // Taken before the thread starts, so the other side can't get in first.
    auto holding = held();
    std::thread other([&] {
        tid = ::gettid();
        const auto scope = enter();
        entered = true;
    });
    // Ends when the thread has got through or has gone to sleep waiting. Merely not having entered
    // yet would prove nothing, as the thread might just be slow.
    testsupport::waitUntil([&] { return entered || (tid != 0 && asleep(tid)); });
    const bool before = entered;
    // Has to come before join(): a thread still waiting for this scope would never end.
    holding.reset();
    other.join();
    return {before, entered.load()};
}

// The clearing of a document by a repair (its tombstone and the removal of
// its rows) and a save of its result never overlap, whichever comes first;
// a document the clearing doesn't hold is saved meanwhile.
TEST_F(IndexRepairPassesTest, AClearingAndASaveOfOneDocumentWaitForEachOther) {
    // Gives a function that makes the scope on the heap, so that the helper decides when it begins
    // and can end it early with reset(). The hashes are captured by copy because the parameter is
    // gone when that function runs.
    const auto clearing = [&](std::set<std::uint32_t> hashes) {
        return [&, hashes] { return std::make_unique<RepairClaims::Clearing>(claims, hashes); };
    };
    const auto saving = [&](std::uint32_t hash) {
        return [&, hash] { return std::make_unique<RepairClaims::Saving>(claims, hash); };
    };
    EXPECT_EQ(enteredBeforeAndAfter(clearing({7, 8}), saving(7)), std::make_pair(false, true))
        << "a save waits while its document is cleared";
    EXPECT_EQ(enteredBeforeAndAfter(saving(7), clearing({7, 8})), std::make_pair(false, true))
        << "a clearing waits for the saves of its documents";
    // Clearing 8 lets the save of 7 through at once, so the waiting is per document and not one
    // lock for the folder.
    EXPECT_EQ(enteredBeforeAndAfter(clearing({8}), saving(7)), std::make_pair(true, true))
        << "another document's clearing keeps no save waiting";
}

TEST_F(IndexRepairPassesTest, CompleteDocumentsWithoutTheirRowsAreQueuedAtEveryStart) {
    using States = PimItemProcessingStates;
    // A document's item, which of its two rows get written, and whether the check should queue it.
    struct Document {
        PimItem item;
        bool textRow;
        bool numberRow;
        bool queued;
    };
    // Only a complete document must have both rows, so the waiting and unsupported ones lack them
    // without being queued. 3 and 23 share shard 3.
    const Document documents[] = {
        {item(1, "whole.pdf"), true, true, false},
        {item(2, "numbers-lost.pdf"), true, false, true},
        {item(3, "text-lost.pdf"), false, true, true},
        {item(23, "both-lost.pdf"), false, false, true},
        {item(4, "waiting.pdf", States::readyForProcessing), false, false, false},
        {item(5, "odd.xyz", States::notSupported), false, false, false},
    };
    const auto t = std::chrono::system_clock::now();
    for (const auto& d : documents) {
        ASSERT_TRUE(items.insertPimItem(d.item));
        if (d.textRow) writeRow(d.item, "text 4711");
        if (d.numberRow) {
            ASSERT_TRUE(numbers.insertOrUpdate(d.item.combinedHash(), d.item.urlString(), d.item.fileName(),
                                               "text 4711", t, t, t));
        }
    }

    const RepairOutcome outcome = passes().requeueDocumentsWithoutIndexRows();
    EXPECT_EQ(outcome.logLine, "Dokumente ohne Volltext- oder Zahlenzeile neu eingereiht: 3");
    std::set<std::uint32_t> queuedHashes;
    for (const auto& document : queued) queuedHashes.insert(document.combinedHash());
    for (const auto& d : documents) {
        const std::uint32_t hash = d.item.combinedHash();
        EXPECT_EQ(queuedHashes.count(hash), d.queued ? 1u : 0u) << d.item.fileName();
        // A queued document disappears from the store's hashes through its tombstone; this is also
        // what keeps the next start from finding it again.
        EXPECT_EQ(items.combinedHashes(hash % 20).count(hash), d.queued ? 0u : 1u) << "queued ones are tombstoned";
    }
    // Document 2 had lost only its number row. Its text row is removed too, so that processing
    // writes both from scratch.
    EXPECT_FALSE(fts.sqliteManager(2)->content(2).has_value()) << "a queued document's remaining rows go";

    queued.clear();
    EXPECT_FALSE(passes().requeueDocumentsWithoutIndexRows().logLine) << "the next start finds them queued already";
    EXPECT_TRUE(queued.empty());
}

// A shard holding more rows than the check reads at a time: the documents
// whose rows are missing or another document's are found wherever they lie,
// at the edges of the slices too, and no other document is queued.
TEST_F(IndexRepairPassesTest, TheCheckFindsMissingRowsAcrossAShardOfManyRows) {
    constexpr std::uint32_t shard = 7;
    constexpr std::size_t count = 600; // above two slices of rows
    // Positions at the first and last document and on both sides of 256 and 512, where a check
    // reading in slices could skip or misplace a row.
    const std::set<std::size_t> noNumberRow{0, 255, 256, 511, 599};
    const std::set<std::size_t> noTextRow{257, 512};
    const std::size_t foreignTextRow = 300;
    std::vector<PimItem> documents;
    // Hashes 27, 47 and so on up to 12007 all leave 7 when divided by 20, which puts all 600
    // documents in one shard.
    for (std::size_t i = 0; i < count; ++i)
        documents.push_back(item(shard + 20 * static_cast<std::uint32_t>(i + 1), "d" + std::to_string(i) + ".txt"));
    for (const bool written : items.insertPimItems(documents)) ASSERT_TRUE(written);
    const auto t = std::chrono::system_clock::now();
    const std::string otherPath = (root / "another.txt").string();
    std::vector<storage::DocumentTextRow> textRows, numberRows;
    for (std::size_t i = 0; i < count; ++i) {
        const PimItem& d = documents[i];
        const storage::DocumentTextRow row{d.combinedHash(), d.urlString(), d.fileName(), "text 4711", t, t, t};
        if (!noTextRow.contains(i)) textRows.push_back(row);
        // 300 is not among the positions without a text row, so the last element is the row just
        // added. It keeps its hash but carries another document's path.
        if (i == foreignTextRow) textRows.back().urlString = otherPath;
        if (!noNumberRow.contains(i)) numberRows.push_back(row);
    }
    for (const bool written : fts.insertOrUpdateAll(textRows)) ASSERT_TRUE(written);
    for (const bool written : numbers.insertOrUpdateAll(numberRows)) ASSERT_TRUE(written);

    // Eight documents are wanting: five without a number row, two without a text row, and one
    // whose text row belongs to another path.
    passes().requeueDocumentsWithoutIndexRows();
    std::set<std::string> queuedNames;
    for (const auto& document : queued) queuedNames.insert(document.fileName());
    std::set<std::string> expected;
    for (const std::size_t i : noNumberRow) expected.insert(documents[i].fileName());
    for (const std::size_t i : noTextRow) expected.insert(documents[i].fileName());
    expected.insert(documents[foreignTextRow].fileName());
    EXPECT_EQ(queuedNames, expected);
}

TEST_F(IndexRepairPassesTest, TextLayerTailsWaitForTheRefoldThenRewriteOlderRows) {
    const PimItem pdf = item(1, "Invoice.pdf");
    const std::string tail = storage::FtsTools::contentTailForms(pdf.urlString(), pdf.fileName()).front();
    // The folded text is followed by the same text layer unfolded, with capitals and a line break,
    // and then the name tail; this is the form the pass rewrites.
    writeRow(pdf, "rechnung betrag  Rechnung Betrag\nKundennummer 4711 " + tail);

    EXPECT_FALSE(passes().repairTextLayerTailsIfNeeded().ran) << "folding version 0";
    settings().set(key(foldingVersionPrefix), 1);
    EXPECT_FALSE(passes().repairTextLayerTailsIfNeeded().ran) << "folding version 1";
    EXPECT_FALSE(settings().hasValue(key(textLayerTailRepairPrefix)));

    // Version 2 is enough for this pass, although the refold itself takes a folder at that version
    // further.
    settings().set(key(foldingVersionPrefix), 2);
    const RepairOutcome outcome = passes().repairTextLayerTailsIfNeeded();
    EXPECT_TRUE(outcome.recorded);
    // The item is in neither map, so the pass has to find the document by its row.
    EXPECT_EQ(outcome.logLine, "Textebenen-Anhang neu geschrieben: 1 Dokumente");
    // The word occurred only in the unfolded part, so this shows that the rewriting keeps its
    // words searchable.
    EXPECT_EQ(ftsHits("kundennummer"), (std::vector<std::uint32_t>{1}));
}

} // namespace
