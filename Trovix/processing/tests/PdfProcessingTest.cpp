// PDF processing on generated files: scanned and text-layer PDFs, locked,
// empty and broken files, cancellation, the text-layer rule, image sizes.
#include "Trovix/processing/PimItemsProcessingPdf.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"
#include "Trovix/processing/internal/PageRendering.hpp"
#include "Trovix/processing/internal/PngCodec.hpp"

#include "Platform/SettingsStore.hpp"
#include "ProcessingTestItems.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/DataDirectories.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::processing {
namespace {

using States = PimItemProcessingStates;

// Fixture for the document tests. The files lie in an inbox folder under root(), so the data
// folder can be worked out from a folder and its root. Processors made by processor() share the
// fixture's token, so cancelling it reaches them whichever call built them.
class PdfProcessingTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return home.scratch() / "Documents"; }
    // Makes the folder on each call but not the file itself, so a test can write straight to the
    // returned path, or leave it unwritten to get a missing document.
    std::filesystem::path file(const std::string& name) const {
        std::filesystem::create_directories(root() / "inbox");
        return root() / "inbox" / name;
    }
    /// Counts the pages handled and, of them, those recognised.
    PimItemsProcessingPdf processor(int* handled = nullptr, int* recognised = nullptr) {
        // The counters are captured as pointers and may be null, which skips that count. The
        // integers must outlive the processor, because the callback writes to them while process()
        // runs.
        return PimItemsProcessingPdf(PdfProcessing(token, [handled, recognised](PageReading reading) {
            if (handled) ++*handled;
            if (recognised && reading == PageReading::recognised) ++*recognised;
        }));
    }

    testsupport::TempHome home;
    std::shared_ptr<storage::CancellationToken> token = std::make_shared<storage::CancellationToken>();
};

// Follows a two-page scan through recognition: item fields, transcript, line boxes, page counts
// and the pictures left on disk.
TEST_F(PdfProcessingTest, scannedPdfIsRecognisedWithThumbnailsPerPage) {
    const auto pdf = file("Scan 2024.pdf");
    testsupport::writeScannedPdf(pdf, {"Kaufvertrag Hamburg", "Invoice Lighthouse"});
    int handled = 0;
    int recognised = 0;
    const auto outcome =
        processor(&handled, &recognised).process(testing::documentItem(pdf, root()), testing::opened(pdf).get());

    EXPECT_EQ(outcome.item.processingState(), States::readyForProcessing);
    EXPECT_EQ(outcome.item.totalPageCount(), 2);
    EXPECT_EQ(outcome.item.type(), PimItemTypes::file);
    EXPECT_FALSE(outcome.item.mailbox().has_value());
    EXPECT_FALSE(outcome.digitalText.has_value()) << "a scan has no text layer";
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->ocrResultStates, OcrResultStates::success);
    EXPECT_EQ(outcome.result->pageCount, 2);
    // The words are looked for in lower case although the pages show capitals, because the
    // transcript holds normalized text.
    for (const char* word : {"kaufvertrag", "hamburg", "invoice", "lighthouse"})
        EXPECT_NE(outcome.result->transcript.find(word), std::string::npos)
            << word << " in " << outcome.result->transcript;
    ASSERT_TRUE(outcome.result->ocrRectDisplayResults.has_value());
    bool secondPage = false;
    // Page indexes start at 0, so index 1 is the second page. One box with that index is enough to
    // show that lines aren't all filed under the first page.
    for (const auto& box : *outcome.result->ocrRectDisplayResults) secondPage |= box.pageIndex == 1;
    EXPECT_TRUE(secondPage);
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(recognised, 2);

    // The pictures are on disk once the document's processing returns.
    const auto folder = pimDataDirectoryUrl(pdf.parent_path(), root());
    // File names carry the zero-based page index, so a two-page document has pictures #0 and #1.
    for (int page = 0; page < 2; ++page) {
        const auto thumb = folder / ("Scan 2024.pdf_thumbmage_#" + std::to_string(page) + ".png");
        ASSERT_TRUE(std::filesystem::exists(thumb)) << thumb;
        const auto image = internal::readPngFile(thumb.string());
        ASSERT_TRUE(image.has_value());
        // 360 × 200 points render at 1440 × 800; the thumbnail is 200 wide.
        EXPECT_EQ(image->width, 200);
        // The height follows the width: 800 × 200 / 1440 = 111.1, stored as 111.
        EXPECT_EQ(image->height, 111);
        EXPECT_FALSE(std::filesystem::exists(folder / ("Scan 2024.pdf_pimimage_#" + std::to_string(page) + ".png")))
            << "page images are written for converted documents only";
    }
}

