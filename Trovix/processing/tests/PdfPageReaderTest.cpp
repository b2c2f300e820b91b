// Reading PDFs page by page for their text: text-layer pages give their own
// lines, scanned pages are recognised (also where a text layer lies over a
// picture that the page draws from a hiding place), files that aren't PDFs
// don't open, and a page that never finishes ends the reading at the page
// time limit.
#include "Trovix/processing/PdfPageReader.hpp"

#include "Trovix/processing/internal/PdfWorkerProtocol.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::processing {
namespace {

std::string joinedLines(const SlimOcrLines& lines) {
    std::string text;
    for (const auto& line : lines.lines) text += line.text + "\n";
    return text;
}

class PdfPageReaderTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name) const {
        std::filesystem::create_directories(home.scratch());
        return home.scratch() / name;
    }
    testsupport::TempHome home;
    const SlimOcr slimOcr;
};

TEST_F(PdfPageReaderTest, textLayerPagesGiveTheirLinesAndScannedPagesAreRecognised) {
    const auto text = file("text.pdf");
    testsupport::writeTextPdf(text, {"Erste Seite Vertrag", "Zweite Seite Anlage"});
    PdfPageReader reader(text, std::chrono::seconds(60));
    ASSERT_EQ(reader.opening(), PdfReading::Opening::opened);
    ASSERT_EQ(reader.pageCount(), 2);
    for (const char* word : {"Vertrag", "Anlage"}) {
        const auto page = reader.nextPage();
        ASSERT_TRUE(page.has_value());
        EXPECT_NE(page->text().find(word), std::string::npos) << page->text();
        const auto lines = page->lines(slimOcr);
        ASSERT_TRUE(lines.has_value());
        EXPECT_NE(joinedLines(*lines).find(word), std::string::npos) << joinedLines(*lines);
    }
    EXPECT_FALSE(reader.nextPage().has_value());
    EXPECT_EQ(reader.status(), PdfPageReader::Status::finished);

    const auto scan = file("scan.pdf");
    testsupport::writeScannedPdf(scan, {"Lieferschein Holzbrett"});
    PdfPageReader scanned(scan, std::chrono::seconds(60));
    auto page = scanned.nextPage();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->index(), 0);
    EXPECT_EQ(page->text().find("Holzbrett"), std::string::npos) << "no text layer to read it from";
    const auto lines = page->lines(slimOcr);
    ASSERT_TRUE(lines.has_value());
    EXPECT_NE(joinedLines(*lines).find("Holzbrett"), std::string::npos) << joinedLines(*lines);
}

TEST_F(PdfPageReaderTest, aTextLayerOverAPictureIsRecognisedWhereverThePageDrawsThePicture) {
    using testsupport::PictureDrawing;
    const struct {
        PictureDrawing drawing;
        internal::PageRoad road;
    } cases[] = {
        {PictureDrawing::none, internal::PageRoad::textLayer},
        {PictureDrawing::direct, internal::PageRoad::recognise},
        {PictureDrawing::inlineImage, internal::PageRoad::recognise},
        {PictureDrawing::inForm, internal::PageRoad::recognise},
        {PictureDrawing::inSoftMask, internal::PageRoad::recognise},
        {PictureDrawing::inheritedResources, internal::PageRoad::recognise},
        {PictureDrawing::imageMask, internal::PageRoad::recognise},
    };
    for (const auto& c : cases) {
        const auto pdf = file("layered-" + std::to_string(static_cast<int>(c.drawing)) + ".pdf");
        testsupport::writeLayeredScanPdf(pdf, c.drawing, "Schicht Vertrag");
        PdfPageReader reader(pdf, std::chrono::seconds(60));
        auto page = reader.nextPage();
        ASSERT_TRUE(page.has_value()) << static_cast<int>(c.drawing);
        EXPECT_NE(page->text().find("Vertrag"), std::string::npos) << static_cast<int>(c.drawing) << page->text();
        EXPECT_EQ(internal::pageRecord(*page).road, c.road) << static_cast<int>(c.drawing);
    }
}

TEST_F(PdfPageReaderTest, filesThatArentReadablePdfsGiveNoPages) {
    const auto notPdf = file("note.pdf");
    std::ofstream(notPdf) << "not a PDF at all";
    const auto locked = file("locked.pdf");
    testsupport::writeTextPdf(file("plain.pdf"), {"Geheim"});
    testsupport::writeEncryptedPdf(file("plain.pdf"), locked, "secret");
    const struct {
        std::filesystem::path pdf;
        PdfReading::Opening opening;
    } cases[] = {{notPdf, PdfReading::Opening::cannotOpen},
                 {locked, PdfReading::Opening::locked},
                 {file("missing.pdf"), PdfReading::Opening::cannotOpen}};
    for (const auto& c : cases) {
        PdfPageReader reader(c.pdf, std::chrono::seconds(60));
        EXPECT_EQ(reader.opening(), c.opening) << c.pdf;
        EXPECT_EQ(reader.pageCount(), 0) << c.pdf;
        EXPECT_FALSE(reader.nextPage().has_value()) << c.pdf;
    }
}

TEST_F(PdfPageReaderTest, aPageThatNeverFinishesEndsTheReadingAtTheTimeLimit) {
    const auto pdf = file("endless.pdf");
    testsupport::writePdfWithEndlessPage(pdf, "Erste Seite Vertrag");
    PdfPageReader reader(pdf, std::chrono::seconds(2));
    ASSERT_EQ(reader.pageCount(), 2);
    const auto first = reader.nextPage();
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->text().find("Vertrag"), std::string::npos);
    EXPECT_FALSE(reader.nextPage().has_value());
    EXPECT_EQ(reader.status(), PdfPageReader::Status::timedOut);
    EXPECT_FALSE(reader.nextPage().has_value());
}

} // namespace
} // namespace trovix::processing
