// Stored page images and thumbnails: names, replacement and the thumbnails of
// the page strip, with thumbnails of PDFs drawn on demand.
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PagePictureDiskCache.hpp"
#include "Trovix/processing/PageThumbnail.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

namespace trovix::processing {
namespace {

std::string pngOfWidth(int width) {
    static std::map<int, std::string> encoded;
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

// The thumbnails of the page strip from pageThumbnail(): a stored one first,
// else for a PDF one drawn in the PDF worker, kept in a disk cache of the
// test's own.
class PageThumbnailTest : public PageImagesTest {
protected:
    using Sizes = std::map<long long, std::pair<int, int>>;
    /// The thumbnails there are, by page, of the document counted with
    /// `pages` pages, asked for the pages around it too (-2 … pages+1).
    Sizes sizes(long long pages) {
        Sizes found;
        for (long long page = -2; page <= std::max(pages, 0LL) + 1; ++page)
            if (const auto image = pageThumbnail(root(), document(), document(), page, pages, renderer, diskCache))
                found[page] = {image->width, image->height};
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

TEST_F(PageThumbnailTest, aStoredThumbnailComesFirstAndAPageWithoutOneOfAnotherKindHasNone) {
    const std::filesystem::path scan = root() / "2024" / "Scan.png";
    SavePimImagesHelper helper(root());
    helper.saveThumbnail(pngOfWidth(9), 0, scan);
    EXPECT_EQ(pageThumbnail(root(), scan, scan, 0, 2, renderer, diskCache)->width, 9);
    EXPECT_EQ(pageThumbnail(root(), scan, scan, 1, 2, renderer, diskCache), nullptr) << "not a PDF: nothing to draw";
}

TEST_F(PageThumbnailTest, aPdfWithoutStoredThumbnailsHasThemDrawnKeptAndDrawnAgainWhenEdited) {
    writePdf({360, 200, 28});
    EXPECT_EQ(sizes(3), (Sizes{{0, {200, 111}}, {1, {200, 111}}, {2, {200, 111}}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(diskCache.folder()), {}), 3);

    // Kept on disk: drawn once, read back later. The file is made undrawable,
    // keeping its size and time, to show it.
    const auto bytes = std::filesystem::file_size(document());
    const auto drawnAt = std::filesystem::last_write_time(document());
    std::ofstream(document(), std::ios::binary) << std::string(bytes, 'x');
    std::filesystem::last_write_time(document(), drawnAt);
    EXPECT_EQ(sizes(3), (Sizes{{0, {200, 111}}, {1, {200, 111}}, {2, {200, 111}}}));

    // A stored thumbnail (an index made before) comes first.
    SavePimImagesHelper(root()).saveThumbnail(pngOfWidth(7), 1, document());
    EXPECT_EQ(sizes(3)[1], std::pair(7, 2));
    std::filesystem::remove(*SavePimImagesHelper(root()).imageFolder(document()) /
                            SavePimImagesHelper::thumbnailName("Bill.pdf", 1));

    // The file edited (its pages now upright): drawn anew, not read from disk.
    writePdf({200, 360, 28});
    std::filesystem::last_write_time(document(), drawnAt + std::chrono::seconds(5));
    EXPECT_EQ(sizes(3), (Sizes{{0, {200, 360}}, {1, {200, 360}}, {2, {200, 360}}}));

    // A PDF that is gone has nothing to draw.
    std::filesystem::remove(document());
    EXPECT_TRUE(sizes(3).empty());
}

TEST_F(PageThumbnailTest, aPageOutsideTheDocumentHasNoneWhateverIsStoredForIt) {
    // Read before with five scanned pages, whose thumbnails were stored; the
    // PDF has three pages now, read from their text layer.
    writePdf({360, 200, 28});
    const SavePimImagesHelper helper(root());
    for (const long long page : {3, 4}) helper.saveThumbnail(pngOfWidth(5), page, document());
    EXPECT_EQ(sizes(3), (Sizes{{0, {200, 111}}, {1, {200, 111}}, {2, {200, 111}}}));
    for (const long long uncounted : {0, -1}) EXPECT_TRUE(sizes(uncounted).empty()) << uncounted;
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