// The child processes of this process right now.
std::vector<std::string> childProcesses() {
    std::vector<std::string> pids;
    // Linux lists children under the thread that created them, so the lists of all threads are
    // joined. Reading one thread's list would miss a worker started from another.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        std::string pid;
        while (children >> pid) pids.push_back(pid);
    }
    return pids;
}

// Compares the whole text of a line and gives the first match, or null if there is none. The
// result must have its boxes filled, since the optional isn't checked here. The pointer refers
// into the result, which has to outlive it.
const storage::OcrRectDisplayResult* lineWithText(const SlimOcrResult& result, const std::string& text) {
    for (const auto& box : *result.ocrRectDisplayResults)
        if (box.text == text) return &box;
    return nullptr;
}

// Processes the same two lines once as a text layer and once as a picture, then compares the
// stored records. Code that uses the records later should not have to know which way a page was
// read.
TEST_F(PdfProcessingTest, aTextLayerGivesTheRecordsRecognitionGivesForTheSamePage) {
    const std::vector<std::string> page = {"Kaufvertrag Hamburg\nInvoice Lighthouse"};
    const auto digital = file("digital.pdf");
    testsupport::writeTextPdf(digital, page);
    const auto scan = file("scan.pdf");
    testsupport::writeScannedPdf(scan, page, {}, 300);

    // The text layer is read without recognition: it works with no language data.
    std::optional<PdfProcessingOutcome> layerOutcome;
    {
        // The guard lives only in this block. The scan processed afterwards needs recognition, so
        // widening the block would make that run fail. The outcome is declared outside because it
        // is used after the block ends.
        const testing::RecognitionUnavailable noRecognition(home.scratch() / "no-tessdata");
        layerOutcome = processor().process(testing::documentItem(digital, root()), testing::opened(digital).get());
    }
    const auto& fromLayer = *layerOutcome;
    const auto fromScan = processor().process(testing::documentItem(scan, root()), testing::opened(scan).get());
    ASSERT_TRUE(fromLayer.result && fromScan.result);
    EXPECT_EQ(fromLayer.item.processingState(), States::readyForProcessing);
    // The whole transcript is compared, with the space after its last line. The line break in the
    // source page has become a space too.
    EXPECT_EQ(fromLayer.result->transcript, "kaufvertrag hamburg invoice lighthouse ");

    // Same words, boxes in the same places (font boxes against ink boxes).
    constexpr double tolerance = 0.03;
    for (const std::string line : {"kaufvertrag hamburg", "invoice lighthouse"}) {
        // The lines are looked up by normalized text. If recognition misread a single letter, the
        // lookup gives null and the assertion below prints the scan's transcript.
        const auto* layer = lineWithText(*fromLayer.result, line);
        const auto* recognised = lineWithText(*fromScan.result, line);
        ASSERT_TRUE(layer && recognised) << line << " in " << fromScan.result->transcript;
        // Points p1 and p3 are taken as opposite corners: half their sum is the centre, their
        // difference the width. Centres and widths are compared but heights are not, as a font box
        // and an ink box differ most there.
        EXPECT_NEAR((layer->p1a + layer->p3a) / 2, (recognised->p1a + recognised->p3a) / 2, tolerance) << line;
        EXPECT_NEAR((layer->p1b + layer->p3b) / 2, (recognised->p1b + recognised->p3b) / 2, tolerance) << line;
        EXPECT_NEAR(layer->p3a - layer->p1a, recognised->p3a - recognised->p1a, tolerance) << line;
        // The raw text must agree as well as the normalized text, so the spelling shown to a
        // reader doesn't depend on how the page was read.
        EXPECT_EQ(layer->rawText, recognised->rawText);
        EXPECT_EQ(layer->pageIndex, 0);
    }
}

