// Stored page images and thumbnails: names, replacement and the batched
// thumbnail loader of the page strip, with thumbnails of PDFs drawn on demand.
#include "Trovix/processing/DetailsThumbsImageLoaderAsync.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PagePictureDiskCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"

#include "ProcessingTestItems.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace trovix::processing {
namespace {

std::string pngOfWidth(int width) {
    static std::map<int, std::string> encoded; // the loader tests store hundreds of files
    auto& png = encoded[width];
    if (png.empty()) png = internal::encodePng(Bitmap::white(width, 2)).value();
    return png;
}

class PageImagesTest : public ::testing::Test {
protected:
    void SetUp() override { ImageCache::shared().thumbCache.removeAllObjects(); }
    std::filesystem::path root() const { return home.scratch() / "Archive"; }
    std::filesystem::path document() const { return root() / "2024" / "Bill.pdf"; }

    testsupport::TempHome home;
};

TEST_F(PageImagesTest, namesAndReplacement) {
    EXPECT_EQ(SavePimImagesHelper::pageImageName("Bill.pdf", 12), "Bill.pdf_pimimage_#12.png");
    EXPECT_EQ(SavePimImagesHelper::thumbnailName("Bill.pdf", 3), "Bill.pdf_thumbmage_#3.png");

    const SavePimImagesHelper helper(root());
    rootFolderDataDirectoryUrl(root()); // the folder's storage, as its stores make it
    EXPECT_FALSE(helper.thumbnail(document(), 3).has_value());
    helper.removePictures(3, document());
    EXPECT_FALSE(existingPimDataDirectoryUrl(document().parent_path(), root()).has_value())
        << "reading and removing pictures that aren't there make no image folder";
    helper.saveThumbnail(pngOfWidth(7), 3, document());
    helper.saveThumbnail(pngOfWidth(9), 3, document());
    const auto folder = pimDataDirectoryUrl(document().parent_path(), root());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::filesystem::path>{"Bill.pdf_thumbmage_#3.png"});
    EXPECT_EQ(helper.thumbnail(document(), 3)->width, 9);
    EXPECT_FALSE(helper.pageImage(document(), 3).has_value());
}

class ThumbLoaderTest : public PageImagesTest {
protected:
    PimItem documentWithPages(long long pages, long long stored) {
        // Written directly: the helper's crash-safe writes sync every file,
        // which hundreds of set-up files don't need.
        const auto folder = SavePimImagesHelper(root()).imageFolder(document()).value();
        for (long long i = 0; i < stored; ++i)
            std::ofstream(folder / SavePimImagesHelper::thumbnailName("Bill.pdf", i), std::ios::binary)
                << pngOfWidth(static_cast<int>(i % 50) + 1);
        auto base = testing::documentItem(document(), root());
        return PimItem(base.id(), base.urlString(), base.fileName(), base.combinedHash(), 0, pages,
                       base.fileModifiedDate(), base.fileCreatedDate(), base.fileContentCreatedDate(),
                       PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, root(),
                       std::nullopt, std::nullopt);
    }
    std::vector<std::size_t> deliveries(const PimItem& item) {
        std::vector<std::size_t> sizes;
        std::mutex mutex;
        DetailsThumbsImageLoaderAsync loader;
        loader.loadThumbnails(item, [&](const std::vector<ThumbImage>& thumbs) {
            std::lock_guard lock(mutex);
            sizes.push_back(thumbs.size());
            for (std::size_t i = 1; i < thumbs.size(); ++i) EXPECT_LT(thumbs[i - 1].index, thumbs[i].index);
        });
        loader.waitUntilIdle();
        return sizes;
    }
};

TEST_F(ThumbLoaderTest, deliversFirstTwentyThenEveryHundred) {
    EXPECT_EQ(deliveries(documentWithPages(20, 20)), (std::vector<std::size_t>{20}));
    EXPECT_EQ(deliveries(documentWithPages(21, 21)), (std::vector<std::size_t>{20, 21}));
    EXPECT_EQ(deliveries(documentWithPages(250, 250)), (std::vector<std::size_t>{20, 120, 220, 250}));
    // Pages without a stored thumbnail are left out.
    ImageCache::shared().thumbCache.removeAllObjects();
    std::filesystem::remove_all(pimDataDirectoryUrl(document().parent_path(), root()));
    clearStorageFolderCaches();
    EXPECT_EQ(deliveries(documentWithPages(30, 5)), (std::vector<std::size_t>{5, 5}));
}

TEST_F(ThumbLoaderTest, singlePageAndEmptyDocumentsHaveNoStrip) {
    for (long long pages : {1, 0, -1}) EXPECT_TRUE(deliveries(documentWithPages(pages, 1)).empty()) << pages;
}

TEST_F(ThumbLoaderTest, secondThumbnailLoadComesFromTheCache) {
    const auto item = documentWithPages(3, 3);
    EXPECT_EQ(deliveries(item), (std::vector<std::size_t>{3}));
    std::filesystem::remove_all(pimDataDirectoryUrl(document().parent_path(), root()));
    EXPECT_EQ(deliveries(item), (std::vector<std::size_t>{3}));
}

