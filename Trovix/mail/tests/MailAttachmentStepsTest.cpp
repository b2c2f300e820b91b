// The per-kind extraction steps and the Office conversion bridge: page limit
// and scans of real PDFs, the switches, and what the bridge stages and queues
// with and without the user's consent.
#include "Trovix/mail/attachments/MailAttachmentSteps.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace trovix::mail {
namespace {

MailAttachmentRef ref(std::string name, std::string mimeType) {
    MailAttachmentRef made;
    made.partId = "2";
    made.name = std::move(name);
    made.mimeType = std::move(mimeType);
    return made;
}

// Writes an outcome as state, reason and pages, with a dash for what isn't set, as in "done
// pageLimit 20/22" or "skipped setting -/-".
std::string summary(const MailAttachmentOutcome& outcome) {
    return std::string(rawValue(outcome.state)) + " " + outcome.reason.value_or("-") + " " +
           (outcome.pagesDone ? std::to_string(*outcome.pagesDone) : "-") + "/" +
           (outcome.pagesTotal ? std::to_string(*outcome.pagesTotal) : "-");
}

class MailAttachmentStepsTest : public ::testing::Test {
protected:
    // Writes a PDF with one text per page and returns its bytes. The texts are long enough to be
    // read from the layer, so these pages need no recognition.
    std::string pdf(const std::string& name, int pages) {
        std::vector<std::string> texts;
        for (int i = 1; i <= pages; ++i) texts.push_back("Seite " + std::to_string(i) + " mit genug Text fuer eine Textseite");
        testsupport::writeTextPdf(home.scratch() / name, texts);
        return testsupport::fileBytes(home.scratch() / name);
    }

    testsupport::TempHome home;
    // Must stay below home: members are built in the order they are declared, and the settings
    // file lies in home's scratch directory.
    platform::SettingsStore defaults{home.scratch() / "defaults.json"};
};

TEST_F(MailAttachmentStepsTest, pdfStepsKeepToThePageLimitAndTheSwitches) {
    // A snapshot is a value of its own, so the test can flip its switches without writing to the
    // store.
    auto settings = MailIndexSettings::snapshot(defaults, false);
    const auto longPdf = pdf("long.pdf", 22);
    // Reaching the limit still counts as done; the reason and 20/22 record that two pages are
    // left, and with ocrAllPages the same file is read to its end.
    EXPECT_EQ(summary(pdfAttachmentOutcome(longPdf, settings)), "done pageLimit 20/22");
    settings.ocrAllPages = true;
    EXPECT_EQ(summary(pdfAttachmentOutcome(longPdf, settings)), "done - 22/22");
    EXPECT_EQ(summary(pdfAttachmentOutcome("not a pdf", settings)), "noText unreadable -/-");

    testsupport::writeScannedPdf(home.scratch() / "scan.pdf", {"Rechnung Nummer 4711"});
    settings.ocrAttachments = false;
    EXPECT_EQ(summary(pdfAttachmentOutcome(testsupport::fileBytes(home.scratch() / "scan.pdf"), settings)),
              "noText setting 1/1");
    // The bytes are only the start of a picture, yet the result isn't unreadable: the switch is
    // checked before the picture is decoded.
    EXPECT_EQ(summary(imageAttachmentOutcome("\x89PNG", settings)), "skipped setting -/-");
}

TEST_F(MailAttachmentStepsTest, textStepsFollowTheirOwnSwitchAndSizeLimit) {
    auto settings = MailIndexSettings::snapshot(defaults, false);
    // Turns off attached messages alone; the plain text file below is still read.
    settings.emlAttachments = false;
    EXPECT_EQ(summary(textAttachmentOutcome("Subject: x\n\nbody", ref("fwd.eml", "message/rfc822"), "", settings)),
              "skipped setting -/-");
    const auto plain = textAttachmentOutcome("Protokoll der Sitzung", ref("notes.txt", "text/plain"), "", settings);
    EXPECT_EQ(summary(plain), "done - -/-");
    EXPECT_EQ(plain.text, "Protokoll der Sitzung");
    // One byte over the limit gives no text at all, not a shortened one.
    EXPECT_EQ(summary(textAttachmentOutcome(std::string(maxTextAttachmentBytes + 1, 'a'),
                                            ref("big.log", "text/plain"), "", settings)),
              "noText - -/-");
}

TEST_F(MailAttachmentStepsTest, theBridgeStagesAndQueuesOnlyWithConsentAndOnlyOnce) {
    int pending = 0;
    const MailAttachmentCloudBridge bridge(defaults, [&pending] { ++pending; });
    const auto docx = ref("Bericht/2024\\Q1.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    auto settings = MailIndexSettings::snapshot(defaults);
    // Without consent nothing is staged or queued, but the callback runs, so the waiting document
    // can be reported.
    EXPECT_EQ(summary(officeAttachmentOutcome("PK", docx, "<a@x>", settings, true, bridge)), "skipped setting -/-");
    EXPECT_EQ(pending, 1);
    EXPECT_TRUE(MailCloudJobsSqlite().allJobs().empty());

    defaults.set("useCloudServiceKey", true);
    defaults.set("officeConversionConsentVersionKey", OfficeConversionConsent::currentConsentVersion);
    // The earlier snapshot doesn't follow the store, so the consent takes effect only with a new
    // one.
    settings = MailIndexSettings::snapshot(defaults);
    // This id is internal and no real Message-ID, so the attachment is turned down before anything
    // is staged.
    EXPECT_EQ(summary(officeAttachmentOutcome("PK", docx, "trovix-internal:rowid=5", settings, true, bridge)),
              "skipped noMessageId -/-");
    EXPECT_EQ(summary(officeAttachmentOutcome("PK", docx, "<a@x>", settings, true, bridge)), "done cloud -/-");
    // The same mail, name and size again: the outcome is the same, but the existing job is kept
    // and no second one is made.
    EXPECT_EQ(summary(officeAttachmentOutcome("PK", docx, "<a@x>", settings, true, bridge)), "done cloud -/-");
    const auto jobs = MailCloudJobsSqlite().allJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs.front().attachmentName, docx.name);
    // The job keeps the original name, while the staged file gets an underscore for each slash and
    // backslash, which would otherwise name directories.
    EXPECT_TRUE(jobs.front().stagedPath.ends_with("-Bericht_2024_Q1.docx"));
    EXPECT_EQ(testsupport::fileBytes(jobs.front().stagedPath), "PK");
    // The three calls made with consent ran the callback just once between them.
    EXPECT_EQ(pending, 2);

    EXPECT_EQ(bridge.submit("PK", "x.ppt", "application/octet-stream", "<a@x>"),
              MailAttachmentCloudBridge::SubmitResult::notOffice);
    // The MIME type decides, whatever its case: this one is queued even without content, while the
    // .ppt above with a general type wasn't taken for Office.
    EXPECT_EQ(bridge.submit("", "X.PPT", "APPLICATION/MSWORD", "<a@x>"),
              MailAttachmentCloudBridge::SubmitResult::queued);
    // submit reads the switch from the store at each call, so no new snapshot is needed here.
    defaults.set(MailIndexSettings::officeAttachmentsKey, false);
    EXPECT_EQ(bridge.submit("PK", "y.docx", "application/msword", "<a@x>"),
              MailAttachmentCloudBridge::SubmitResult::disabled);
}

} // namespace
} // namespace trovix::mail
