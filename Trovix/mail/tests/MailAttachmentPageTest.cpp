// Attachment pages for display: scaling to at most 2400 pixels, hit marks
// from a generated PDF's text layer, the top-left origin, recognition marks
// on a generated picture and the recognition bound on the manual clock.
#include "Trovix/mail/hits/MailAttachmentPage.hpp"

#include "Trovix/processing/PimItemsProcessingImage.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

namespace trovix::mail {
namespace {

namespace fs = std::filesystem;

TEST(MailAttachmentPageTest, pagesAreScaledToALongerSideOf2400Pixels) {
    // The longer side sets the scale and the other side is cut off, not rounded: 3000 × 1500 is
    // scaled by 2400 / 3000 = 0.8 to 2400 × 1200, and 1000 × 2401 gives 1000 · 2400 / 2401 =
    // 999.58, so 999. A side of exactly 2400 still fits, and a small page such as 10 × 20 isn't
    // enlarged.
    const struct {
        int width, height, expectedWidth, expectedHeight;
    } cases[] = {{3000, 1500, 2400, 1200}, {2400, 2400, 2400, 2400}, {1000, 2401, 999, 2400}, {10, 20, 10, 20}};
    for (const auto& c : cases)
        EXPECT_EQ(MailAttachmentPage::displaySize(c.width, c.height), std::pair(c.expectedWidth, c.expectedHeight))
            << c.width << "x" << c.height;

    const auto large = std::make_shared<const processing::Bitmap>(processing::Bitmap::white(3000, 1500));
    const auto shown = MailAttachmentPage::displayImage(large);
    EXPECT_EQ(shown->width, 2400);
    EXPECT_EQ(shown->height, 1200);
    const auto fitting = std::make_shared<const processing::Bitmap>(processing::Bitmap::white(2400, 2400));
    // Compares the shared pointers, not the pixels: a fitting page must come back as the very same
    // bitmap.
    EXPECT_EQ(MailAttachmentPage::displayImage(fitting), fitting) << "a fitting page is not copied";
}

class MailAttachmentPageFileTest : public ::testing::Test {
protected:
    // Returns only a path; the caller writes the file. Creating the directory again does no harm,
    // so a test may ask for several files.
    fs::path file(const std::string& name) {
        fs::create_directories(home.scratch());
        return home.scratch() / name;
    }
    testsupport::TempHome home;
};

TEST_F(MailAttachmentPageFileTest, pdfMarksFollowTheTextLayerLineByLine) {
    const auto pdf = file("invoice.pdf");
    // The newline puts invoice at the end of one line and number at the start of the next, which
    // the first query needs to span a line break.
    testsupport::writeTextPdf(pdf, {"Please pay the invoice\nnumber 4711 today"}, {.width = 400, .height = 300});
    const auto document = processing::PdfDocument::open(pdf);
    ASSERT_NE(document, nullptr);
    const auto words = document->pageWords(0);
    const auto box = *document->pageBounds(0);

    // One word across the line break: one hit, two line rectangles.
    auto marks = MailAttachmentPage::pdfMarks(words, box, MailSearchTerms::fromQuery("invoice-number"), false);
    // The outer list has one entry per hit, the inner one a rectangle per line; a single rectangle
    // around both lines would also cover the words beside them.
    ASSERT_EQ(marks.size(), 1U);
    ASSERT_EQ(marks[0].size(), 2U);
    EXPECT_LT(marks[0][0].y, marks[0][1].y) << "the first line lies above the second (origin top left)";
    EXPECT_GT(marks[0][0].x, marks[0][1].x) << "invoice ends the first line, number starts the second";
    for (const auto& rect : marks[0]) {
        EXPECT_GT(rect.width, 0);
        EXPECT_GT(rect.height, 0);
        // Marks are fractions of the page, so an edge ends at 1 at the latest; the extra 0.0001
        // allows for rounding.
        EXPECT_LE(rect.x + rect.width, 1.0001);
        EXPECT_LE(rect.y + rect.height, 1.0001);
    }

    // The query names the words against their order on the page: pay is on the first line and
    // today on the second, and the marks follow the page.
    marks = MailAttachmentPage::pdfMarks(words, box, MailSearchTerms::fromQuery("today pay"), false);
    ASSERT_EQ(marks.size(), 2U) << "one inner list per hit, in text order";
    EXPECT_LT(marks[0][0].y, marks[1][0].y);

    EXPECT_TRUE(MailAttachmentPage::pdfMarks(words, {400, 0}, MailSearchTerms::fromQuery("invoice"), false).empty())
        << "a page box without height marks nothing";
    EXPECT_TRUE(MailAttachmentPage::pdfMarks(words, box, MailSearchTerms::fromQuery("kakadu"), false).empty());
}

TEST(MailAttachmentPageTest, marksAreMeasuredFromThePagesTopLeftCorner) {
    // A media box of 600 × 800 points; the word's line runs from y 700 to 720
    // (bottom-left origin), so its mark starts at (800 − 720) / 800 = 0.1.
    const processing::PageWord word{"Kakadu", 60.0 / 600, 700.0 / 800, 180.0 / 600, 720.0 / 800, false, true};
    // The word carries left, bottom, right and top as fractions: 0.1, 700 / 800 = 0.875, 180 / 600
    // = 0.3 and 720 / 800 = 0.9. That gives a width of 0.3 − 0.1 = 0.2 and a height of 0.9 − 0.875
    // = 0.025; only y is turned over, to 1 − 0.9.
    const auto marks = MailAttachmentPage::pdfMarks({word}, {600, 800}, MailSearchTerms::fromQuery("kakadu"), false);
    ASSERT_EQ(marks.size(), 1U);
    ASSERT_EQ(marks[0].size(), 1U);
    EXPECT_NEAR(marks[0][0].x, 0.1, 1e-9);
    EXPECT_NEAR(marks[0][0].y, 0.1, 1e-9);
    EXPECT_NEAR(marks[0][0].width, 0.2, 1e-9);
    EXPECT_NEAR(marks[0][0].height, 0.025, 1e-9);
}

TEST_F(MailAttachmentPageFileTest, recognitionMarksTheWordsOfAPicture) {
    const auto png = file("scan.png");
    testsupport::writeTextPng(png, "Quittung Kakadu", 800, 200, 60);
    auto bitmap = processing::PimItemsProcessingImage::loadCGImage(png).bitmap;
    ASSERT_TRUE(bitmap.has_value());
    const auto image = std::make_shared<const processing::Bitmap>(std::move(*bitmap));
    const auto marks = MailAttachmentPage::ocrMarks(image, nullptr, MailSearchTerms::fromQuery("kakadu"), false);
    ASSERT_TRUE(marks.has_value());
    ASSERT_EQ(marks->size(), 1U);
    ASSERT_EQ((*marks)[0].size(), 1U);
    EXPECT_GT((*marks)[0][0].x, 0.3) << "Kakadu is the right-hand word";
}

TEST_F(MailAttachmentPageFileTest, recognitionPastItsBoundGivesNoMarks) {
    // Must stand before recognition starts, so that its bound is counted on this clock and not in
    // real time.
    testsupport::ManualTime time;
    const auto png = file("page.png");
    std::string lines;
    // Thirty lines keep recognition busy; were it done before the clock moves, marks would come
    // back instead of no value.
    for (int i = 0; i < 30; ++i) lines += "Rechnung Nummer " + std::to_string(4711 + i) + " Garten Kakadu\n";
    testsupport::writeTextPng(png, lines, 2400, 2400, 30);
    auto bitmap = processing::PimItemsProcessingImage::loadCGImage(png).bitmap;
    ASSERT_TRUE(bitmap.has_value());
    const auto image = std::make_shared<const processing::Bitmap>(std::move(*bitmap));
    // ocrMarks blocks its caller, so it needs a thread of its own while this one moves the clock.
    // With the launch policy left open, the call might not start until get(), and the timer
    // awaited below would never appear. The borrowed image outlives the call because get() waits
    // for its end.
    auto marks = std::async(std::launch::async, [&] {
        return MailAttachmentPage::ocrMarks(image, nullptr, MailSearchTerms::fromQuery("kakadu"), false);
    });
    // If the clock moved before the bound is scheduled, the deadline would be counted from after
    // the jump and wouldn't be reached.
    testsupport::waitUntil([&] { return time.scheduler.pending() == 1U; });
    time.advance(30);
    EXPECT_EQ(marks.get(), std::nullopt);
}

} // namespace
} // namespace trovix::mail