// Stores pictures for both pages first, then processes a document whose pages all have a usable
// text layer. Old pictures must be gone afterwards, not just left unreplaced.
TEST_F(PdfProcessingTest, textLayerPagesStoreNoPicturesAndLosePicturesStoredBefore) {
    const auto pdf = file("Bericht.pdf");
    testsupport::writeTextPdf(pdf, {"Jahresbericht Hamburg Lighthouse", "Anlage Bilanz Kasse Lighthouse"});
    // Pictures an earlier version stored of both pages: they would show the old file.
    const SavePimImagesHelper helper(root());
    // The tiny size has no meaning beyond being a valid picture. What counts is that a thumbnail
    // and a page image exist for each page before processing starts.
    const auto png = internal::encodePng(Bitmap::white(7, 3)).value();
    for (int page = 0; page < 2; ++page) {
        helper.saveThumbnail(png, page, pdf);
        helper.savePageImage(png, page, pdf);
    }

    const auto outcome = processor().process(testing::documentItem(pdf, root()), testing::opened(pdf).get());
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.result->pageCount, 2);
    EXPECT_NE(outcome.result->transcript.find("bilanz"), std::string::npos) << outcome.result->transcript;
    // All four pictures stored above are checked, so a clean-up that handles one kind or the first
    // page alone would fail here.
    for (int page = 0; page < 2; ++page) {
        EXPECT_FALSE(helper.thumbnail(pdf, page).has_value()) << "the thumbnail is drawn when looked at: " << page;
        EXPECT_FALSE(helper.pageImage(pdf, page).has_value()) << page;
    }
}

// Covers two layers that exist but can't stand for the page: one whose characters can't be
// decoded, and one with a single word over a page that shows much more.
TEST_F(PdfProcessingTest, pagesWhoseTextLayerCantBeTrustedAreRecognised) {
    const auto garbage = file("garbage.pdf");
    testsupport::writePdfWithUndecodableTextLayer(garbage, {"Rechnung Hamburg", "Summe 12,50"});
    const auto oneWord = file("one-word.pdf");
    // The last argument puts one word in the text layer, while the picture shows four. Finding the
    // picture's words in the transcript shows that the layer was passed over.
    testsupport::writeScannedPdf(oneWord, {"Lieferschein Bremen\nPosition Kisten"}, {}, 200, {"Stempel"});
    const std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> cases = {
        {garbage, {"rechnung", "hamburg", "summe"}},
        {oneWord, {"lieferschein", "bremen", "kisten"}},
    };
    for (const auto& [pdf, words] : cases) {
        const auto outcome = processor().process(testing::documentItem(pdf, root()), testing::opened(pdf).get());
        ASSERT_TRUE(outcome.result.has_value()) << pdf;
        for (const auto& word : words)
            EXPECT_NE(outcome.result->transcript.find(word), std::string::npos)
                << pdf.filename() << ": " << outcome.result->transcript;
        // Without recognition these pages can't be read.
        const testing::RecognitionUnavailable noRecognition(home.scratch() / "no-tessdata");
        // The error proves that the words found above came from recognition and not from the
        // layer. The guard made just before ends with this pass of the loop, so the next
        // document's first run has recognition again.
        EXPECT_EQ(
            processor().process(testing::documentItem(pdf, root()), testing::opened(pdf).get()).item.processingState(),
            States::error)
            << pdf.filename();
    }
}