TEST_F(ThumbLoaderTest, loadingNothingCancelsTheRunningLoad) {
    const auto item = documentWithPages(150, 150);
    ImageCache::shared().thumbCache.removeAllObjects();
    std::atomic<int> calls{0};
    DetailsThumbsImageLoaderAsync loader;
    // The first delivery cancels the load from inside its own callback.
    loader.loadThumbnails(item, [&](const std::vector<ThumbImage>&) {
        if (++calls == 1) loader.loadThumbnails(std::nullopt, {});
    });
    while (calls.load() == 0) std::this_thread::yield();
    loader.waitUntilIdle();
    EXPECT_EQ(calls.load(), 1) << "a load cancelled by its own callback delivers nothing more";

    // Cancelled from outside: whatever was delivered before, nothing after.
    std::atomic<int> secondLoad{0};
    std::atomic<int> emptyLoad{0};
    loader.loadThumbnails(item, [&](const std::vector<ThumbImage>&) { ++secondLoad; });
    loader.loadThumbnails(std::nullopt, [&](const std::vector<ThumbImage>&) { ++emptyLoad; });
    const int deliveredBeforeCancel = secondLoad.load();
    loader.waitUntilIdle();
    EXPECT_EQ(secondLoad.load(), deliveredBeforeCancel) << "a cancelled load delivers nothing more";
    EXPECT_EQ(emptyLoad.load(), 0) << "loading nothing delivers nothing";
}

// The loader's thumbnails of a real PDF, drawn in the PDF worker when none is
// stored, with a disk cache of the test's own.
class DrawnThumbLoaderTest : public ThumbLoaderTest {
protected:
    std::map<long long, std::pair<int, int>> sizes(const PimItem& item) {
        std::map<long long, std::pair<int, int>> found;
        std::mutex mutex;
        DetailsThumbsImageLoaderAsync loader(renderer, diskCache);
        loader.loadThumbnails(item, [&](const std::vector<ThumbImage>& thumbs) {
            std::lock_guard lock(mutex);
            for (const auto& thumb : thumbs) found[thumb.index] = {thumb.image->width, thumb.image->height};
        });
        loader.waitUntilIdle();
        diskCache.drain();
        return found;
    }
    void writePdf(testsupport::PdfPageStyle style) {
        std::filesystem::create_directories(document().parent_path());
        testsupport::writeTextPdf(document(), {"Rechnung Lighthouse", "Anlage Kasse", "Summe 12,50"}, style);
    }

    PdfPagePreview renderer;
    PagePictureDiskCache diskCache{home.scratch() / "drawn"};
};

TEST_F(DrawnThumbLoaderTest, aPdfWithoutStoredThumbnailsHasThemDrawnKeptAndDrawnAgainWhenEdited) {
    writePdf({360, 200, 28});
    const auto item = documentWithPages(3, 0);
    using Sizes = std::map<long long, std::pair<int, int>>;
    EXPECT_EQ(sizes(item), (Sizes{{0, {200, 111}}, {1, {200, 111}}, {2, {200, 111}}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(diskCache.folder()), {}), 3);

    // Kept on disk: a new start (empty memory cache) draws nothing. The file
    // is made undrawable, keeping its size and time, to show it.
    const auto bytes = std::filesystem::file_size(document());
    const auto drawnAt = std::filesystem::last_write_time(document());
    std::ofstream(document(), std::ios::binary) << std::string(bytes, 'x');
    std::filesystem::last_write_time(document(), drawnAt);
    ImageCache::shared().thumbCache.removeAllObjects();
    EXPECT_EQ(sizes(item), (Sizes{{0, {200, 111}}, {1, {200, 111}}, {2, {200, 111}}}));

    // A stored thumbnail (an index made before) comes first.
    ImageCache::shared().thumbCache.removeAllObjects();
    SavePimImagesHelper(root()).saveThumbnail(pngOfWidth(7), 1, document());
    EXPECT_EQ(sizes(item)[1], std::pair(7, 2));
    std::filesystem::remove(*SavePimImagesHelper(root()).imageFolder(document()) /
                            SavePimImagesHelper::thumbnailName("Bill.pdf", 1));

    // The file edited (its pages now upright): drawn anew, not read from disk.
    writePdf({200, 360, 28});
    std::filesystem::last_write_time(document(), drawnAt + std::chrono::seconds(5));
    ImageCache::shared().thumbCache.removeAllObjects();
    EXPECT_EQ(sizes(item), (Sizes{{0, {200, 360}}, {1, {200, 360}}, {2, {200, 360}}}));

    // A PDF that is gone has nothing to draw.
    ImageCache::shared().thumbCache.removeAllObjects();
    std::filesystem::remove(document());
    EXPECT_TRUE(sizes(item).empty());
}

TEST(ImageMemoryCacheTest, evictsLeastRecentlyUsedBeyondTheCostLimit) {
    ImageMemoryCache cache(100);
    auto image = std::make_shared<const Bitmap>(Bitmap::white(1, 1));
    cache.setObject("a", image, 40);
    cache.setObject("b", image, 40);
    EXPECT_TRUE(cache.object("a"));
    cache.setObject("c", image, 40);
    EXPECT_TRUE(cache.object("a"));
    EXPECT_FALSE(cache.object("b"));
    EXPECT_TRUE(cache.object("c"));
    cache.setObject("huge", image, 101);
    EXPECT_FALSE(cache.object("huge"));
}

} // namespace
} // namespace trovix::processing
