/*
 * Runs a SqliteDatabaseBalancer against real shard files in a temporary folder. An item belongs to
 * the shard given by its combined hash modulo 20, so the hashes in the tests are picked for their
 * remainders. Many tests write through one balancer and then load a second one over the same
 * storage folder, which separates what was held in memory from what reached the disk. Time comes
 * from a clock the tests move by hand, so index dates can be compared exactly.
 */
#include "Trovix/storage/SqliteDatabaseBalancer.hpp"

#include "ItemFixtures.hpp"
#include "TestSupport/CollidingNames.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"
#include "Trovix/storage/ShardLayout.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

namespace trovix::storage {
namespace {

using testing::fileItem;
using testing::secondsSince1970;
using State = PimItemProcessingStates;

// Gives a set so that checks don't depend on the order in which shards are read. The price is that
// an item returned twice looks the same as one returned once.
std::set<std::uint32_t> hashesOf(const std::vector<PimItem>& items) {
    std::set<std::uint32_t> hashes;
    for (const auto& item : items)
        hashes.insert(item.combinedHash());
    return hashes;
}

// Members are built in the order they are declared: storage takes its path from home, so home has
// to stay above it. GoogleTest builds a new fixture object for each test.
class SqliteDatabaseBalancerTest : public ::testing::Test {
protected:
    testsupport::ManualTime time;
    testsupport::TempHome home;
    std::filesystem::path root = "/home/anna/Docs";
    std::filesystem::path storage = home.scratch() / "_home_anna_Docs";

    // Leaves out initializeAsync on purpose: tests that use this balancer directly show that
    // inserts, marks and lookups work without a load before them.
    std::unique_ptr<SqliteDatabaseBalancer> makeBalancer() {
        return std::make_unique<SqliteDatabaseBalancer>(shardCount, root, storage);
    }
    // The tests query the result at once, without waiting, so they rely on the loaded items being
    // available when initializeAsync returns.
    std::unique_ptr<SqliteDatabaseBalancer> loadedBalancer() {
        auto balancer = makeBalancer();
        balancer->initializeAsync(root);
        return balancer;
    }
    std::vector<std::string> shardFiles() {
        std::vector<std::string> names;
        // The folder may not exist before the first write, and directory_iterator throws on a
        // missing path, hence the check before the loop.
        const auto dir = kindDirectory(storage, ShardKind::items);
        if (!std::filesystem::exists(dir))
            return names;
        // The extension test leaves out SQLite's companion files, as "3.sqlite-wal" has the
        // extension ".sqlite-wal". Directory order is unspecified, so the names are sorted
        // afterwards, as text: "10.sqlite" comes before "3.sqlite".
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".sqlite")
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SqliteDatabaseBalancerTest, LoadOfANewFolderMakesNoShardFile) {
    auto balancer = loadedBalancer();
    // Checked before the lookups below, so it speaks for the load alone.
    EXPECT_TRUE(shardFiles().empty());
    EXPECT_EQ(balancer->combinedHashSet().totalCount(), 0);
    EXPECT_TRUE(balancer->combinedHashes(0).empty());
    EXPECT_FALSE(balancer->pimItem("/home/anna/Docs/a.pdf"));
}

TEST_F(SqliteDatabaseBalancerTest, InsertedItemsAreFoundAgainAfterALoad) {
    {
        // The inner block destroys this balancer before the next one loads, so what is found later
        // has come from the files.
        auto balancer = makeBalancer();
        // The hashes are 23, 43, 79 and 80. Modulo 20 they fall into shards 3, 3, 19 and 0, which
        // covers a shared shard and both ends of the shard range.
        for (std::uint32_t hash : {20u + 3, 40u + 3, 60u + 19, 80u})
            ASSERT_TRUE(balancer->insertPimItem(
                fileItem("/home/anna/Docs/" + std::to_string(hash) + ".pdf", hash, State::complete)));
        EXPECT_EQ(balancer->combinedHashes(3), (std::set<std::uint32_t>{23, 43}));
    }
    auto balancer = loadedBalancer();
    EXPECT_EQ(balancer->combinedHashSet().totalCount(), 4);
    EXPECT_EQ(balancer->combinedHashes(3), (std::set<std::uint32_t>{23, 43}));
    EXPECT_EQ(balancer->combinedHashes(19), (std::set<std::uint32_t>{79}));
    EXPECT_EQ(balancer->combinedHashes(0), (std::set<std::uint32_t>{80}));
    const auto found = balancer->pimItem("/home/anna/Docs/43.pdf");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->combinedHash(), 43u);
    EXPECT_EQ(found->processingState(), State::complete);
    EXPECT_EQ(found->rootFolderUrl(), root);
    // The second argument is the shard of the hash: 79 % 20 = 19.
    EXPECT_TRUE(balancer->pimItemsHashesDict().pimItem(79, 19));
}

TEST_F(SqliteDatabaseBalancerTest, ItemWithoutIndexDateKeepsTheHeldDateOrGetsTheCurrentTime) {
    auto balancer = makeBalancer();
    const WallTime first = time.clock.wallNow();
    ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/a.pdf", 27)));
    // Without this step a kept date and a renewed one would be equal, and the test could not tell
    // them apart.
    time.advance(3600);
    ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/a.pdf", 27, State::complete)));
    // 47 lies in shard 7 just like 27, so the new date for b.pdf shows that a held date belongs to
    // the document and not to its shard.
    ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/b.pdf", 47)));

    EXPECT_EQ(*balancer->pimItem("/home/anna/Docs/a.pdf")->indexedDate(), first);
    EXPECT_EQ(*balancer->pimItem("/home/anna/Docs/b.pdf")->indexedDate(), time.clock.wallNow());
    const auto reloaded = loadedBalancer();
    const auto a = reloaded->pimItem("/home/anna/Docs/a.pdf");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->processingState(), State::complete);
    EXPECT_EQ(*a->indexedDate(), first);
}

