// The first scan of a folder against a recording stand-in for the folder's
// data manager: blocks, the final clean-up after every block, the orphan rule
// after complete, cancelled and partly unreadable walks, block priorities.
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/indexing/DocumentRemoval.hpp"
#include "Trovix/indexing/FolderScanRun.hpp"

#include "Trovix/processing/ProcessingTasks.hpp"

#include "DeepFolder.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace fs = std::filesystem;

namespace trovix::indexing {
namespace {

// Keeps seen hashes and removes orphans the way the data manager must.
class RecordingFolder : public ScannedFolder {
public:
    explicit RecordingFolder(StoredPaths storedPaths) : stored(std::move(storedPaths)) {}

    std::shared_ptr<const storage::CancellationToken> scanCancellationToken() const override { return token; }
    // Leaves the computed hash as it is, so a test can predict a document's identity with
    // combinedHash on its path.
    std::uint32_t documentIdentity(const std::string&, std::uint32_t computed) override { return computed; }
    // Adds to what earlier calls recorded. The clean-up needs the union over all calls, since a
    // hash missing from it counts as not seen.
    void recordScannedHashes(const ShardHashes& hashes) override {
        std::lock_guard lock(mutex);
        for (const auto& [shard, set] : hashes) seen[shard].insert(set.begin(), set.end());
    }
    // Runs on the thread that processes the block, so the nice value noted here is the one the
    // block really runs at. The lock allows blocks on several threads.
    void processScannedItems(const ScanBlock& block, const ScanSettings&) override {
        std::lock_guard lock(mutex);
        processed += block.itemCount();
        niceValues.insert(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
    }
    void syncCleanup(const WalkOutcome& walk) override {
        std::lock_guard lock(mutex);
        // Keeps the count as it stood when the clean-up began; a block processed later would raise
        // processed but not this copy.
        processedAtCleanup = processed;
        // orphanedHashes weighs the stored paths against the seen hashes and the walk's outcome,
        // and what it returns is erased. Every test about kept or removed documents rests on this
        // step.
        for (const auto& [shard, gone] : orphanedHashes(stored, seen, walk))
            for (auto hash : gone) stored[shard].erase(hash);
        ++cleanups;
    }
    platform::UniqueFd openRootFolder() override { return platform::openDirectoryItself(root); }

    std::shared_ptr<storage::CancellationToken> token = std::make_shared<storage::CancellationToken>();
    // Set by the fixture's scan() before the walk starts, because openRootFolder() reads it.
    fs::path root; ///< the folder scanned
    std::mutex mutex;
    StoredPaths stored;
    ShardHashes seen;
    std::size_t processed = 0;
    std::size_t processedAtCleanup = 0;
    int cleanups = 0;
    // Being a set, it holds one entry exactly when all blocks ran at the same priority.
    std::set<int> niceValues;

    // Looking up a shard that has nothing stored creates an empty entry, which is why this is not
    // const, and gives an empty set.
    std::set<std::uint32_t> storedIn(std::uint32_t shard) {
        std::lock_guard lock(mutex);
        std::set<std::uint32_t> hashes;
        for (const auto& [hash, path] : stored[shard]) hashes.insert(hash);
        return hashes;
    }
};

class DirectoryScannerTest : public ::testing::Test {
protected:
    // Only names the folder. It comes into being with the first touch() or an explicit
    // create_directories, and one test relies on it being absent.
    fs::path root() const { return home.scratch() / "Archive"; }
    std::uint32_t touch(const std::string& name) {
        fs::create_directories(root());
        const auto path = root() / name;
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before its hash is taken.
        std::ofstream(path) << name;
        return combinedHash(path, std::nullopt);
    }
    ScanSettings settings(bool slow = false) const {
        ScanSettings s;
        s.rootFolderUrl = root();
        s.slowHardDrive = slow;
        return s;
    }
    void scan(const std::shared_ptr<RecordingFolder>& folder, bool slow = false) {
        // May be called from scanning threads, hence the atomic counters. They add up over all
        // scans of one test and are not reset here.
        DirectoryScannerActor scanner([this](const fs::path& url, std::int64_t n) {
            EXPECT_EQ(url, root());
            pending += n;
            ++progressCalls;
        });
        folder->root = root();
        scanner.handleWithBlocks(settings(slow), folder);
        EXPECT_FALSE(scanner.isWalking());
        // The walk is over when handleWithBlocks returns, but blocks may still be running. Checks
        // made before this wait could see half the result.
        scanner.waitUntilDone();
    }

