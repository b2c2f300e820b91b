// The page-strip thumbnail loader over a real PDF and the real PDF worker: a
// page asked for goes before the background pass, the pass hands over only
// what fits and fills the caches with the rest, and a document without a
// page strip loads nothing.
#include "Trovix/models/detail/PageThumbnailsLoader.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PagePictureDiskCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace trovix;
using namespace trovix::models::detail;
namespace fs = std::filesystem;

namespace {

class PageThumbnailsLoaderTest : public ::testing::Test {
protected:
    /// A PDF of `pages` pages in the folder and its record.
    PimItem pdf(const std::string& name, int pages) {
        const auto file = root / name;
        fs::create_directories(root);
        std::vector<std::string> texts;
        for (int page = 0; page < pages; ++page) texts.push_back("Blatt " + std::to_string(page + 1));
        testsupport::writeTextPdf(file, texts);
        const WallTime when{};
        return PimItem(stableUuid(file.string()), file.string(), name, 4242, 0, pages, when, when, when,
                       PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, root,
                       std::nullopt, std::nullopt);
    }

    /// Shows `item`, handing over at most `passBytes` of the background pass.
    void show(const std::optional<PimItem>& item, std::size_t passBytes) {
        loader.show(item, passBytes, [this](std::int64_t page, auto image, bool asked) {
            std::lock_guard lock(mutex);
            handed.emplace_back(page, asked);
            if (!asked) passBytesHanded += processing::ImageMemoryCache::memoryCost(*image);
        });
    }

    testsupport::TempHome home;
    fs::path root = home.scratch() / "Belege";
    processing::ImageCache cache;
    processing::PdfPagePreview renderer;
    PageThumbnailsLoader loader{cache, renderer, processing::PagePictureDiskCache::shared()};
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, bool>> handed; // guarded by mutex
    std::size_t passBytesHanded = 0;                   // guarded by mutex
};

TEST_F(PageThumbnailsLoaderTest, APageAskedForGoesFirstAndThePassHandsOverOnlyWhatFits) {
    constexpr int pages = 30;
    const auto item = pdf("heft.pdf", pages);
    // A thumbnail of a 360 × 200 page is 200 × 111 pixels, about 89 KB: two fit.
    show(item, 250 * 1000);
    loader.want(pages - 1);
    loader.waitUntilIdle();

    std::lock_guard lock(mutex);
    ASSERT_EQ(handed.size(), 3u);
    const auto asked = std::find(handed.begin(), handed.end(), std::make_pair(std::int64_t{pages - 1}, true));
    ASSERT_NE(asked, handed.end());
    EXPECT_LE(asked - handed.begin(), 1) << "at most the page of the pass being drawn went before it";
    EXPECT_NE(std::find(handed.begin(), handed.end(), std::make_pair(std::int64_t{0}, false)), handed.end());
    EXPECT_NE(std::find(handed.begin(), handed.end(), std::make_pair(std::int64_t{1}, false)), handed.end());
    EXPECT_LE(passBytesHanded, 250u * 1000);
    for (int page = 0; page < pages; ++page)
        EXPECT_TRUE(cache.thumbCache.object(processing::ImageCache::key(item.urlString(), page)))
            << "the pass drew every page into the cache: " << page;
}

TEST_F(PageThumbnailsLoaderTest, ADocumentWithoutAPageStripAndPagesOutsideTheDocumentLoadNothing) {
    const auto single = pdf("zettel.pdf", 1);
    show(single, 1 << 20);
    loader.want(0);
    loader.waitUntilIdle();

    const auto two = pdf("doppel.pdf", 2);
    show(two, 0);
    for (const std::int64_t page : {-1, 2, 1000}) loader.want(page);
    loader.waitUntilIdle();
    show(std::nullopt, 1 << 20);
    loader.want(0);
    loader.waitUntilIdle();

    std::lock_guard lock(mutex);
    EXPECT_TRUE(handed.empty());
    EXPECT_TRUE(cache.thumbCache.object(processing::ImageCache::key(two.urlString(), 1))) << "the pass still ran";
}

TEST_F(PageThumbnailsLoaderTest, ASecondShowComesFromTheMemoryCacheAndANewShowStopsTheOldDocument) {
    const auto item = pdf("heft.pdf", 3);
    show(item, 1 << 20);
    loader.waitUntilIdle();
    fs::remove(item.url()); // nothing left to draw: what is handed now comes from the cache
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(handed.size(), 3u);
        handed.clear();
    }
    show(item, 1 << 20);
    loader.want(2);
    loader.waitUntilIdle();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(handed.size(), 4u) << "the page asked for and the pass, all from the cache";
        handed.clear();
    }

    // A long document replaced by nothing: whatever was handed before, nothing after.
    const auto longOne = pdf("band.pdf", 150);
    show(longOne, 1 << 30);
    show(std::nullopt, 1 << 30);
    std::size_t before = 0;
    {
        std::lock_guard lock(mutex);
        before = handed.size();
    }
    loader.waitUntilIdle();
    std::lock_guard lock(mutex);
    EXPECT_LE(handed.size(), before + 1) << "at most the page being handed over when the show came";
    EXPECT_LT(handed.size(), 150u);
}

} // namespace