TEST_F(SqliteDatabaseBalancerTest, LookupByUrlNeverAnswersWithAnotherUrlOfTheSameHash) {
    const std::string first = "/home/anna/Docs/Aa";
    const std::string second = "/home/anna/Docs/B@";
    // The paths differ in their last two characters only, and djb2 multiplies by 33 at each step:
    // 65 * 33 + 97 and 66 * 33 + 64 are both 2242.
    ASSERT_EQ(ula::djb2Hash(first), ula::djb2Hash(second));  // 'A'*33+'a' == 'B'*33+'@'
    auto balancer = makeBalancer();
    ASSERT_TRUE(balancer->insertPimItem(fileItem(first, 101)));
    // At this point the key leads to the first file alone, so the lookup has to compare the whole
    // url before it answers.
    EXPECT_FALSE(balancer->pimItem(second));

    ASSERT_TRUE(balancer->insertPimItem(fileItem(second, 202)));  // shares the first one's key
    const auto reloaded = loadedBalancer();
    // Checks the balancer that took the inserts and one that rebuilt its lookup from disk. The
    // items lie in shards 1 and 2, so the load has to bring the two urls of one key together from
    // different files.
    for (const auto* loaded : {balancer.get(), reloaded.get()}) {
        const auto a = loaded->pimItem(first);
        const auto b = loaded->pimItem(second);
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        EXPECT_EQ(a->combinedHash(), 101u);
        EXPECT_EQ(b->combinedHash(), 202u);
    }
}

TEST_F(SqliteDatabaseBalancerTest, FolderEntriesAreTheItemsTheLookupByUrlGives) {
    const std::string first = "/home/anna/Docs/Aa";
    const std::string second = "/home/anna/Docs/B@"; // shares the lookup key of `first`
    {
        auto balancer = makeBalancer();
        // Two entries must stay out of the listing: c.pdf lies in a subfolder, and
        // "/home/anna/Docsx" merely begins with the folder's name.
        for (const auto& [path, hash] : std::vector<std::pair<std::string, std::uint32_t>>{
                 {first, 101}, {second, 202}, {"/home/anna/Docs/sub/c.pdf", 303}, {"/home/anna/Docsx/d.pdf", 404}})
            ASSERT_TRUE(balancer->insertPimItem(fileItem(path, hash)));
        // A modified file lists its new version only.
        ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/e.pdf", 505)));
        // 505 belongs to shard 5 and 606 to shard 6, so the new version does not overwrite the old
        // row, and the listing has to choose between them.
        ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/e.pdf", 606)));
        std::set<std::uint32_t> listed;
        for (const auto& item : balancer->pimItemsInFolder("/home/anna/Docs"))
            listed.insert(item.combinedHash());
        EXPECT_EQ(listed, (std::set<std::uint32_t>{101, 202, 606}));
        // Both versions are marked, so neither row can bring e.pdf back after the reload.
        ASSERT_TRUE(balancer->markTombstones({505, 606}));
    }
    auto found = loadedBalancer()->pimItemsInFolder("/home/anna/Docs");
    // Sorting by url fixes the order for the index checks below: "Aa" comes before "B@", so 101 is
    // first.
    std::sort(found.begin(), found.end(),
              [](const PimItem& a, const PimItem& b) { return a.urlString() < b.urlString(); });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].combinedHash(), 101u);
    EXPECT_EQ(found[1].combinedHash(), 202u);
}