    /// Stored documents under the root, each named after its hash.
    StoredPaths storedUnderRoot(const ShardHashes& hashes) const {
        StoredPaths paths;
        // These files are never created. A document stored this way survives a complete walk if
        // its hash was seen, whatever its stored path says.
        for (const auto& [shard, set] : hashes)
            for (auto hash : set) paths[shard][hash] = (root() / ("stored" + std::to_string(hash) + ".pdf")).string();
        return paths;
    }

    testsupport::TempHome home;
    std::atomic<std::int64_t> pending{0};
    std::atomic<int> progressCalls{0};
};

TEST_F(DirectoryScannerTest, theCleanUpRunsAfterEveryBlockHasBeenProcessed) {
    for (int i = 0; i < 2500; ++i) touch("page" + std::to_string(i) + ".txt");
    auto folder = std::make_shared<RecordingFolder>(StoredPaths{});
    scan(folder);
    EXPECT_EQ(folder->cleanups, 1);
    EXPECT_EQ(folder->processedAtCleanup, 2500u);
    // The amounts reported over all calls sum to the number of files, so none was missed or
    // counted twice.
    EXPECT_EQ(pending.load(), 2500);
    EXPECT_EQ(progressCalls.load(), 4) << "three blocks and the final one";
}

TEST_F(DirectoryScannerTest, blocksRunAtTheScanningThreadsPriorityOnSlowDrivesToo) {
    touch("a.txt");
    const int normal = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    for (const bool slow : {false, true}) {
        // A new folder for each round keeps the nice values of the first round out of the second.
        auto folder = std::make_shared<RecordingFolder>(StoredPaths{});
        scan(folder, slow);
        EXPECT_EQ(folder->niceValues, (std::set<int>{normal})) << "slow drive " << slow;
    }
}

TEST_F(DirectoryScannerTest, aCompleteWalkRemovesStaleDocumentsOfEveryShard) {
    const auto kept = touch("kept.pdf");
    // Adding 20 keeps the remainder and so the shard: with a hash of 107 the stale one is 127, and
    // both lie in shard 7.
    const std::uint32_t staleSameShard = kept + 20;
    // Picks a shard other than that of the kept file: 8 if that one is 7, else 7. Nothing on disk
    // falls into it, so this covers a shard for which the walk recorded no hash at all.
    const std::uint32_t staleOtherShard = (kept % 20 == 7) ? 8 : 7;
    auto folder = std::make_shared<RecordingFolder>(
        storedUnderRoot({{kept % 20, {kept, staleSameShard}}, {staleOtherShard % 20, {staleOtherShard}}}));
    scan(folder);
    EXPECT_EQ(folder->storedIn(kept % 20), (std::set<std::uint32_t>{kept}));
    EXPECT_TRUE(folder->storedIn(staleOtherShard % 20).empty());
}

TEST_F(DirectoryScannerTest, anEmptyRootKeepsItsStoredDocuments) {
    // An empty mount point whose disk is not there, not a folder whose files were all deleted.
    fs::create_directories(root());
    auto folder = std::make_shared<RecordingFolder>(storedUnderRoot({{3, {23, 43}}}));
    scan(folder);
    // The clean-up runs even so; it is the orphan rule inside it that spares the documents.
    EXPECT_EQ(folder->cleanups, 1);
    EXPECT_EQ(pending.load(), 0);
    EXPECT_EQ(folder->storedIn(3), (std::set<std::uint32_t>{23, 43}));
}

TEST_F(DirectoryScannerTest, aMissingOrCancelledWalkRemovesNothingButStillCleansUp) {
    // The folder's disk is not mounted: nothing can be read, nothing is removed.
    auto unmounted = std::make_shared<RecordingFolder>(storedUnderRoot({{3, {23}}}));
    // Nothing has created the root folder yet, so this walk finds no folder at all. The touch()
    // below must stay after it.
    scan(unmounted);
    EXPECT_EQ(unmounted->cleanups, 1) << "the readiness gate opens all the same";
    EXPECT_EQ(unmounted->storedIn(3), (std::set<std::uint32_t>{23}));

    touch("a.pdf");
    auto cancelled = std::make_shared<RecordingFolder>(storedUnderRoot({{3, {23}}}));
    // Cancelled before the walk starts. The folder now has a readable file, so the 0 processed
    // items below come from the token and not from an empty folder.
    cancelled->token->cancel();
    scan(cancelled);
    EXPECT_EQ(cancelled->cleanups, 1);
    EXPECT_EQ(cancelled->storedIn(3), (std::set<std::uint32_t>{23}));
    EXPECT_EQ(cancelled->processed, 0u);
}

TEST_F(DirectoryScannerTest, anUnreadableSubFolderKeepsItsDocuments) {
    // Keeps the root from being empty; otherwise the rule for empty roots would spare the document
    // and the test would prove nothing about the locked folder.
    touch("a.pdf");
    fs::create_directories(root() / "locked");
    std::ofstream(root() / "locked" / "b.pdf") << "b";
    const auto hidden = combinedHash(root() / "locked" / "b.pdf", std::nullopt);
    fs::permissions(root() / "locked", fs::perms::none);
    // Root may read a folder whatever its permission bits say, so the scan has to run without
    // privileges to meet the locked one.
    testsupport::runUnprivileged([&] {
        StoredPaths stored;
        stored[hidden % 20][hidden] = (root() / "locked" / "b.pdf").string();
        auto folder = std::make_shared<RecordingFolder>(stored);
        scan(folder);
        EXPECT_EQ(folder->storedIn(hidden % 20), (std::set<std::uint32_t>{hidden}));
    });
    // Gives the permissions back so that the temporary home can be deleted.
    fs::permissions(root() / "locked", fs::perms::owner_all);
}

TEST_F(DirectoryScannerTest, onlyThePartTheWalkCouldNotReadKeepsItsGoneDocuments) {
    touch("a.pdf");
    // Needs the root folder to exist, which touch() has seen to. As a local it is destroyed before
    // the fixture's home, so its chain of folders is gone when the home is cleaned up.
    const DeepFolder unreadable(root());
    // Both hashes lie in shard 3 and neither has a file on disk. What separates them is the path
    // alone: 23 was stored in a part that was read, 43 below the part that was not.
    const std::uint32_t goneHere = 23;
    const std::uint32_t belowUnreadable = 43;
    StoredPaths stored;
    stored[3][goneHere] = (root() / "deleted.pdf").string();
    stored[3][belowUnreadable] = unreadable.path() + "/b.pdf";
    auto folder = std::make_shared<RecordingFolder>(stored);
    scan(folder);
    EXPECT_EQ(folder->storedIn(3), (std::set<std::uint32_t>{belowUnreadable}));
}

// The registry's first scan over a real data manager: documents are indexed;
// at the next start a document deleted while the folder was not registered
// is removed with its rows, and so are the rows a removal kept for a restore
// that never came before the program ended.
TEST_F(DirectoryScannerTest, theRegistrysFirstScanIndexesAndLaterRemovesDeletedDocumentsWithTheirRows) {
    const auto write = [&](const std::string& name, const std::string& word) {
        fs::create_directories(root());
        std::ofstream out(root() / name);
        for (int line = 0; line < 120; ++line) out << "Zeile " << line << " " << word << "\n";
        return combinedHash(root() / name, std::nullopt);
    };
    const auto keptHash = write("kept.txt", "bleibwort");
    const auto goneHash = write("gone.txt", "loeschwort");
    const auto parkedHash = write("parked.txt", "parkwort");
    // Plays one program start. The first scan must be set before the folder is registered, as
    // registering launches it. The waits follow the work: first the scan, which hands out
    // documents, then the tasks that process them.
    const auto start = [&] {
        auto registry = CoreManagerData::create();
        registry->setFirstScan(directoryScannerFirstScan(*registry));
        auto manager = registry->addBalancedDataManager(root(), RootFolderTypes::searchableFolder, nullptr);
        registry->waitForFirstScans();
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
        EXPECT_TRUE(manager->isInitialized());
        return std::pair{registry, manager};
    };
    // Looks up the full-text row in the shard that belongs to the hash; no value means that the
    // row is gone.
    const auto text = [](BalancedDataManager& manager, std::uint32_t hash) {
        return manager.ftsDatabaseBalancer().sqliteManager(balancerIdForHash(hash))->content(hash);
    };

    {
        // The block limits the life of registry and manager. Both references are dropped at its
        // end, before the second start opens the same folder.
        auto [registry, manager] = start();
        for (const auto hash : {keptHash, goneHash, parkedHash})
            EXPECT_TRUE(manager->databaseBalancer().combinedHashes(hash % 20).count(hash));
        fs::remove(root() / "parked.txt");
        // Reports the deletion while the manager is live, unlike that of gone.txt, which happens
        // between the two runs and can be noticed by the next scan alone.
        manager->documentRemoval().handleRemovedUrl(root() / "parked.txt");
        EXPECT_TRUE(text(*manager, parkedHash).has_value()) << "kept for a restore";
    } // the program ends
    fs::remove(root() / "gone.txt");

    auto [registry, manager] = start();
    EXPECT_TRUE(manager->databaseBalancer().combinedHashes(keptHash % 20).count(keptHash));
    // Entry and full-text row live in separate stores, so both are checked: a removal that forgot
    // one would leave a document that is listed without text, or text without a document.
    EXPECT_FALSE(manager->databaseBalancer().combinedHashes(goneHash % 20).count(goneHash));
    EXPECT_TRUE(text(*manager, keptHash).has_value());
    EXPECT_FALSE(text(*manager, goneHash).has_value());
    EXPECT_FALSE(text(*manager, parkedHash).has_value());
    registry->removeBalancedDataManager(root());
}

// The full rescan the HTTP API starts: new and changed documents are indexed,
// and nothing is removed for files that are gone.
TEST_F(DirectoryScannerTest, aFullRescanIndexesNewDocumentsAndRemovesNothing) {
    testsupport::ManualTime time;
    const auto first = touch("first.txt");
    auto registry = CoreManagerData::create();
    // No first scan is set for this registry, so the indexing seen below comes from the explicit
    // scans.
    auto manager = registry->addBalancedDataManager(root(), RootFolderTypes::searchableFolder, nullptr);
    auto settle = [&] {
        registry->taskManager()->waitUntilIdle();
        processing::ProcessingTasks::shared().waitUntilIdle();
    };
    // Waiting on the scan does not cover the document work it started; settle() waits for that
    // before the stores are read.
    scanRootFolder(*registry, manager, std::nullopt)->wait();
    settle();
    EXPECT_TRUE(manager->databaseBalancer().combinedHashes(first % 20).count(first));

    const auto second = touch("second.md");
    fs::remove(root() / "first.txt");
    scanRootFolder(*registry, manager, std::nullopt)->wait();
    settle();
    EXPECT_TRUE(manager->databaseBalancer().combinedHashes(second % 20).count(second));
    // The file was deleted before the second scan, yet its entry must stay: this is where a rescan
    // differs from the first scan tested above.
    EXPECT_TRUE(manager->databaseBalancer().combinedHashes(first % 20).count(first));
    registry->removeBalancedDataManager(root());
}

} // namespace
} // namespace trovix::indexing