// Tests the reading that stops at the first page needing recognition. Such a document comes back
// marked forRecognition, without a result and without counted pages, and a later full reading
// starts it afresh.
TEST_F(PdfProcessingTest, readToAPageToRecogniseOnlyDocumentsWithAUsableLayerOnEveryPageAreRead) {
    testsupport::writeTextPdf(file("text.pdf"), {"Rechnung eins", "Rechnung zwei"});
    testsupport::writeScannedPdf(file("scan.pdf"), {"Hausrat Versicherung"});
    // The joined file has three pages: two with text, then the scan. The page that stops the
    // reading is therefore the last, after two pages that could be read.
    testsupport::writeJoinedPdf({file("text.pdf"), file("scan.pdf")}, file("mixed.pdf"));
    testsupport::writeLayeredScanPdf(file("layered.pdf"), testsupport::PictureDrawing::direct, "Schicht Vertrag");
    testsupport::writeBlankPdf(file("blank.pdf"), 1);
    testsupport::writeEncryptedPdf(file("text.pdf"), file("locked.pdf"), "geheim");
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the document is opened.
    std::ofstream(file("broken.pdf")) << "%PDF-1.4 not really";
    // A document handed on keeps readyForProcessing and differs from a finished one by
    // forRecognition alone. Locked and broken files are settled here and not handed on, since
    // recognition couldn't open them either.
    const struct {
        const char* name;
        bool forRecognition;
        States state;
    } cases[] = {
        {"text.pdf", false, States::readyForProcessing},   {"mixed.pdf", true, States::readyForProcessing},
        {"layered.pdf", true, States::readyForProcessing}, {"blank.pdf", true, States::readyForProcessing},
        {"locked.pdf", false, States::pdfLocked},          {"broken.pdf", false, States::error},
    };
    for (const auto& c : cases) {
        int handled = 0;
        const auto outcome =
            processor(&handled).process(testing::documentItem(file(c.name), root()),
                                        testing::opened(file(c.name)).get(), PdfReadingEnd::pageToRecognise);
        EXPECT_EQ(outcome.forRecognition, c.forRecognition) << c.name;
        EXPECT_EQ(outcome.item.processingState(), c.state) << c.name;
        // For mixed.pdf this means that its two text pages are not reported, though they come
        // before the scan. Reporting them here and again in the full reading would count them
        // twice.
        if (c.forRecognition) {
            EXPECT_FALSE(outcome.result.has_value()) << c.name;
            EXPECT_EQ(handled, 0) << c.name << ": its pages count when recognition reads them";
        }
    }
    // text.pdf can be read to its end in this mode, so it gives a full result at once: both pages
    // handled, none recognised.
    int handled = 0;
    int recognised = 0;
    const auto text = processor(&handled, &recognised)
                          .process(testing::documentItem(file("text.pdf"), root()),
                                   testing::opened(file("text.pdf")).get(), PdfReadingEnd::pageToRecognise);
    ASSERT_TRUE(text.result.has_value());
    EXPECT_NE(text.result->transcript.find("zwei"), std::string::npos) << text.result->transcript;
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(recognised, 0) << "text-layer pages are read, not recognised";

    // Read to its last page, as recognition reads it, the mixed document gives both pages.
    handled = 0;
    // Without the last argument the reading doesn't stop at the scan. Three pages are handled, two
    // from their layer and one by recognition, and the transcript holds words of both kinds.
    const auto mixed =
        processor(&handled, &recognised)
            .process(testing::documentItem(file("mixed.pdf"), root()), testing::opened(file("mixed.pdf")).get());
    ASSERT_TRUE(mixed.result.has_value());
    EXPECT_FALSE(mixed.forRecognition);
    EXPECT_NE(mixed.result->transcript.find("eins"), std::string::npos) << mixed.result->transcript;
    EXPECT_NE(mixed.result->transcript.find("hausrat"), std::string::npos) << mixed.result->transcript;
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(recognised, 1) << "the scanned page alone";
}