TEST_F(SqliteDatabaseBalancerTest, TombstonesLeaveANewerVersionOfTheSameFileFindable) {
    auto balancer = makeBalancer();
    // An empty set counts as success, so callers need no check of their own.
    EXPECT_TRUE(balancer->markTombstones({}));
    const std::string path = "/home/anna/Docs/a.pdf";
    ASSERT_TRUE(balancer->insertPimItem(fileItem(path, 21)));
    ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/b.pdf", 41)));
    ASSERT_TRUE(balancer->insertPimItem(fileItem(path, 62)));  // modified: new combined hash

    // 21 is the old version of a.pdf, whose path now leads to 62 in shard 2. Marking the old hash
    // must not take that newer entry out of the lookup by url.
    ASSERT_TRUE(balancer->markTombstones({21, 41}));
    const auto current = balancer->pimItem(path);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->combinedHash(), 62u);
    EXPECT_FALSE(balancer->pimItem("/home/anna/Docs/b.pdf"));
    // Shard 1 held exactly 21 and 41. Both leave the live hashes, while their rows remain and are
    // listed as tombstones below.
    EXPECT_TRUE(balancer->combinedHashes(1).empty());
    EXPECT_FALSE(balancer->pimItemsHashesDict().pimItem(41, 1));
    EXPECT_EQ(hashesOf(balancer->allTombstoneItems()), (std::set<std::uint32_t>{21, 41}));
    // A tombstone is not reported as dirty, so the live version 62 is what remains.
    EXPECT_EQ(hashesOf(balancer->allDirtyItems()), (std::set<std::uint32_t>{62}));

    // A balancer that never loaded still marks the rows on disk.
    ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/c.pdf", 99)));
    auto fresh = makeBalancer();
    ASSERT_TRUE(fresh->markTombstones({99}));
    EXPECT_EQ(hashesOf(fresh->allTombstoneItems()), (std::set<std::uint32_t>{21, 41, 99}));
}

TEST_F(SqliteDatabaseBalancerTest, MarkSyncedOpensOnlyTheShardsItNeeds) {
    auto balancer = makeBalancer();
    EXPECT_TRUE(balancer->markSynced({}, {}));
    EXPECT_TRUE(shardFiles().empty());
    ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/a.pdf", 63)));
    EXPECT_EQ(shardFiles(), std::vector<std::string>{"3.sqlite"});
    // 63 is in shard 3, which has a file; 64 and 84 both belong to shard 4, which has none. Hashes
    // without a row are no failure.
    EXPECT_TRUE(balancer->markSynced({63, 64}, {84}));
    EXPECT_EQ(shardFiles(), std::vector<std::string>{"3.sqlite"}) << "shards without rows get no file";
    EXPECT_TRUE(balancer->allDirtyItems().empty());
}

TEST_F(SqliteDatabaseBalancerTest, SyncBookkeepingOverAllShards) {
    auto balancer = makeBalancer();
    // The remainders are 1, 2, 3 and 4, so the four items lie in four different shards and the
    // calls below must gather from several files.
    for (std::uint32_t hash : {1u, 2u, 3u, 24u})
        ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/" + std::to_string(hash), hash)));
    ASSERT_TRUE(balancer->markTombstones({3, 24}));
    EXPECT_EQ(hashesOf(balancer->allDirtyItems()), (std::set<std::uint32_t>{1, 2}));

    // The first list clears the dirty mark, the second removes tombstones. 1 becomes synced and 3
    // is purged; 2 stays dirty and 24, named in neither list, stays a tombstone.
    ASSERT_TRUE(balancer->markSynced({1}, {3, 2}));  // 2 is live: purging keeps it
    EXPECT_EQ(hashesOf(balancer->allDirtyItems()), (std::set<std::uint32_t>{2}));
    EXPECT_EQ(hashesOf(balancer->allTombstoneItems()), (std::set<std::uint32_t>{24}));

    ASSERT_TRUE(balancer->markAllSyncedAndPurgeTombstones());
    EXPECT_TRUE(balancer->allDirtyItems().empty());
    EXPECT_TRUE(balancer->allTombstoneItems().empty());
}

