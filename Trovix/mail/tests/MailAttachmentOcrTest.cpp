// Attachment text: PDFs from the document builders read page by page (text
// layer, recognition of scanned pages, page limits), pictures recognised, the
// attachments of a generated mail give their words, and bounded jobs are
// stopped at their time-out on the scheduler's clock.
#include "Trovix/mail/attachments/MailAttachmentOcr.hpp"

#include "Trovix/mail/MimePartWalker.hpp"

#include "Trovix/processing/PimItemsProcessingImage.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace trovix::mail {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// A plain search that minds upper and lower case. Recognised text is tested for single words,
// since its spacing and line breaks may vary.
bool holds(const std::string& text, const std::string& word) {
    return text.find(word) != std::string::npos;
}

class MailAttachmentOcrTest : public ::testing::Test {
protected:
    // Creates the folder, lets `write` fill a file there and returns the file's bytes, because the
    // functions under test take bytes and not a path.
    template <typename Write>
    std::string document(const std::string& name, const Write& write) {
        fs::create_directories(home.scratch());
        const auto file = home.scratch() / name;
        write(file);
        return testsupport::fileBytes(file);
    }
    testsupport::TempHome home;
};

TEST_F(MailAttachmentOcrTest, textLayerPagesGiveTheirBlocksUpToThePageLimit) {
    const std::string first = "Rechnung Nummer 2024 fuer Gartenbedarf und Zubehoer";
    const std::string second = "Zweite Seite mit den Zahlungsbedingungen der Lieferung";
    const auto pdf = document("text.pdf", [&](const fs::path& file) { testsupport::writeTextPdf(file, {first, second}); });

    // No page limit means all pages. The time-out is generous and the result must say it was not
    // reached.
    const auto all = MailAttachmentOcr::pdfText(pdf, std::nullopt, true, seconds(60));
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->pagesTotal, 2);
    EXPECT_EQ(all->pagesRead, 2);
    EXPECT_FALSE(all->timedOut);
    // The builder wraps long lines; the blocks keep the layer's lines.
    EXPECT_TRUE(all->text.starts_with("[page 1]\nRechnung Nummer")) << all->text;
    EXPECT_TRUE(holds(all->text, "Zubehoer\n\n[page 2]\nZweite Seite")) << all->text;
    // The blank line follows the last page too, not only the gap between pages.
    EXPECT_TRUE(all->text.ends_with("Lieferung\n\n")) << all->text;

    // The limit cuts the pages read but not the total, so a caller can tell that text is left
    // over. The shorter text is an exact prefix of the full one, ending where "[page 2]" would
    // start.
    const auto limited = MailAttachmentOcr::pdfText(pdf, 1, true, seconds(60));
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->pagesTotal, 2);
    EXPECT_EQ(limited->pagesRead, 1);
    EXPECT_EQ(limited->text, all->text.substr(0, all->text.find("[page 2]")));

    // Bytes that are no PDF give no result at all, which differs from a PDF without text.
    EXPECT_FALSE(MailAttachmentOcr::pdfText("kein PDF", std::nullopt, true, seconds(60)).has_value());
}

TEST_F(MailAttachmentOcrTest, scannedPagesAreRecognisedWhenOcrIsOnAndCountedWhenItIsOff) {
    const auto pdf = document("scan.pdf", [](const fs::path& file) {
        testsupport::writeScannedPdf(file, {"Lieferschein Holzbrett", "Quittung Hammer"});
    });
    // With recognition off both scanned pages still count as read, and the text is empty without
    // page marks. `scansWithoutOcr` is what tells this from a blank document.
    const auto off = MailAttachmentOcr::pdfText(pdf, std::nullopt, false, seconds(60));
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(off->scansWithoutOcr, 2);
    EXPECT_EQ(off->pagesRead, 2);
    EXPECT_EQ(off->text, "");

    const auto on = MailAttachmentOcr::pdfText(pdf, std::nullopt, true, seconds(120));
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(on->scansWithoutOcr, 0);
    // Recognised pages are marked "ocr" in their heading, unlike pages taken from the text layer.
    EXPECT_TRUE(on->text.starts_with("[page 1 ocr]\n")) << on->text;
    EXPECT_TRUE(holds(on->text, "Holzbrett")) << on->text;
    EXPECT_TRUE(holds(on->text, "[page 2 ocr]\n")) << on->text;
    EXPECT_TRUE(holds(on->text, "Hammer")) << on->text;
}

