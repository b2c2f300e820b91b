// Reading PDFs page by page for their text: text-layer pages give their own
// lines, scanned pages are recognised (also where a text layer lies over a
// picture that the page draws from a hiding place), files that aren't PDFs
// don't open, a page that never finishes ends the reading at the page
// time limit, and an application that is process 1 (in a container) reads
// PDFs as any other.
#include "Trovix/processing/PdfPageReader.hpp"

#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/internal/PdfPageRoads.hpp"
#include "Trovix/processing/internal/PdfWorkerProtocol.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>
#include <unistd.h>

namespace trovix::processing {
namespace {

// Writes small PDFs into a temporary folder, reads them with PdfPageReader and checks how the file
// opened, what its pages hold and how the reading ended. A reader goes through its file once,
// front to back: every nextPage() hands over the following page, or nothing when no more can be
// had, and status() then tells a finished reading from one out of time. Expected values are either
// words put into the file or what PdfDocument reads from the same file in this process.
// internal::pageRecord() shows whether a page went by its text layer or is to be recognised.
std::string joinedLines(const SlimOcrLines& lines) {
    std::string text;
    for (const auto& line : lines.lines) text += line.text + "\n";
    return text;
}

class PdfPageReaderTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name) const {
        // The fixtures and std::ofstream write straight to the returned path and a stream makes no
        // folders, so the folder has to exist first. Calling this again for a folder that is there
        // does no harm.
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
    // The words stand in the order the pages were written, so the loop also fails if the pages
    // come in another order.
    for (const char* word : {"Vertrag", "Anlage"}) {
        const auto page = reader.nextPage();
        ASSERT_TRUE(page.has_value());
        EXPECT_NE(page->text().find(word), std::string::npos) << page->text();
        const auto lines = page->lines(slimOcr);
        ASSERT_TRUE(lines.has_value());
        EXPECT_NE(joinedLines(*lines).find(word), std::string::npos) << joinedLines(*lines);
    }
    // Only the call after the last page tells the end; it gives nothing, and the status must then
    // be finished rather than timedOut.
    EXPECT_FALSE(reader.nextPage().has_value());
    EXPECT_EQ(reader.status(), PdfPageReader::Status::finished);

    const auto scan = file("scan.pdf");
    testsupport::writeScannedPdf(scan, {"Lieferschein Holzbrett"});
    PdfPageReader scanned(scan, std::chrono::seconds(60));
    auto page = scanned.nextPage();
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->index(), 0);
    // text() must lack the word that lines() finds below. Together the two checks prove that the
    // word came from recognising the picture.
    EXPECT_EQ(page->text().find("Holzbrett"), std::string::npos) << "no text layer to read it from";
    const auto lines = page->lines(slimOcr);
    ASSERT_TRUE(lines.has_value());
    EXPECT_NE(joinedLines(*lines).find("Holzbrett"), std::string::npos) << joinedLines(*lines);
}