TEST_F(SqliteDatabaseBalancerTest, WritesIntoAReadOnlyFolderReportFailure) {
    // Root is not bound by permission bits, so with root's rights the write expected to fail would
    // succeed. An ASSERT inside the lambda returns from the lambda only.
    testsupport::runUnprivileged([&] {
        auto balancer = makeBalancer();
        ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/a.pdf", 27)));
        const auto dir = kindDirectory(storage, ShardKind::items);
        // Read and execute let the folder still be listed and entered; without write, no file can
        // be created in it.
        const auto readOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_read);
        std::filesystem::permissions(dir, readOnly);

        // Shard 8 has never been opened and can't be now. (Shard 7, open since
        // the first write, keeps writable files: changes there may succeed.)
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(balancer->insertPimItem(fileItem("/home/anna/Docs/b.pdf", 48)));
        ::testing::internal::GetCapturedStdout();

        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        // The same balancer succeeds once the permissions are back, so a failed open of shard 8
        // must not be remembered as final.
        EXPECT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/b.pdf", 48)));
        EXPECT_EQ(hashesOf(balancer->allDirtyItems()), (std::set<std::uint32_t>{27, 48}));
    });
}

// Documents saved together: each shard's rows in one transaction; every item
// gets its own shard's result, an update among them keeps its first index date.
TEST_F(SqliteDatabaseBalancerTest, ItemsSavedTogetherGetTheResultOfTheirOwnShard) {
    testsupport::runUnprivileged([&] {
        auto balancer = makeBalancer();
        const WallTime first = time.clock.wallNow();
        ASSERT_TRUE(balancer->insertPimItem(fileItem("/home/anna/Docs/a.pdf", 27)));
        time.advance(60);
        const auto dir = kindDirectory(storage, ShardKind::items);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        ::testing::internal::CaptureStdout();
        // The hashes 48, 27, 67 and 28 fall into shards 8, 7, 7 and 8. The shards are interleaved
        // on purpose: results must come back in the order of the input, not grouped by shard.
        const std::vector<bool> written = balancer->insertPimItems(
            {fileItem("/home/anna/Docs/b.pdf", 48), fileItem("/home/anna/Docs/a.pdf", 27, State::complete),
             fileItem("/home/anna/Docs/c.pdf", 67), fileItem("/home/anna/Docs/d.pdf", 28)});
        ::testing::internal::GetCapturedStdout();
        // Restored before the checks, as the reload below has to open the shards in this folder.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        EXPECT_EQ(written, (std::vector<bool>{false, true, true, false})) << "shard 8 can't be created, 7 is open";

        const auto reloaded = loadedBalancer();
        EXPECT_EQ(reloaded->combinedHashes(7), (std::set<std::uint32_t>{27, 67}));
        EXPECT_TRUE(reloaded->combinedHashes(8).empty());
        const auto a = reloaded->pimItem("/home/anna/Docs/a.pdf");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->processingState(), State::complete);
        // The update arrived 60 seconds later without a date of its own, yet the stored date is
        // still the first one.
        EXPECT_EQ(*a->indexedDate(), first);
    });
}

