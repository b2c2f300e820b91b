// The page picture loader over real files and the real PDF worker: which
// source answers for pictures, converted Office files and PDFs that give no
// picture, short texts drawn when looked at and kept on disk, a picture an
// older index stored, the cache answering a second load, a stopped load
// that calls nothing back, and documents whose path now leads out of their
// folder.
#include "Trovix/models/detail/DetailsImageLoaderAsync.hpp"

#include "Platform/DirectoryHandles.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/indexing/DocumentHelpers.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PagePictureDiskCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/processing/PimItemsProcessingText.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include <fcntl.h>

using namespace trovix;
using namespace trovix::models::detail;
namespace fs = std::filesystem;

namespace {

// Loads single pages through a DetailsImageLoaderAsync and checks the picture and the
// height-to-width ratio it answers with. Each test writes its files below a temporary home,
// describes one with item() and calls load(), which blocks until the answer is in. The loader
// shares the fixture's memory and disk caches, so a test can empty the one or overwrite a file of
// the other to learn which source answered. The memory cache answers without looking at the file,
// so a test that changes a file has to empty it first.
class DetailsImageLoaderAsyncTest : public ::testing::Test {
protected:
    /// A document record of `file` with `pages` pages in the folder `root`.
    PimItem item(const fs::path& file, std::int64_t pages = 1) const {
        // The dates and the hash are constants and the id comes from the path, so the record stays
        // the same when a test rewrites the file. A change can be noticed only from the file
        // itself.
        const WallTime when{};
        return PimItem(stableUuid(file.string()), file.string(), file.filename().string(), 4242, 0, pages, when, when,
                       when, PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, root,
                       std::nullopt, std::nullopt);
    }

    struct Result {
        DetailImage image;
        double ratio;
    };
    /// Loads page `page` of `document` and waits for the answer.
    Result load(const PimItem& document, std::int64_t page) {
        std::optional<Result> result;
        loader.load(document, page, [&](DetailImage image, double ratio) { result = Result{image, ratio}; });
        // The callback writes to a local variable by reference, so the loader must be idle before
        // this function returns.
        loader.waitUntilIdle();
        EXPECT_TRUE(result) << "every load that is not stopped answers";
        // Without an answer the caller gets no picture and ratio 0, the same as for a page that
        // cannot be shown; the expectation above tells the two apart.
        return result.value_or(Result{});
    }

