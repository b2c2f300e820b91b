/*
 * Checks how hashes travel from an actor's memory to its bucket file. An added hash stays pending
 * until three seconds pass without another addition, until flush() is called, or until the manager
 * is destroyed. The tests move a manual clock instead of sleeping and then read the bucket files
 * back as sorted lists. Actors come from the manager and write through one shared storage object,
 * whose directory is created in SetUp() before any write.
 */
#include "Trovix/storage/HashStorageActorManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace trovix::storage {
namespace {

// The bucket file as a sorted list of its little-endian hashes, checking that
// it holds nothing but whole hashes.
std::vector<std::uint32_t> bucketContents(const HashStorageManager& storage, std::uint32_t bucket) {
    // A missing file gives an empty list just as an empty file does, so tests about absence ask
    // bucketExists() instead.
    std::string bytes;
    if (!platform::readWholeFile(storage.bucketFileUrl(bucket), bytes)) return {};
    EXPECT_EQ(bytes.size() % 4, 0u);
    std::vector<std::uint32_t> hashes;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // The step through unsigned char prevents sign extension: where char is signed, a byte
        // 0xB9 would otherwise widen to 0xFFFFFFB9 and spoil the upper bytes of the hash.
        auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + k])); };
        hashes.push_back(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
    }
    std::sort(hashes.begin(), hashes.end());
    return hashes;
}

class HashStorageActorTest : public ::testing::Test {
protected:
    testsupport::ManualTime time; // first: outlives the actors and their timers
    testsupport::TempHome home;
    std::shared_ptr<HashStorageManager> storage =
        std::make_shared<HashStorageManager>(home.scratch() / "_folder" / HashStorageManager::directoryName);
    // Declared last so that it is destroyed first, while the storage and the temporary home its
    // final writes need still exist.
    std::unique_ptr<HashStorageActorManager> manager;

    void SetUp() override {
        storage->createDirectoryIfNeeded();
        manager = std::make_unique<HashStorageActorManager>(storage);
    }
    // Waits after moving the clock so that writes that came due are finished before a test looks
    // at the files. Needs a live manager.
    void advance(double seconds) {
        time.advance(seconds);
        manager->waitForScheduledWrites();
    }
    bool bucketExists(std::uint32_t bucket) const { return std::filesystem::exists(storage->bucketFileUrl(bucket)); }
};

TEST_F(HashStorageActorTest, OneActorPerBucket) {
    auto a = manager->storageActor(3);
    EXPECT_EQ(a, manager->storageActor(3));
    EXPECT_NE(a, manager->storageActor(4));
    EXPECT_EQ(a->balancerID(), 3u);
    EXPECT_EQ(a->storageManager(), storage);
}

// The last addition comes at 1.8 s, after nine steps of 0.2 s. At 4.7 s a delay counted from the
// first addition would long have run out, yet no file may exist; at 4.8 s the three seconds are
// complete.
TEST_F(HashStorageActorTest, BurstIsWrittenOnceThreeSecondsAfterLastAddition) {
    auto actor = manager->storageActor(5);
    std::vector<std::uint32_t> added;
    for (std::uint32_t i = 0; i < 10; ++i) { // ten additions within 2 seconds
        // Varies the lowest and the highest byte together, so a wrong byte order would show: i = 9
        // gives 0x090000B9.
        const std::uint32_t hash = 5 + 20 * i + 0x01000000u * i;
        actor->add({hash});
        added.push_back(hash);
        if (i < 9) advance(0.2);
    }
    advance(2.9);
    EXPECT_FALSE(bucketExists(5)) << "the delay restarts with every addition";
    EXPECT_EQ(actor->pendingChanges().size(), 10u);

    advance(0.1);
    std::sort(added.begin(), added.end());
    EXPECT_EQ(bucketContents(*storage, 5), added);
    EXPECT_TRUE(actor->pendingChanges().empty());
    EXPECT_EQ(time.scheduler.pending(), 0u);
}

// The repeated 21 must not appear twice; the comparison uses a sorted vector, which would reveal a
// duplicate that a set would hide.
TEST_F(HashStorageActorTest, LaterBurstIsMergedIntoTheFile) {
    auto actor = manager->storageActor(1);
    actor->add({21});
    advance(3);
    actor->add({41});
    actor->add({21});
    advance(3);
    EXPECT_EQ(bucketContents(*storage, 1), (std::vector<std::uint32_t>{21, 41}));
}

TEST_F(HashStorageActorTest, ShutdownWritesPendingHashes) {
    manager->storageActor(2)->add({42});
    manager->storageActor(7)->add({7});
    manager->storageActor(7)->add({27});
    advance(1);
    EXPECT_FALSE(bucketExists(2));
    manager.reset(); // the folder stops before the delay ran out
    EXPECT_EQ(bucketContents(*storage, 2), (std::vector<std::uint32_t>{42}));
    EXPECT_EQ(bucketContents(*storage, 7), (std::vector<std::uint32_t>{7, 27}));
    // Moves the clock directly because advance() would call the manager, which is already gone.
    time.advance(5); // the cancelled timers do nothing afterwards
    EXPECT_EQ(bucketContents(*storage, 2), (std::vector<std::uint32_t>{42}));
}

// A failed write leaves 20 pending, and the write started by adding 40 then stores both.
TEST_F(HashStorageActorTest, FailedWriteKeepsHashesForTheNextOne) {
    std::filesystem::create_directory(storage->bucketFileUrl(0)); // blocks the bucket file
    auto actor = manager->storageActor(0);
    actor->add({20});
    advance(3);
    EXPECT_EQ(actor->pendingChanges(), (HashSet{20}));

    std::filesystem::remove(storage->bucketFileUrl(0));
    actor->add({40});
    advance(3);
    EXPECT_EQ(bucketContents(*storage, 0), (std::vector<std::uint32_t>{20, 40}));
    EXPECT_TRUE(actor->pendingChanges().empty());
}

TEST_F(HashStorageActorTest, ExplicitFlushWritesAtOnceAndNothingPendingWritesNothing) {
    auto actor = manager->storageActor(9);
    // With nothing pending, flush() does not even create an empty file.
    actor->flush();
    EXPECT_FALSE(bucketExists(9));
    actor->add({9});
    actor->flush();
    EXPECT_EQ(bucketContents(*storage, 9), (std::vector<std::uint32_t>{9}));
    advance(3);
    EXPECT_EQ(bucketContents(*storage, 9), (std::vector<std::uint32_t>{9}));
}

} // namespace
} // namespace trovix::storage
