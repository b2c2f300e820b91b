/*
 * Checks the bucket files themselves: their names, their byte layout and how saving combines with
 * what is already stored. A save reads the bucket, merges the new hashes into it and writes the
 * result, so the tests compare both file sizes and loaded sets. An absent bucket, an empty one and
 * an unreadable one are three different outcomes of load().
 */
#include "Trovix/storage/HashStorageManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::storage {
namespace {

// A failed read marks the test as failed but does not stop it; the caller goes on with the
// returned string.
std::string fileBytes(const std::filesystem::path& p) {
    std::string out;
    EXPECT_TRUE(platform::readWholeFile(p, out));
    return out;
}

class HashStorageManagerTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    HashStorageManager storage{home.scratch() / "_folder" / HashStorageManager::directoryName};
    void SetUp() override { storage.createDirectoryIfNeeded(); }
};

TEST_F(HashStorageManagerTest, BucketFilesAreNamedWithoutLeadingZeros) {
    EXPECT_EQ(storage.bucketFileUrl(0).filename(), "hash_bucket_0.dat");
    EXPECT_EQ(storage.bucketFileUrl(19).filename(), "hash_bucket_19.dat");
    EXPECT_EQ(storage.bucketFileUrl(7).parent_path().filename(), "hash_storage_v9");
}

// An empty optional means never written, while an empty set means written without hashes. Saving
// an empty set therefore still creates the file.
TEST_F(HashStorageManagerTest, NeverWrittenBucketIsAbsentAndEmptySaveGivesEmptyFile) {
    EXPECT_FALSE(storage.load(3).has_value());
    storage.save({}, 3);
    EXPECT_EQ(std::filesystem::file_size(storage.bucketFileUrl(3)), 0u);
    auto loaded = storage.load(3);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->empty());
}

// 258 is 0x00000102, stored as 02 01 00 00. The expected strings carry an explicit length of 4
// because they contain zero bytes, at which a plain literal would end.
TEST_F(HashStorageManagerTest, HashesAreLittleEndian) {
    storage.save({258}, 0);
    EXPECT_EQ(fileBytes(storage.bucketFileUrl(0)), std::string("\x02\x01\x00\x00", 4));
    storage.save({0xA1B2C3D4u}, 1);
    EXPECT_EQ(fileBytes(storage.bucketFileUrl(1)), std::string("\xD4\xC3\xB2\xA1", 4));
}

// Two hashes of four bytes make 8 bytes, and saving 1 again must leave that size unchanged.
TEST_F(HashStorageManagerTest, SavesMergeAndNeverDuplicate) {
    storage.save({1}, 5);
    storage.save({256}, 5);
    EXPECT_EQ(std::filesystem::file_size(storage.bucketFileUrl(5)), 8u);
    storage.save({1}, 5);
    EXPECT_EQ(std::filesystem::file_size(storage.bucketFileUrl(5)), 8u);
    EXPECT_EQ(storage.load(5), (HashSet{1, 256}));
    EXPECT_FALSE(storage.load(6).has_value()) << "other buckets untouched";
}

// Six bytes hold the hash 5 and two stray bytes. The next save drops the stray bytes: the file has
// 8 bytes for 5 and 9, not the 10 that appending would give.
TEST_F(HashStorageManagerTest, PartialTrailingBytesAreIgnored) {
    std::ofstream(storage.bucketFileUrl(2), std::ios::binary) << std::string("\x05\x00\x00\x00\x07\x00", 6);
    EXPECT_EQ(storage.load(2), (HashSet{5}));
    storage.save({9}, 2);
    EXPECT_EQ(std::filesystem::file_size(storage.bucketFileUrl(2)), 8u);
    EXPECT_EQ(storage.load(2), (HashSet{5, 9}));
}

// Reporting such a bucket as absent would let save() replace its contents with the new hashes
// alone, so both calls must throw.
TEST_F(HashStorageManagerTest, UnreadableBucketThrowsAndSaveWritesNothing) {
    std::filesystem::create_directory(storage.bucketFileUrl(4)); // exists, but is no readable file
    EXPECT_THROW(storage.load(4), platform::FileError);
    EXPECT_THROW(storage.save({1}, 4), platform::FileError);
    EXPECT_TRUE(std::filesystem::is_directory(storage.bucketFileUrl(4)));
}

// save() does not create the directory itself; createDirectoryIfNeeded() has to come first, and
// here it also creates the parent folder.
TEST_F(HashStorageManagerTest, SaveWithoutDirectoryThrows) {
    HashStorageManager missing(home.scratch() / "nowhere" / HashStorageManager::directoryName);
    EXPECT_THROW(missing.save({1}, 0), platform::FileError);
    missing.createDirectoryIfNeeded();
    missing.save({1}, 0);
    EXPECT_EQ(missing.load(0), (HashSet{1}));
}

} // namespace
} // namespace trovix::storage
