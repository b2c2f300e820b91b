// Pages drawn for the detail pane in the PDF worker: the pictures equal the
// page images processing draws (at full and at low resolution), files that
// give no picture, a page that never finishes, cancellation, a file replaced
// between two pages, and the workers kept for the next page.
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/internal/PageRendering.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <utility>

namespace trovix::processing {
namespace {

class PdfPagePreviewTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name) const { return home.scratch() / name; }

    /// The page as processing draws its page image, in this process.
    static Bitmap pageImage(const std::filesystem::path& pdf, int page) {
        return internal::renderPage(*PdfDocument::open(pdf), page, false).value();
    }

    testsupport::TempHome home;
};

TEST_F(PdfPagePreviewTest, eachPageIsTheStoredPageImageOfThatPage) {
    const auto pdf = file("bericht.pdf");
    testsupport::writeTextPdf(pdf, {"Kapitel eins", "Kapitel zwei", "Kapitel drei"});
    PdfPagePreview preview;
    for (int page : {0, 2, 1}) {
        const auto drawn = preview.render(pdf, page);
        ASSERT_TRUE(drawn) << page;
        const auto expected = pageImage(pdf, page);
        EXPECT_EQ(drawn->width, 1440) << "360 points at scale 4";
        EXPECT_EQ(drawn->height, 800);
        EXPECT_TRUE(drawn->rgba == expected.rgba) << "page " << page;
    }
    EXPECT_FALSE(pageImage(pdf, 0).rgba == pageImage(pdf, 1).rgba) << "the pages differ";
    EXPECT_EQ(preview.idleWorkerCount(), 1u) << "one worker served the pages one after another";

    // In low resolution: the low-resolution page image, half as wide.
    const auto low = preview.render(pdf, 1, {}, true);
    ASSERT_TRUE(low);
    EXPECT_EQ(low->width, 720);
    EXPECT_TRUE(low->rgba == internal::renderPage(*PdfDocument::open(pdf), 1, true).value().rgba);
}

TEST_F(PdfPagePreviewTest, filesWithoutThatPageGiveNothing) {
    const auto good = file("good.pdf");
    testsupport::writeTextPdf(good, {"Eine Seite"});
    testsupport::writeEncryptedPdf(good, file("locked.pdf"), "user-secret");
    testsupport::writeEncryptedPdf(good, file("owner-only.pdf"), "");
    std::ofstream(file("garbage.pdf"), std::ios::binary) << std::string(4096, '\x07');
    std::ofstream(file("zero-pages.pdf"), std::ios::binary)
        << "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
           "2 0 obj <</Type /Pages /Kids [] /Count 0>> endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n";
    const struct {
        const char* name;
        int page;
        bool drawn;
    } cases[] = {
        {"good.pdf", 0, true},    {"good.pdf", 1, false},    {"good.pdf", -1, false},      {"owner-only.pdf", 0, true},
        {"locked.pdf", 0, false}, {"garbage.pdf", 0, false}, {"zero-pages.pdf", 0, false}, {"missing.pdf", 0, false},
    };
    PdfPagePreview preview;
    for (const auto& c : cases) EXPECT_EQ(preview.render(file(c.name), c.page).has_value(), c.drawn) << c.name;
    EXPECT_TRUE(preview.render(good, 0)) << "the worker still serves after refusals";
}

TEST_F(PdfPagePreviewTest, aPageThatNeverFinishesCostsOnlyItsWorker) {
    const auto endless = file("endless.pdf");
    testsupport::writePdfWithEndlessPage(endless, "Erste Seite");
    // The limit also bounds the next, ordinary page: generous, for loaded machines.
    PdfPagePreview preview(std::chrono::seconds(8));
    EXPECT_FALSE(preview.render(endless, 1));
    EXPECT_EQ(preview.idleWorkerCount(), 0u) << "the worker that missed its time is gone";
    EXPECT_TRUE(preview.render(endless, 0)) << "a new worker draws the next page";
}

TEST_F(PdfPagePreviewTest, aCancelledPageEndsItsWorkerAtOnce) {
    const auto endless = file("endless.pdf");
    testsupport::writePdfWithEndlessPage(endless, "Erste Seite");
    PdfPagePreview preview; // the default time limit: only the cancel ends the wait
    std::atomic<int> asked = 0;
    EXPECT_FALSE(preview.render(endless, 1, [&] { return ++asked > 2; }));
    EXPECT_EQ(preview.idleWorkerCount(), 0u);
}

TEST_F(PdfPagePreviewTest, aCroppedPageIsDrawnAsShownAtTheSizeAsked) {
    const auto pdf = file("beschnitten.pdf");
    // 360 × 200 points turned a quarter, 30 points cropped off each side: 140 × 300 points are shown.
    testsupport::writeTurnedTextPdf(pdf, {"Quer gedreht", "und beschnitten"}, 90, 30);
    const auto bounds = PdfDocument::open(pdf)->pageBounds(0);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(std::pair(bounds->width, bounds->height), std::pair(140.0, 300.0));
    PdfPagePreview preview;
    const auto page = preview.render(pdf, 0);
    ASSERT_TRUE(page);
    EXPECT_EQ(std::pair(page->width, page->height), std::pair(560, 1200)) << "scale 4";
    const auto thumbnail = preview.renderThumbnail(pdf, 0, 100);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(std::pair(thumbnail->width, thumbnail->height), std::pair(100, 214));
}

TEST_F(PdfPagePreviewTest, aFileReplacedBetweenTwoPagesIsReadAgain) {
    const auto pdf = file("wechsel.pdf");
    testsupport::writeTextPdf(pdf, {"Alter Inhalt"});
    PdfPagePreview preview;
    const auto before = preview.render(pdf, 0);
    testsupport::writeTextPdf(file("neu.pdf"), {"Neuer Inhalt", "Zweite Seite"});
    std::filesystem::rename(file("neu.pdf"), pdf);
    const auto after = preview.render(pdf, 0);
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(after->rgba == pageImage(pdf, 0).rgba);
    EXPECT_FALSE(after->rgba == before->rgba);
    EXPECT_TRUE(preview.render(pdf, 1)) << "the new file's second page";
}

} // namespace
} // namespace trovix::processing