    testsupport::TempHome home;
    fs::path root = home.scratch() / "Belege";
    processing::ImageCache cache;
    processing::PdfPagePreview renderer;
    processing::PagePictureDiskCache disk{home.scratch() / "pages"};
    // Declared last, so it is destroyed before the caches and the renderer it was given.
    DetailsImageLoaderAsync loader{cache, renderer, disk};
};

TEST_F(DetailsImageLoaderAsyncTest, APictureFileServesEveryPageUnderItsOwnKey) {
    fs::create_directories(root);
    const auto png = root / "foto.PNG";
    testsupport::writeTextPng(png, "Foto", 400, 100);
    // The record has one page, yet page 3 is answered too: a picture file ignores the page number
    // except in the cache key. The ratio is 100 / 400 = 0.25.
    for (std::int64_t page : {0, 3}) {
        const auto [image, ratio] = load(item(png), page);
        ASSERT_TRUE(image) << page;
        EXPECT_EQ(image->width, 400);
        EXPECT_DOUBLE_EQ(ratio, 0.25);
        EXPECT_EQ(cache.detailCache.object(processing::ImageCache::key(png.string(), page)), image);
    }
}

TEST_F(DetailsImageLoaderAsyncTest, AConvertedOfficeFileShowsThePagesOfItsConvertedPdf) {
    fs::create_directories(root);
    const auto docx = root / "brief.docx";
    std::ofstream(docx) << "not a pdf";
    EXPECT_FALSE(load(item(docx, 2), 1).image) << "no conversion result yet";

    // The path from cloudWorkDirectory is used as the converted PDF itself, not as a folder around
    // it.
    testsupport::writeTextPdf(indexing::cloudWorkDirectory(item(docx, 2)), {"Seite eins", "Seite zwei"},
                              {.width = 300, .height = 600});
    cache.detailCache.removeAllObjects();
    const auto [image, ratio] = load(item(docx, 2), 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 600) << "300 points at the low resolution's scale 2";
    EXPECT_DOUBLE_EQ(ratio, 2.0);
}

TEST_F(DetailsImageLoaderAsyncTest, AShortTextsPageIsDrawnWhenLookedAtAndKeptOnDiskUntilTheFileChanges) {
    fs::create_directories(root);
    const auto note = root / "notiz.txt";
    std::ofstream(note) << "Milch kaufen\nAuto waschen\n";
    // A letter page has 612 × 792 points; at scale 2 it is 1224 pixels wide, and the ratio 792 /
    // 612 does not depend on the scale.
    const auto [drawn, ratio] = load(item(note), 0);
    ASSERT_TRUE(drawn) << "no picture was stored: the page is drawn";
    EXPECT_EQ(drawn->width, 1224) << "a letter page at the low resolution";
    EXPECT_DOUBLE_EQ(ratio, 792.0 / 612.0);
    const platform::UniqueFd file(::open(note.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(processing::PimItemsProcessingText::drawPage(note, file.get(), 0, true)->rgba, drawn->rgba)
        << "drawn as processing lays it out";
    // The page is written to disk in the background, so the size is read only after the writes
    // have ended.
    disk.drain();
    ASSERT_GT(disk.totalBytes(), 0u) << "the drawn page is kept on disk";

    // A second look after the memory cache was emptied reads the disk: the
    // kept file stands in for it here.
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(disk.folder())) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    // A width of 300 marks the disk as the source, since a page drawn again would be 1224 wide.
    testsupport::writeTextPng(kept.front(), "kept", 300, 200);
    cache.detailCache.removeAllObjects();
    ASSERT_TRUE(load(item(note), 0).image);
    EXPECT_EQ(load(item(note), 0).image->width, 300);

    // The 300 pixel picture is still on disk, so a width of 1224 afterwards shows that it no
    // longer counts for the longer file.
    std::ofstream(note, std::ios::app) << "Blumen gießen\n";
    cache.detailCache.removeAllObjects();
    const auto redrawn = load(item(note), 0).image;
    ASSERT_TRUE(redrawn);
    EXPECT_EQ(redrawn->width, 1224) << "the changed file is drawn anew";
    EXPECT_FALSE(load(item(note), 1).image) << "a short text has one page";
}

TEST_F(DetailsImageLoaderAsyncTest, APictureAnOlderIndexStoredIsShownAsBefore) {
    fs::create_directories(root);
    const auto note = root / "alt.txt";
    std::ofstream(note) << "Einkaufsliste\n";
    const auto pictures = processing::SavePimImagesHelper(root).imageFolder(note);
    ASSERT_TRUE(pictures);
    // The 500 × 700 picture has neither the width nor the shape of a drawn letter page, so the
    // width alone names its source.
    testsupport::writeTextPng(*pictures / processing::SavePimImagesHelper::pageImageName("alt.txt", 0), "alt", 500, 700);
    const auto image = load(item(note), 0).image;
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 500);
    // A write still pending would make the zero below pass too early.
    disk.drain();
    EXPECT_EQ(disk.totalBytes(), 0u) << "nothing was drawn";
}

TEST_F(DetailsImageLoaderAsyncTest, PdfsWithoutThePageGiveNoPicture) {
    fs::create_directories(root);
    const auto plain = root / "plain.pdf";
    testsupport::writeTextPdf(plain, {"Eins", "Zwei"});
    const auto locked = root / "locked.pdf";
    testsupport::writeEncryptedPdf(plain, locked, "geheim");
    const auto broken = root / "broken.pdf";
    std::ofstream(broken) << "%PDF-1.4 broken";
    const struct {
        fs::path file;
        // The plain file has pages 0 and 1, so 2 and -1 are the nearest indexes outside it on
        // either side.
        std::int64_t page;
    } cases[] = {{locked, 0}, {broken, 0}, {plain, 2}, {plain, -1}};
    for (const auto& c : cases) {
        const auto [image, ratio] = load(item(c.file), c.page);
        EXPECT_FALSE(image) << c.file << " " << c.page;
        EXPECT_EQ(ratio, 0.0) << c.file << " " << c.page;
    }
}

TEST_F(DetailsImageLoaderAsyncTest, TheSecondLoadComesFromTheCacheAndAStoppedLoadAnswersNothing) {
    fs::create_directories(root);
    const auto pdf = root / "bericht.pdf";
    testsupport::writeTextPdf(pdf, {"Eins", "Zwei"});
    const auto first = load(item(pdf, 2), 0).image;
    ASSERT_TRUE(first);
    fs::remove(pdf);
    // Comparing the pointers shows that the very same bitmap came back, not an equal one drawn
    // again.
    EXPECT_EQ(load(item(pdf, 2), 0).image, first) << "answered without the file";

    // The file is back and page 1 was not loaded before, so the load below would have a picture to
    // deliver if it were not stopped.
    testsupport::writeTextPdf(pdf, {"Eins", "Zwei"});
    std::atomic<int> answers = 0;
    loader.load(item(pdf, 2), 1, [&](DetailImage, double) { ++answers; });
    loader.cancel();
    // Waiting after the cancel gives a late answer the time to be counted.
    loader.waitUntilIdle();
    EXPECT_EQ(answers, 0);
}

TEST_F(DetailsImageLoaderAsyncTest, ADocumentWhosePathNowLeadsOutOfItsFolderShowsNoPage) {
    // Each would be drawn from what its link leads to; it is read through nothing.
    const auto outside = home.scratch() / "outside";
    fs::create_directories(outside);
    fs::create_directories(root);
    testsupport::writeTextPng(outside / "foto.png", "Geheim", 400, 100);
    std::ofstream(outside / "notiz.txt") << "Geheim\n";
    testsupport::writeTextPdf(outside / "bericht.pdf", {"Geheim"});
    // Here the last part of the path is a link; for Unter/bericht.pdf below, the file is an
    // ordinary one and only its folder is a link. Both kinds have to be refused.
    for (const char* name : {"foto.png", "notiz.txt", "bericht.pdf"}) fs::create_symlink(outside / name, root / name);
    fs::create_directory_symlink(outside, root / "Unter");
    for (const auto& file :
         {root / "foto.png", root / "notiz.txt", root / "bericht.pdf", root / "Unter" / "bericht.pdf"}) {
        const auto [image, ratio] = load(item(file), 0);
        EXPECT_FALSE(image) << file;
        EXPECT_EQ(ratio, 0.0) << file;
    }
}

} // namespace