// The first page has text and the second never finishes. The text already read must be kept and
// the document must still end.
TEST_F(PdfProcessingTest, aPageThatNeverFinishesEndsItsDocumentWithoutStallingIt) {
    const auto pdf = file("endless.pdf");
    testsupport::writePdfWithEndlessPage(pdf, "Erste Seite Vertrag");
    int handled = 0;
    // The third argument sets a limit of two seconds, so that the endless page is given up quickly
    // enough for a test.
    PimItemsProcessingPdf limited(PdfProcessing(token, [&handled](PageReading) { ++handled; }, std::chrono::seconds(2)));
    const auto outcome = limited.process(testing::documentItem(pdf, root()), testing::opened(pdf).get());
    ASSERT_TRUE(outcome.result.has_value());
    EXPECT_EQ(outcome.item.totalPageCount(), 2);
    EXPECT_NE(outcome.result->transcript.find("vertrag"), std::string::npos) << outcome.result->transcript;
    EXPECT_EQ(handled, 2) << "the page that never finished is counted";
    // After an ordinary document the worker stays for the next one. Here it is stuck in the page,
    // so it has to be ended; a waiting worker would be left over and show up in this list.
    EXPECT_TRUE(childProcesses().empty()) << "the worker is gone";

    // Read to a page to recognise, as the text lane reads, the page that
    // never finishes ends the document the same way.
    handled = 0;
    // The page that never finishes is not passed on as a page to recognise: forRecognition stays
    // false, so the document isn't sent round again to meet the same page.
    const auto textLane =
        limited.process(testing::documentItem(pdf, root()), testing::opened(pdf).get(), PdfReadingEnd::pageToRecognise);
    EXPECT_FALSE(textLane.forRecognition);
    ASSERT_TRUE(textLane.result.has_value());
    EXPECT_NE(textLane.result->transcript.find("vertrag"), std::string::npos) << textLane.result->transcript;
    EXPECT_EQ(handled, 2);

    // The next document is read as usual.
    const auto next = file("next.pdf");
    // The same processor is used after its worker was ended, so this shows that the earlier loss
    // doesn't spoil later documents.
    testsupport::writeTextPdf(next, {"Naechstes Dokument"});
    EXPECT_NE(limited.process(testing::documentItem(next, root()), testing::opened(next).get())
                  .result->transcript.find("naechstes"),
              std::string::npos);
}

// Records the child processes after each of three documents and compares the lists. Equal process
// ids mean that the same worker served them all.
TEST_F(PdfProcessingTest, documentsReadOnOneThreadShareOneWorker) {
    std::vector<std::vector<std::string>> workers;
    for (const char* name : {"a.pdf", "b.pdf", "locked.pdf"}) {
        const auto pdf = file(name);
        testsupport::writeTextPdf(pdf, {std::string("Dokument ") + name});
        if (std::string(name) == "locked.pdf") {
            // The encrypted copy is written to a second path and then renamed over the plain file,
            // so that the plain file isn't read and overwritten at the same time.
            testsupport::writeEncryptedPdf(pdf, file("c.pdf"), "secret");
            std::filesystem::rename(file("c.pdf"), pdf);
        }
        // processor() builds a new object on every pass, so what the documents share is the worker
        // of the thread and not one kept by a processor.
        processor().process(testing::documentItem(pdf, root()), testing::opened(pdf).get());
        workers.push_back(childProcesses());
    }
    // The size is asserted first because three empty lists would also be equal and the comparisons
    // below would then pass without any worker.
    ASSERT_EQ(workers[0].size(), 1u) << "one worker waits for the thread's next document";
    EXPECT_EQ(workers[1], workers[0]);
    EXPECT_EQ(workers[2], workers[0]) << "a locked document leaves the worker usable";
}