TEST_F(PdfPageReaderTest, theWorkerReadsEachPageAsTheDocumentReadsItHere) {
    // The worker reads a page's text and words in one run of the PDF
    // library; they must be what PdfDocument reads in two.
    // A page of many words at many places: a box edge that the library's
    // C++ interface rounds differently shows on some of them.
    std::string manyWords;
    // 37 and 1000 share no factor, so the 400 numbers all differ: i = 1 gives "wort37", i = 28
    // gives "Rechnung36". The changing word widths spread the box edges over many positions.
    for (int i = 0; i < 400; ++i) manyWords += (i % 7 ? "wort" : "Rechnung") + std::to_string(i * 37 % 1000) + " ";
    testsupport::writeTextPdf(file("text.pdf"), {"Erste Seite: Vertrag über 129,00 €", manyWords}, {595, 842, 11});
    std::vector<std::string> lines;
    // Cuts by bytes, which splits no character because manyWords is plain ASCII. A word may be cut
    // in two at a line's end, and the last piece may be shorter than 90.
    for (std::size_t at = 0; at < manyWords.size(); at += 90) lines.push_back(manyWords.substr(at, 90));
    // Not turned, but cropped by 13.7 points, so box edges fall on fractions of a point where a
    // difference in rounding can show.
    testsupport::writeTurnedTextPdf(file("words.pdf"), lines, 0, 13.7, {595, 842, 11.3});
    testsupport::writeTurnedTextPdf(file("turned.pdf"), {"Quer gedreht", "und beschnitten 4711"}, 90, 30);
    testsupport::writeTurnedTextPdf(file("upside.pdf"), {"Kopf stehend"}, 180, 0);
    testsupport::writePdfWithUndecodableTextLayer(file("garbage.pdf"), {"Zeile eins", "Zeile zwei"});
    testsupport::writeScannedPdf(file("layered.pdf"), {"Hausrat"}, {}, 150, {"Hausrat Versicherung"});
    for (const char* name : {"text.pdf", "words.pdf", "turned.pdf", "upside.pdf", "garbage.pdf", "layered.pdf"}) {
        SCOPED_TRACE(name);
        const auto document = PdfDocument::open(file(name));
        ASSERT_TRUE(document);
        PdfPageReader reader(file(name), std::chrono::seconds(60));
        // Has to hold before the loop, which moves the reader and the page index i forward
        // together.
        ASSERT_EQ(reader.pageCount(), document->pageCount());
        for (int i = 0; i < document->pageCount(); ++i) {
            auto page = reader.nextPage();
            ASSERT_TRUE(page.has_value());
            // A page for which the document gives no text must come from the worker as an empty
            // string.
            EXPECT_EQ(page->text(), document->pageText(i).value_or(""));
            const auto& record = internal::pageRecord(*page);
            // Lines are compared only where they come from the text layer; for the other pages the
            // equal text above is the whole check. The page has already been taken from the
            // reader, so skipping here keeps it in step with i.
            if (record.road != internal::PageRoad::textLayer) continue;
            const auto expected = internal::layerLines(document->pageWords(i));
            ASSERT_EQ(record.lines.size(), expected.size());
            // The sizes were asserted equal just before, which keeps the index k inside both
            // lists. The words below are guarded in the same way.
            for (std::size_t k = 0; k < expected.size(); ++k) {
                const auto& got = record.lines[k];
                const auto& want = expected[k];
                EXPECT_EQ(got.text, want.text);
                // Compared exactly, without a tolerance: an edge that differs in its last bit
                // already fails the test.
                EXPECT_EQ(std::tie(got.box.left, got.box.bottom, got.box.right, got.box.top),
                          std::tie(want.box.left, want.box.bottom, want.box.right, want.box.top))
                    << got.text;
                ASSERT_EQ(got.words.size(), want.words.size()) << got.text;
                for (std::size_t w = 0; w < want.words.size(); ++w) {
                    EXPECT_EQ(got.words[w].text, want.words[w].text);
                    EXPECT_EQ(std::tie(got.words[w].box.left, got.words[w].box.bottom, got.words[w].box.right,
                                       got.words[w].box.top),
                              std::tie(want.words[w].box.left, want.words[w].box.bottom, want.words[w].box.right,
                                       want.words[w].box.top))
                        << want.words[w].text;
                }
            }
        }
    }
}

TEST_F(PdfPageReaderTest, aTextLayerOverAPictureIsRecognisedWhereverThePageDrawsThePicture) {
    using testsupport::PictureDrawing;
    // The case without a picture is the counterpart to the others: it has the same text layer and
    // must keep the textLayer road. Without it, a reader that sent every page to recognition would
    // pass.
    const struct {
        PictureDrawing drawing;
        internal::PageRoad road;
    } cases[] = {
        {PictureDrawing::none, internal::PageRoad::textLayer},
        {PictureDrawing::direct, internal::PageRoad::recognise},
        {PictureDrawing::inlineImage, internal::PageRoad::recognise},
        {PictureDrawing::inlineImageAfterNumber, internal::PageRoad::recognise},
        {PictureDrawing::inForm, internal::PageRoad::recognise},
        {PictureDrawing::inSoftMask, internal::PageRoad::recognise},
        {PictureDrawing::inheritedResources, internal::PageRoad::recognise},
        {PictureDrawing::imageMask, internal::PageRoad::recognise},
    };
    for (const auto& c : cases) {
        // The enum's number gives each case a file of its own and names the case in the failure
        // messages.
        const auto pdf = file("layered-" + std::to_string(static_cast<int>(c.drawing)) + ".pdf");
        testsupport::writeLayeredScanPdf(pdf, c.drawing, "Schicht Vertrag");
        PdfPageReader reader(pdf, std::chrono::seconds(60));
        auto page = reader.nextPage();
        ASSERT_TRUE(page.has_value()) << static_cast<int>(c.drawing);
        // The layer's text is there whichever road is taken; a picture changes the road, not
        // text().
        EXPECT_NE(page->text().find("Vertrag"), std::string::npos) << static_cast<int>(c.drawing) << page->text();
        EXPECT_EQ(internal::pageRecord(*page).road, c.road) << static_cast<int>(c.drawing);
    }
}