TEST_F(MailAttachmentOcrTest, picturesAreRecognisedAndOtherBytesAreUnreadable) {
    const auto png = document("bild.png", [](const fs::path& file) {
        testsupport::writeTextPng(file, "Quittung Kakadu", 640, 160, 48);
    });
    const auto outcome = MailAttachmentOcr::imageText(png, seconds(120));
    EXPECT_EQ(outcome.kind, ImageOcrOutcome::Kind::text);
    EXPECT_TRUE(holds(outcome.text, "Kakadu")) << outcome.text;
    // Undecodable bytes have their own outcome, so they are not mistaken for a picture without
    // words.
    EXPECT_EQ(MailAttachmentOcr::imageText("kein Bild", seconds(60)).kind, ImageOcrOutcome::Kind::unreadable);

    // Longer than the decoders take whole: read scaled down.
    const auto poster = document("banner.png", [](const fs::path& file) {
        testsupport::writeEnlargedTextPicture(file, "Riesenbanner Walfisch", 17600, 1200, 8, 24);
    });
    const auto large = MailAttachmentOcr::imageText(poster, seconds(120));
    EXPECT_EQ(large.kind, ImageOcrOutcome::Kind::text);
    EXPECT_TRUE(holds(large.text, "Walfisch")) << large.text;
}

TEST_F(MailAttachmentOcrTest, theAttachmentsOfAMailGiveWordsTheBodyDoesNotHold) {
    const auto fixture = testsupport::writeMailFolder(home.scratch() / "Mail");
    const auto& mail = fixture.mail(123456);
    ASSERT_TRUE(mail.file.has_value());
    const auto parts = extractNamedParts(testsupport::fileBytes(*mail.file));
    std::map<std::string, std::string> bytesByName;
    // Parts without a file name share the empty key, where a later one replaces an earlier one.
    for (const auto& part : parts) bytesByName[part.info.filename.value_or("")] = part.decoded;
    // Checked first because `operator[]` below would quietly add empty bytes for a name that is
    // not there.
    ASSERT_TRUE(bytesByName.contains("Beleg.pdf"));
    ASSERT_TRUE(bytesByName.contains("Scan.png"));

    // Key 2 goes with Beleg.pdf and key 3 with Scan.png.
    const auto pdfWord = mail.attachmentWords.at("2");
    const auto pictureWord = mail.attachmentWords.at("3");
    // The PDF's word must be absent from the body, or finding it later would not prove that it
    // came from the attachment.
    ASSERT_FALSE(holds(mail.text.value_or(""), pdfWord));
    const auto pdf = MailAttachmentOcr::pdfText(bytesByName["Beleg.pdf"], 20, true, seconds(120));
    ASSERT_TRUE(pdf.has_value());
    EXPECT_TRUE(holds(pdf->text, pdfWord)) << pdf->text;
    const auto picture = MailAttachmentOcr::imageText(bytesByName["Scan.png"], seconds(120));
    EXPECT_TRUE(holds(picture.text, pictureWord)) << picture.text;
}

TEST_F(MailAttachmentOcrTest, hitsOnAPicturePointAtTheirWordsFromTheTopLeft) {
    fs::create_directories(home.scratch());
    const auto file = home.scratch() / "treffer.png";
    testsupport::writeTextPng(file, "Quittung Kakadu", 800, 200, 60);
    const auto image = processing::PimItemsProcessingImage::loadCGImage(file).bitmap;
    ASSERT_TRUE(image.has_value());
    const auto token = std::make_shared<storage::CancellationToken>();
    std::string recognised;
    // Stands in for the hit locator: the ranges of the two words, as found.
    const auto wordHits = [&](const std::string& text) {
        // Kept so that a failed count below can print what was recognised.
        recognised = text;
        std::vector<std::pair<std::size_t, std::size_t>> hits;
        // Each hit is a half-open range, start and one past the end: "Quittung" at position 0
        // gives 0 and 8. A word that was not recognised adds no hit, and the count below then
        // fails.
        for (const std::string word : {"Quittung", "Kakadu"})
            if (const auto at = text.find(word); at != std::string::npos) hits.emplace_back(at, at + word.size());
        return hits;
    };
    // Gives one list of rectangles per hit, in the order `wordHits` returned them, so index 0 is
    // "Quittung" and index 1 "Kakadu".
    const auto rects = MailAttachmentOcr::hitRects(*image, wordHits, token);
    ASSERT_EQ(rects.size(), 2U) << recognised;
    for (const auto& hit : rects) {
        ASSERT_EQ(hit.size(), 1U) << "a hit inside one line has one rectangle";
        EXPECT_GT(hit[0].width, 0);
        EXPECT_GT(hit[0].height, 0);
        EXPECT_GE(hit[0].y, 0);
        // Coordinates are fractions of the picture, not pixels; the small excess over 1 allows for
        // rounding.
        EXPECT_LE(hit[0].y + hit[0].height, 1.0001);
    }
    // The right edge of the first word may pass the left edge of the second by one hundredth of
    // the width, which is 8 of the 800 pixels.
    EXPECT_LT(rects[0][0].x + rects[0][0].width, rects[1][0].x + 0.01) << "Quittung lies left of Kakadu";

    const auto blankFile = home.scratch() / "leer.png";
    testsupport::writeTextPng(blankFile, " ", 400, 100);
    const auto blank = processing::PimItemsProcessingImage::loadCGImage(blankFile).bitmap;
    ASSERT_TRUE(blank.has_value());
    // A picture without words has no ranges to place and gives an empty list.
    EXPECT_TRUE(MailAttachmentOcr::hitRects(*blank, wordHits, token).empty());
}