// Cancels from inside the page callback, that is, while the document is under way. The page
// already read gives no partial result, the other two are not counted, and the worker isn't kept
// for a next document.
TEST_F(PdfProcessingTest, cancellingDuringADocumentEndsItsWorker) {
    const auto pdf = file("three.pdf");
    testsupport::writeScannedPdf(pdf, {"Seite eins", "Seite zwei", "Seite drei"});
    int handled = 0;
    PimItemsProcessingPdf cancelling(PdfProcessing(token, [&](PageReading) {
        if (++handled == 1) token->cancel();
    }));
    const auto outcome = cancelling.process(testing::documentItem(pdf, root()), testing::opened(pdf).get());
    EXPECT_FALSE(outcome.result.has_value());
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(childProcesses().empty());
}

// A blank page has no usable text layer, so it goes the way of a scan and leaves a thumbnail,
// whose width drops from 200 to 100 under this setting.
TEST_F(PdfProcessingTest, lowResolutionSettingHalvesThumbnails) {
    platform::SettingsStore::standard().set("lowResImagesKey", true);
    const auto pdf = file("small.pdf");
    testsupport::writeBlankPdf(pdf, 1);
    const auto outcome = processor().process(testing::documentItem(pdf, root()), testing::opened(pdf).get());
    ASSERT_TRUE(outcome.result.has_value());
    // A page with nothing on it is a success with an empty transcript. This differs from a failed
    // recognition, which gives an error and no result.
    EXPECT_EQ(outcome.result->transcript, "");
    const auto image = SavePimImagesHelper(root()).thumbnail(pdf, 0);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 100);
}

// Pins both limits of the rule: which pages are looked at and how many characters one of them
// needs.
TEST_F(PdfProcessingTest, textLayerIsReadWhenOneOfTheFirstThreePagesHasMoreThanTwentyCharacters) {
    const auto late = file("late.pdf");
    // The first three pages have 9, 4 and 0 characters. The fourth has more than enough but lies
    // beyond the pages looked at, so the document gives no digital text.
    testsupport::writeTextPdf(late, {"short one", "tiny", "", "This fourth page has plenty of text"});
    EXPECT_FALSE(
        processor().process(testing::documentItem(late, root()), testing::opened(late).get()).digitalText.has_value());

    const auto second = file("second.pdf");
    // The second page has 21 characters, one more than the limit of 20. That single page qualifies
    // the whole document, so the short first and third pages appear in the text as well.
    testsupport::writeTextPdf(second, {"first", "exactly twenty-one ch", "third"});
    const auto text =
        processor().process(testing::documentItem(second, root()), testing::opened(second).get()).digitalText;
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("first"), std::string::npos);
    EXPECT_NE(text->find("twenty-one"), std::string::npos);
    EXPECT_NE(text->find("third"), std::string::npos);
    // The digital text ends without a space, unlike the transcript, which keeps one after its last
    // line.
    EXPECT_NE(text->back(), ' ');
}

// Uses one plain document encrypted in two ways, so that a difference in outcome comes from the
// encryption and not from the content.
TEST_F(PdfProcessingTest, passwordLockedPdfGivesLockedStateAndOwnerOnlyEncryptionIsRead) {
    const auto plain = file("plain.pdf");
    testsupport::writeTextPdf(plain, {"Confidential salary statement"});
    const auto locked = file("locked.pdf");
    testsupport::writeEncryptedPdf(plain, locked, "user-secret");
    const auto lockedOutcome =
        processor().process(testing::documentItem(locked, root()), testing::opened(locked).get());
    EXPECT_EQ(lockedOutcome.item.processingState(), States::pdfLocked);
    // The pages of a locked file can't be counted, so the item reports 0 together with its own
    // state, which keeps it apart from a broken file.
    EXPECT_EQ(lockedOutcome.item.totalPageCount(), 0);
    EXPECT_FALSE(lockedOutcome.result.has_value());
    EXPECT_FALSE(lockedOutcome.digitalText.has_value());

    const auto ownerOnly = file("owner-only.pdf");
    testsupport::writeEncryptedPdf(plain, ownerOnly, "");
    const auto outcome =
        processor().process(testing::documentItem(ownerOnly, root()), testing::opened(ownerOnly).get());
    // Encryption alone doesn't lock a document. This file opens without a password, so its page is
    // counted and its text read as for the plain one.
    EXPECT_EQ(outcome.item.processingState(), States::readyForProcessing);
    EXPECT_EQ(outcome.item.totalPageCount(), 1);
    ASSERT_TRUE(outcome.digitalText.has_value());
    EXPECT_NE(outcome.digitalText->find("salary"), std::string::npos);
}