// Opening tells a file that needs a password from one that can't be opened at all, and a missing
// file counts as the latter. In each case nextPage() may still be called and gives nothing.
TEST_F(PdfPageReaderTest, filesThatArentReadablePdfsGiveNoPages) {
    const auto notPdf = file("note.pdf");
    std::ofstream(notPdf) << "not a PDF at all";
    const auto locked = file("locked.pdf");
    // Only the source for the encrypted copy; it isn't one of the cases.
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

TEST_F(PdfPageReaderTest, anApplicationThatIsProcessOneOfItsNamespaceReadsPdfs) {
    // In a container the application may be process 1; its PDF worker must
    // still know it for its parent. The reading runs in a child of this test
    // program that is process 1 of a pid namespace of its own.
    if (::getpid() != 1) {
        // A new pid namespace takes in only the children of the process that makes it, so --fork
        // is what makes the started program process 1. The user namespace with its mapped root
        // lets an ordinary user do this where the system allows it.
        const std::vector<std::string> unshare = {"unshare", "--user", "--map-root-user", "--pid", "--fork"};
        // Tries the same options with a harmless command first, so that a system refusing
        // namespaces skips the test instead of failing it.
        auto probe = unshare;
        probe.push_back("true");
        if (testsupport::runSubprocess(probe).exitCode != 0) GTEST_SKIP() << "no pid namespace can be made here";
        auto run = unshare;
        // Resolved here, in the test program: passed on as it is, the link would name whichever
        // process opens it, such as unshare.
        run.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
        // Must spell this test's name exactly, or the child finds no test to run.
        run.push_back("--gtest_filter=PdfPageReaderTest.anApplicationThatIsProcessOneOfItsNamespaceReadsPdfs");
        const auto child = testsupport::runSubprocess(run);
        EXPECT_EQ(child.exitCode, 0) << child.output;
        // The exit code alone isn't enough, since a child that skipped the test or matched none
        // also exits with 0. Only this line shows that one test ran and passed.
        EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos) << child.output;
        // The outer process ends here; the reading below is done only by process 1.
        return;
    }
    const auto pdf = file("text.pdf");
    testsupport::writeTextPdf(pdf, {"Mietvertrag Sonnenallee"});
    PdfPageReader reader(pdf, std::chrono::seconds(60));
    ASSERT_EQ(reader.opening(), PdfReading::Opening::opened);
    const auto page = reader.nextPage();
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->text().find("Sonnenallee"), std::string::npos) << page->text();
}

TEST_F(PdfPageReaderTest, aPageThatNeverFinishesEndsTheReadingAtTheTimeLimit) {
    const auto pdf = file("endless.pdf");
    testsupport::writePdfWithEndlessPage(pdf, "Erste Seite Vertrag");
    // Short, because the test waits for this limit to run out, yet the ordinary first page has to
    // be read within it too.
    PdfPageReader reader(pdf, std::chrono::seconds(2));
    ASSERT_EQ(reader.pageCount(), 2);
    const auto first = reader.nextPage();
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->text().find("Vertrag"), std::string::npos);
    EXPECT_FALSE(reader.nextPage().has_value());
    // Nothing from nextPage() could also mean the last page was passed; the status tells the two
    // apart.
    EXPECT_EQ(reader.status(), PdfPageReader::Status::timedOut);
    // The reading stays ended: asking again after the time limit gives no page either.
    EXPECT_FALSE(reader.nextPage().has_value());
}

} // namespace
} // namespace trovix::processing