TEST(OcrJobQueueTest, aJobPastItsTimeOutIsStoppedAndTheNextJobsTimeOutStartsWhenItRuns) {
    testsupport::ManualTime time;
    // A single slot forces the second job to wait until the first has ended.
    OcrJobQueue queue("test.ocr", 1, ula::QualityOfService::utility);

    std::promise<void> firstStarted;
    std::atomic<bool> firstStopped{false};
    auto first = std::async(std::launch::async, [&] {
        return runBounded(queue, seconds(10), [&](const JobToken& token) {
            // Tells the test that the slot is taken. Without this signal the second job could be
            // queued first and run at once.
            firstStarted.set_value();
            while (!token->isCancelled()) std::this_thread::yield();
            firstStopped = true;
            return 1;
        });
    });
    firstStarted.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        return runBounded(queue, seconds(10), [](const JobToken& token) { return token->isCancelled() ? -1 : 2; });
    });

    // Only the running job's timer exists: the waiting job's time-out has not started.
    EXPECT_EQ(time.scheduler.pending(), 1U);
    // Moves the clock exactly to the first job's limit. That job spins until its token is
    // cancelled, so only the time-out can end it.
    time.advance(10);
    EXPECT_EQ(first.get(), std::nullopt);
    // Would be -1 if its ten seconds had been counted from queueing, because its token would then
    // be cancelled already.
    EXPECT_EQ(second.get(), 2) << "the slot was freed";
    // Reading the flag here is reliable: it is set before the first job returns, and the second
    // could run only after that.
    EXPECT_TRUE(firstStopped);
}

TEST(OcrJobQueueTest, aJobThatRunsOnPastItsTimeOutNeedsNothingOfItsCallerAfterwards) {
    // The queues outlive the tests that time their jobs out: a job that went
    // on after its caller's time-out ended when that test's scheduler was
    // gone, and stopped its timer there (the mail tests ended so, later).
    OcrJobQueue queue("test.ocr", 1, ula::QualityOfService::utility);
    // Raw storage lets the test end the scheduler in the middle and overwrite its memory, which an
    // ordinary local would not allow.
    alignas(testsupport::ManualTime) std::byte place[sizeof(testsupport::ManualTime)];
    auto* time = new (place) testsupport::ManualTime;
    std::promise<void> started, release;
    // The job goes on after `runBounded` has returned and the caller's lambda is gone, so it holds
    // its own copy of the shared future. `started` may be a reference, since it lives until the
    // end of the test.
    auto caller = std::async(std::launch::async, [&, go = release.get_future().share()] {
        return runBounded(queue, seconds(10), [&, go](const JobToken&) {
            started.set_value();
            // Ignores the token on purpose of the scenario: the job keeps waiting after it was
            // told to stop.
            go.wait();
            return 1;
        });
    });
    started.get_future().wait();
    // Only after the job has started, as its timer does not exist before.
    time->advance(10);
    EXPECT_EQ(caller.get(), std::nullopt);
    // The caller's scheduler ends and its memory is used again.
    time->~ManualTime();
    // Overwrites what the scheduler left behind, so a late access meets wrecked values instead of
    // old ones that still look intact.
    std::memset(place, 0xff, sizeof place);
    // Comes after the overwriting, so the job finishes when its caller's scheduler no longer
    // exists.
    release.set_value();
    // One slot: the next job runs once the late one has ended.
    EXPECT_EQ(runBounded(queue, seconds(10), [](const JobToken&) { return 2; }), 2);
}

} // namespace
} // namespace trovix::mail