// Feeds damaged input of several kinds and checks that each ends in a permitted state, with no
// result and no page count unless the file could be read after all.
TEST_F(PdfProcessingTest, brokenFilesEndInErrorOrLockedStateWithoutText) {
    const auto valid = file("valid.pdf");
    testsupport::writeTextPdf(valid, {"A perfectly good page of text"});
    std::string validBytes;
    {
        // The bytes of a good file are needed below to cut a truncated one from them. The PNG is
        // read the same way, to be stored under a PDF name.
        std::ifstream in(valid, std::ios::binary);
        validBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto png = file("picture.png");
    testsupport::writeTextPng(png, "not a pdf", 200, 100);
    std::string pngBytes;
    {
        std::ifstream in(png, std::ios::binary);
        pngBytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // This file has a proper catalog and page tree, but the tree is empty. It tests a document
    // without pages, not one that fails to parse at its header.
    const std::string zeroPages = "%PDF-1.4\n1 0 obj <</Type /Catalog /Pages 2 0 R>> endobj\n"
                                  "2 0 obj <</Type /Pages /Kids [] /Count 0>> endobj\n"
                                  "trailer <</Root 1 0 R>>\n%%EOF\n";
    struct Case {
        const char* name;
        std::string bytes;
        // Several states are allowed where the result depends on how much the PDF library can make
        // of the remains. A truncated file may even be repaired and read.
        std::vector<States> allowed;
    };
    const std::vector<Case> cases = {
        {"empty.pdf", "", {States::error}},
        {"garbage.pdf", std::string(4096, '\x07'), {States::error}},
        {"mislabelled-png.pdf", pngBytes, {States::error}},
        {"header-only.pdf", "%PDF-1.7\n", {States::error, States::pdfLocked}},
        {"truncated.pdf",
         validBytes.substr(0, validBytes.size() / 3),
         {States::error, States::pdfLocked, States::readyForProcessing}},
        {"zero-pages.pdf", zeroPages, {States::error, States::pdfLocked}},
    };
    for (const auto& c : cases) {
        const auto path = file(c.name);
        // The stream is binary and the string is written by its length, so zero bytes inside the
        // PNG or PDF data reach the file unchanged.
        std::ofstream(path, std::ios::binary) << c.bytes;
        const auto outcome = processor().process(testing::documentItem(path, root()), testing::opened(path).get());
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), outcome.item.processingState()), c.allowed.end())
            << c.name << " ended as " << static_cast<int>(outcome.item.processingState());
        // Among these cases only the truncated file may end as ready. Then its text isn't checked,
        // since nothing certain can be said about what survives.
        if (outcome.item.processingState() != States::readyForProcessing) {
            EXPECT_FALSE(outcome.result.has_value()) << c.name;
            EXPECT_EQ(outcome.item.totalPageCount(), 0) << c.name;
        }
    }
    // Nothing has been written to this path. A file that has gone by the time it is processed ends
    // like a broken one, not as a crash or an empty document.
    const auto missing = processor().process(testing::documentItem(file("missing.pdf"), root()),
                                             testing::opened(file("missing.pdf")).get());
    EXPECT_EQ(missing.item.processingState(), States::error);
}