TEST_F(SqliteDatabaseBalancerTest, CollidingFilesGetIdentitiesOfTheirOwnThatLastAcrossRestarts) {
    const WallTime modified = secondsSince1970(1000.0); // fileItem's modification time
    // Both names give the same combined hash for this modification time, so the files compete for
    // one identity.
    const auto [firstName, secondName] = testsupport::collidingFileNames(root, "Report-20", ".txt", modified);
    const std::string first = (root / firstName).string();
    const std::string second = (root / secondName).string();
    const std::uint32_t computed = combinedHash(first, modified);
    ASSERT_EQ(combinedHash(second, modified), computed);

    std::uint32_t secondIdentity = 0;
    {
        auto balancer = loadedBalancer();
        // The first file to ask receives the computed hash itself; a later file with the same hash
        // has to move on.
        EXPECT_EQ(balancer->identityFor(first, computed), computed);
        secondIdentity = balancer->identityFor(second, computed);
        // Steps of 20 keep the remainder, so the assigned identity stays in the shard of the
        // computed hash.
        EXPECT_EQ(secondIdentity, computed + 20) << "the next value of the shard";
        EXPECT_EQ(balancer->identityFor(second, computed), secondIdentity) << "the same version asks again";
        EXPECT_EQ(balancer->identityFor(first, computed), computed);
        EXPECT_EQ(balancer->knownIdentity(second, computed), secondIdentity);
        ASSERT_TRUE(balancer->insertPimItem(fileItem(first, computed, State::complete)));
        ASSERT_TRUE(balancer->insertPimItem(fileItem(second, secondIdentity, State::complete)));
    }
    auto restarted = loadedBalancer();
    // Asked before any identityFor call on this balancer, so the answer can't stem from an
    // assignment made since the restart.
    EXPECT_EQ(restarted->knownIdentity(second, computed), secondIdentity) << "read from the item store";
    EXPECT_EQ(restarted->identityFor(second, computed), secondIdentity);
    EXPECT_EQ(restarted->identityFor(first, computed), computed);
    EXPECT_EQ(restarted->pimItem(second)->combinedHash(), secondIdentity);

    // A third file of that hash skips the values held and another document's
    // removed row, which waits to be reported to the phone.
    const std::string third = (root / "third.txt").string();
    // This row takes computed + 40. With computed and computed + 20 held by the first two files,
    // the third file's next free value is computed + 60, which is secondIdentity + 40.
    ASSERT_TRUE(restarted->insertPimItem(fileItem((root / "removed.txt").string(), secondIdentity + 20)));
    ASSERT_TRUE(restarted->markTombstones({secondIdentity + 20}));
    EXPECT_EQ(restarted->identityFor(third, computed), secondIdentity + 40);
    // Withdrawn before it was stored: the value is free again.
    ASSERT_TRUE(restarted->markTombstones({secondIdentity + 40}));
    // knownIdentity only looks up: a file that has not been given an identity gets no value here,
    // although its hash is in use.
    EXPECT_FALSE(restarted->knownIdentity((root / "fourth.txt").string(), computed));
    // No row was ever written for the third file, so its value can be given out again, unlike that
    // of removed.txt, whose tombstone still occupies one.
    EXPECT_EQ(restarted->identityFor((root / "fourth.txt").string(), computed), secondIdentity + 40);
}

TEST_F(SqliteDatabaseBalancerTest, AssignedIdentitiesKeepTheirShardPastTheTopAndNeverAreZero) {
    // Plain 32-bit overflow would change the shard, because 2^32 is no multiple of 20: 4294967292
    // + 20 wraps to 16, which is shard 16 instead of 12. In the last row 4294967270 + 20 still
    // fits, and both values leave 10.
    const struct {
        std::uint32_t computed;
        std::uint32_t assigned;
    } cases[] = {
        {4294967292u, 12u},         // shard 12: past the top it starts again at 12
        {4294967280u, 20u},         // shard 0: 0 marks no document, so 20
        {4294967270u, 4294967290u}, // room left below the top
    };
    auto balancer = loadedBalancer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.computed);
        // The file "a" takes the computed value so that "b" has to be given another. Nothing is
        // inserted: the assignment held by the balancer is enough. The cases use shards 12, 0 and
        // 10 and so don't affect each other.
        EXPECT_EQ(balancer->identityFor("/home/anna/Docs/a" + std::to_string(c.computed), c.computed), c.computed);
        EXPECT_EQ(balancer->identityFor("/home/anna/Docs/b" + std::to_string(c.computed), c.computed), c.assigned);
    }
}

TEST_F(SqliteDatabaseBalancerTest, ConcurrentWritersOfOneShardAllLand) {
    auto balancer = makeBalancer();
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (std::uint32_t w = 0; w < 4; ++w) {
        // The writer number is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        writers.emplace_back([&, w] {
            for (std::uint32_t i = 0; i < 15; ++i) {
                // Even rounds go to shard 8, odd ones to the writer's own shard. Writer 2 gets 203
                // * 20 + 2 = 4062 in round 3 and 204 * 20 + 8 = 4088 in round 4. w * 100 + i
                // differs for every pair, so no two hashes are equal.
                const std::uint32_t hash = (w * 100 + i) * 20 + (i % 2 == 0 ? 8 : w);  // shard 8 for everyone
                if (!balancer->insertPimItem(fileItem("/home/anna/Docs/" + std::to_string(hash), hash)))
                    ++failures;
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    // Counted by a newly loaded balancer, so a write that reported success but did not reach its
    // file would be missed here: 4 writers times 15 items make 60.
    EXPECT_EQ(loadedBalancer()->combinedHashSet().totalCount(), 60);
}

} // namespace
} // namespace trovix::storage