namespace trovix::mail {
namespace {

// Binary mode keeps the bytes as they are on every platform. A file that can't be opened gives an
// empty string, not an error.
std::string pageTestBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST_F(MailAttachmentPageFileTest, pagesAreRenderedMarkedOrLeftForRecognition) {
    const auto pdf = file("two.pdf");
    // The first text has exactly 40 characters with its spaces, just enough for a text page; the 4
    // of Scan leave the second page for recognition.
    testsupport::writeTextPdf(pdf, {"The invoice for the garden work of March", "Scan"}, {.width = 400, .height = 300});
    const auto bytes = pageTestBytes(pdf);
    const auto terms = MailSearchTerms::fromQuery("invoice");

    auto rendered = renderMailAttachmentPageData(bytes, {"2", MailAttachmentKind::pdf, 1}, terms, false);
    ASSERT_EQ(rendered.phase, MailPagePhase::ready);
    ASSERT_TRUE(rendered.page && rendered.page->marks);
    EXPECT_EQ(rendered.page->marks->size(), 1U) << "a text page is marked from its layer";
    // Marks and ocrImage take turns: a page marked from its layer carries no picture to recognise,
    // and a page left for recognition carries no marks yet.
    EXPECT_EQ(rendered.page->ocrImage, nullptr);
    EXPECT_EQ(rendered.page->pageCount, 2);
    EXPECT_EQ(rendered.page->image->width, 600) << "rendered at 1.5 times its size";

    rendered = renderMailAttachmentPageData(bytes, {"2", MailAttachmentKind::pdf, 2}, terms, false);
    ASSERT_TRUE(rendered.page);
    EXPECT_FALSE(rendered.page->marks.has_value()) << "fewer than 40 characters: a scan";
    EXPECT_NE(rendered.page->ocrImage, nullptr);

    // Pages count from 1, so 3 lies past the end and 0 before the start. The last target reads PDF
    // bytes as a picture: the kind comes from the target and isn't corrected from the bytes.
    for (const auto& target : {MailPageTarget{"2", MailAttachmentKind::pdf, 3}, MailPageTarget{"2", MailAttachmentKind::pdf, 0},
                               MailPageTarget{"2", MailAttachmentKind::image, 1}})
        EXPECT_EQ(renderMailAttachmentPageData(bytes, target, terms, false).phase, MailPagePhase::unreadable)
            << target.page;

    const auto png = file("scan.png");
    testsupport::writeTextPng(png, "Quittung", 300, 100, 40);
    rendered = renderMailAttachmentPageData(pageTestBytes(png), {"3", MailAttachmentKind::image, 1}, terms, false);
    ASSERT_TRUE(rendered.page);
    EXPECT_EQ(rendered.page->pageCount, 1);
    EXPECT_NE(rendered.page->ocrImage, nullptr) << "pictures are marked by recognition";
    EXPECT_EQ(renderMailAttachmentPageData(pageTestBytes(png), {"3", MailAttachmentKind::image, 2}, terms, false).phase,
              MailPagePhase::unreadable);
}

} // namespace
} // namespace trovix::mail
