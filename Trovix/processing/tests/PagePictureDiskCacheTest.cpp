// The disk cache of pages drawn on demand: the least recently used pictures
// leave beyond the byte limit, also in the order left by an earlier run, and
// a picture it can't read is a miss.
#include "Trovix/processing/PagePictureDiskCache.hpp"

#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::processing {
namespace {

class PagePictureDiskCacheTest : public ::testing::Test {
protected:
    // The bytes one page stores (every page here is alike).
    std::uintmax_t pageBytes() {
        PagePictureDiskCache measuring(home.scratch() / "measure");
        measuring.store("p", page);
        return measuring.totalBytes();
    }
    bool holds(const std::string& key) const {
        return std::filesystem::exists(folder / PagePictureDiskCache::fileName(key));
    }

    testsupport::TempHome home;
    std::filesystem::path folder = home.scratch() / "pages";
    Bitmap page = Bitmap::white(300, 400);
};

TEST_F(PagePictureDiskCacheTest, theLeastRecentlyUsedPicturesLeaveBeyondTheLimit) {
    const auto one = pageBytes();
    ASSERT_GT(one, 0u);
    PagePictureDiskCache cache(folder, one * 5 / 2);
    cache.store("a", page);
    cache.store("b", page);
    const auto read = cache.picture("a");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->width, 300);
    EXPECT_EQ(read->height, 400);

    cache.storeLater("c", std::make_shared<const Bitmap>(page));
    cache.drain();
    EXPECT_TRUE(holds("a")) << "read last, kept";
    EXPECT_FALSE(holds("b")) << "used least recently, removed";
    EXPECT_TRUE(holds("c"));
    EXPECT_FALSE(cache.picture("b"));
    EXPECT_LE(cache.totalBytes(), cache.byteLimit());

    // A later run takes the order from the files: "a" was used before "c".
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(folder / PagePictureDiskCache::fileName("a"), now - std::chrono::hours(1));
    std::filesystem::last_write_time(folder / PagePictureDiskCache::fileName("c"), now);
    PagePictureDiskCache again(folder, one * 5 / 2);
    EXPECT_EQ(again.totalBytes(), 2 * one);
    again.store("d", page);
    EXPECT_FALSE(holds("a"));
    EXPECT_TRUE(holds("c"));
    EXPECT_TRUE(holds("d"));

    PagePictureDiskCache tiny(home.scratch() / "tiny", one / 2);
    tiny.store("big", page);
    EXPECT_EQ(tiny.totalBytes(), 0u) << "a picture above the limit is not kept";
}

TEST_F(PagePictureDiskCacheTest, aFileThatCantBeReadIsAMissAndGoes) {
    PagePictureDiskCache cache(folder);
    cache.store("x", page);
    std::ofstream(folder / PagePictureDiskCache::fileName("x"), std::ios::trunc) << "not a picture";
    EXPECT_FALSE(cache.picture("x"));
    EXPECT_FALSE(std::filesystem::exists(folder / PagePictureDiskCache::fileName("x")));
    EXPECT_EQ(cache.totalBytes(), 0u);
}

} // namespace
} // namespace trovix::processing