TEST_F(PdfProcessingTest, recogniserFailureIsAnErrorNotAnEmptyDocument) {
    const auto pdf = file("scan.pdf");
    testsupport::writeScannedPdf(pdf, {"Words that will not be read"});
    const testing::RecognitionUnavailable noRecognition(home.scratch() / "no-tessdata");
    const auto outcome = processor().process(testing::documentItem(pdf, root()), testing::opened(pdf).get());
    // A page that recognition couldn't read must not look like a blank one. If it did, the
    // document would be stored as finished with no text.
    EXPECT_EQ(outcome.item.processingState(), States::error);
    EXPECT_FALSE(outcome.result.has_value());
}

// The token is cancelled before processing starts, so not even the first of the three blank pages
// is handled.
TEST_F(PdfProcessingTest, cancelledRunReturnsNoResultAndCountsNothingFurther) {
    const auto pdf = file("three.pdf");
    testsupport::writeBlankPdf(pdf, 3);
    token->cancel();
    int handled = 0;
    const auto outcome = processor(&handled).process(testing::documentItem(pdf, root()), testing::opened(pdf).get());
    EXPECT_FALSE(outcome.result.has_value());
    EXPECT_EQ(handled, 0);
}

TEST_F(PdfProcessingTest, hugePagesAreRenderedWithinTheSideLimit) {
    // 200 × 200 inches, the largest page PDF allows without a user unit.
    const auto pdf = file("poster.pdf");
    // 200 inches at 72 points each are 14400 points. At the usual four pixels per point a side
    // would be 57600 pixels, so the side limit has to step in.
    testsupport::writeBlankPdf(pdf, 1, {14400, 14400, 28});
    const auto document = PdfDocument::open(pdf);
    ASSERT_TRUE(document);
    const auto bitmap = internal::renderPage(*document, 0, false);
    ASSERT_TRUE(bitmap.has_value());
    // The longer side is limited to 4096; the one extra pixel leaves room for rounding. The
    // request below for 57600 pixels a side goes past renderSize and must be refused by the
    // document itself.
    EXPECT_LE(std::max(bitmap->width, bitmap->height), 4097);
    // Asked for more than the renderer's own cap, the document refuses.
    EXPECT_FALSE(document->renderPage(0, 14400 * 4, 14400 * 4).has_value());
}

// Checks the size arithmetic alone, without a file or a renderer.
TEST(PdfProcessingSizes, renderAndThumbnailSizes) {
    // The usual factor is 4: 612 × 4 = 2448 and 792 × 4 = 3168, both under the limit.
    auto size = internal::renderSize({612, 792}, false);
    EXPECT_DOUBLE_EQ(size.width, 2448);
    EXPECT_DOUBLE_EQ(size.height, 3168);
    // With the low-resolution flag the factor is 2, giving 1224 × 1584.
    size = internal::renderSize({612, 792}, true);
    EXPECT_DOUBLE_EQ(size.width, 1224);
    EXPECT_DOUBLE_EQ(size.height, 1584);
    // The height would be 3370 × 4 = 13480, so it is cut to 4096 and the width shrinks in
    // proportion to about 2897.6. The size isn't rounded at this stage.
    size = internal::renderSize({2384, 3370}, false);
    EXPECT_DOUBLE_EQ(size.height, 4096);
    EXPECT_DOUBLE_EQ(size.width, 2384 * 4096.0 / 3370);
    // A page with one side of 0 gives 0 for both sides, so a caller can't get a strip with no area
    // but a valid height.
    size = internal::renderSize({0, 792}, false);
    EXPECT_DOUBLE_EQ(size.width, 0);
    EXPECT_DOUBLE_EQ(size.height, 0);
    // The height is 3168 × 200 / 2448 = 258.8, rounded to 259.
    const auto thumb = internal::thumbnailSize(2448, 3168, 200);
    EXPECT_DOUBLE_EQ(thumb.width, 200);
    EXPECT_DOUBLE_EQ(thumb.height, 259);
    // Here 10 × 200 / 5000 = 0.4 would round to 0, so the height is raised to 1 to keep a picture
    // that can be stored.
    EXPECT_DOUBLE_EQ(internal::thumbnailSize(5000, 10, 200).height, 1);
}

} // namespace
} // namespace trovix::processing
