// The attachment worker and the Office conversion road over the generated
// Mail folder: the mail indexer indexes it, the worker's loop extracts the
// attachments (real PDF and picture OCR), and the cloud worker converts a
// .docx attachment through the stand-in conversion service on loopback when
// the user consented — and sends nothing when not.
#include "Trovix/mail/attachments/MailAttachmentWorker.hpp"

#include "KelvaneClient/KelvaneApiClient.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/StandInConversionService.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/attachments/MailAttachmentCloudBridge.hpp"
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"
#include "Trovix/mail/attachments/MailCloudWorker.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace fs = std::filesystem;

namespace trovix::mail {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

using testsupport::eventually;

// Runs attachment extraction and cloud conversion end to end over a generated Mail folder in a
// temporary home. SetUp indexes that folder and keeps the locator the indexer hands out; runWorker
// passes this locator to an attachment worker and waits until it is idle. The tests then read the
// results back from the full-text index and the cloud job table, and from the requests the
// loopback service received. Consent has to be set before runWorker, because that run decides
// whether an Office attachment is skipped or queued for the cloud worker.
class MailAttachmentWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppleMailIndexer::Options options;
        options.mailRoot = [root = folder.mailRoot] { return root; };
        options.defaults = &defaults;
        options.parallelism = 2;
        options.schedulesFollowUps = false;
        // The hook just stores the locator and starts no worker, so no attachment text is indexed
        // until a test calls runWorker.
        options.workers.nudgeAttachments = [this](std::shared_ptr<EmlxLocator> handed) { locator = handed; };
        indexer = std::make_unique<AppleMailIndexer>(std::move(options));
        // A pass need not cover the whole folder, so passes repeat with the manual clock moved on
        // between them. The bound of eight turns an index that stays incomplete into a failed
        // assertion below, not an endless loop.
        for (int pass = 0; pass < 8 && !fts.getIndexState().fullyCovered; ++pass) {
            indexer->runPass({});
            time.advance(100);
        }
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a
        // half-built index or a null locator.
        ASSERT_TRUE(fts.getIndexState().fullyCovered);
        ASSERT_TRUE(locator);
    }

    void consent() {
        defaults.set("useCloudServiceKey", true);
        defaults.set("officeConversionConsentVersionKey", OfficeConversionConsent::currentConsentVersion);
    }

    // Nudges a worker and waits until its loop has worked everything off.
    void runWorker() {
        MailAttachmentWorker worker({&defaults, &time.clock, [this](std::int64_t n) { texts += n; }, {}});
        worker.nudge(locator);
        ASSERT_TRUE(eventually([&] { return !worker.isRunning(); }));
    }

    // Finds a mail by a word of its body and returns the first hit's id, or an empty string when
    // nothing matches.
    std::string idOf(const std::string& bodyWord) {
        const auto hits = fts.search(bodyWord, 10, false, false);
        return hits.empty() ? "" : hits.front().externalId;
    }

    // Joins state and reason into one comparable string: a record without a reason reads "done -",
    // one with a reason "skipped setting", and a part without any record "absent".
    std::string outcome(const std::string& externalId, const std::string& partId) {
        for (const auto& record : fts.attachments(externalId))
            if (record.partId == partId)
                return std::string(rawValue(record.state)) + " " + record.reason.value_or("-");
        return "absent";
    }

    // The job of the invoice mail's Quartalsbericht.docx.
    std::optional<MailCloudJob> reportJob() {
        for (auto& job : MailCloudJobsSqlite().allJobs())
            if (job.externalId == idOf("Fotos") && job.attachmentName == "Quartalsbericht.docx") return job;
        return std::nullopt;
    }

    // The consent check is a callback that reads the settings when it is called, so a change made
    // after the client was built still counts.
    MailCloudWorker cloudWorker() {
        auto client = std::make_shared<kelvane::KelvaneApiClient>(kelvane::KelvaneConfiguration{
            service.baseUrl(), service.apiKey(), 30,
            [this] { return OfficeConversionConsent::isCloudConversionAllowed(defaults); }});
        return MailCloudWorker({client, &defaults, &time.scheduler, {}});
    }

    // Members are built in this order and destroyed in reverse: the settings file and Mail folder
    // need the scratch path, and the index needs the clock. The indexer and locator go first at
    // the end.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    platform::SettingsStore defaults{home.scratch() / "defaults.json"};
    testsupport::MailFolderFixture folder = testsupport::writeMailFolder(home.scratch() / "Mail");
    testsupport::StandInConversionService service;
    MailFtsSqlite fts{time.clock};
    std::unique_ptr<AppleMailIndexer> indexer;
    std::shared_ptr<EmlxLocator> locator;
    std::int64_t texts = 0;
};

TEST_F(MailAttachmentWorkerTest, aWorkerRunMakesAttachmentsSearchableAndRecordsEveryOutcome) {
    // The word must be missing before the run; otherwise the hit below would not prove that it
    // came from an attachment.
    ASSERT_THAT(fts.search("Zitronenfalter", 10, false, false), IsEmpty());
    runWorker();

    const auto receipts = idOf("Belege");
    ASSERT_FALSE(receipts.empty());
    const auto hits = fts.search("Zitronenfalter", 10, false, false);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits.front().externalId, receipts);
    EXPECT_EQ(outcome(receipts, "2"), "done -");
    EXPECT_GE(texts, 1);

    const auto invoice = idOf("Fotos");
    EXPECT_EQ(outcome(invoice, "2"), "noText unreadable"); // bytes that only look like a PDF
    EXPECT_EQ(outcome(invoice, "5"), "skipped setting");   // Office file without consent
    EXPECT_EQ(outcome(invoice, "6"), "skipped unsupported");
    EXPECT_EQ(outcome(idOf("Vertrag"), "3"), "awaitingDownload -");
    // Without consent nothing may even be queued, and the service must have seen no request.
    EXPECT_EQ(MailCloudJobsSqlite().allJobs().size(), 0u);
    EXPECT_THAT(service.requests(), IsEmpty());
}

TEST_F(MailAttachmentWorkerTest, aUtf16TextFileThePdfAfterItAndAPdfNineLevelsDeepBecomeSearchable) {
    runWorker();
    struct Case {
        std::int64_t rowid;
        std::string partId;
    };
    // Mail 40 carries the text file as part 2 and the PDF right after it as part 3. The last part
    // id has nine numbers, one for each nesting level.
    for (const auto& c : {Case{40, "2"}, Case{40, "3"}, Case{42, "2.1.1.1.1.1.1.1.1"}}) {
        const auto& mail = folder.mail(c.rowid);
        const auto& word = mail.attachmentWords.at(c.partId);
        SCOPED_TRACE(word);
        EXPECT_EQ(outcome(*mail.documentId, c.partId), "done -");
        const auto hits = fts.search(word, 10, false, false);
        // Each word must match one mail alone, so the hit can be tied to the mail that holds the
        // part.
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits.front().externalId, *mail.documentId);
    }
}

TEST_F(MailAttachmentWorkerTest, withConsentAnOfficeAttachmentIsConvertedMergedAndItsStagingCopyRemoved) {
    consent();
    testsupport::writeTextPdf(home.scratch() / "converted.pdf", {"Quartalszahlen Pfauenauge"});
    // The service answers with this PDF, so finding its words later shows that the converted
    // result was merged.
    service.convertedPdf = testsupport::fileBytes(home.scratch() / "converted.pdf");
    runWorker();

    const auto invoice = idOf("Fotos");
    // The part already counts as done after the local run, with "cloud" as the reason, although
    // its conversion has not happened yet.
    EXPECT_EQ(outcome(invoice, "5"), "done cloud");
    ASSERT_TRUE(reportJob());
    // The path is kept now, because the file it names has to be gone once the job is merged.
    const auto staged = fs::path(reportJob()->stagedPath);
    EXPECT_EQ(fs::status(staged.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(staged).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    auto worker = cloudWorker();
    // The job is read afresh before each tick, and the loop ends as soon as it is merged or after
    // eight ticks.
    for (int tick = 0; tick < 8 && reportJob()->status != "merged"; ++tick) worker.tick();
    const auto job = *reportJob();
    EXPECT_EQ(job.status, "merged");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(MailCloudWorker::resultPath(job)));
    // The price list of another mail was converted (to the same stand-in result) as well.
    std::vector<std::string> found;
    for (const auto& hit : fts.search("Pfauenauge", 10, false, false)) found.push_back(hit.externalId);
    EXPECT_THAT(found, Contains(invoice));
}

TEST_F(MailAttachmentWorkerTest, whenConsentIsWithdrawnQueuedJobsAreNotSent) {
    consent();
    runWorker();
    // The jobs were queued while consent stood; taking back the one switch must be enough to hold
    // them.
    defaults.set("useCloudServiceKey", false);
    auto worker = cloudWorker();
    worker.tick();
    // Uploading is also tried directly, so the refusal does not depend on what a tick chooses to
    // do.
    worker.uploadPending();
    EXPECT_EQ(reportJob()->status, "pending");
    EXPECT_THAT(service.requests(), IsEmpty());
}

TEST_F(MailAttachmentWorkerTest, uploadRefusalsEndTheJobOrCountAFailure) {
    consent();
    runWorker();
    struct Case {
        int status;
        std::string body;
        std::string jobStatus;
        std::string reason;
    };
    for (const auto& c : {Case{400, R"({"error":"bad request"})", "notSupported", "upload: HTTP 400"},
                          Case{429, "{}", "failed", "upload: rateLimited"},
                          Case{413, "{}", "notSupported", "upload: fileTooLarge"}}) {
        MailCloudJobsSqlite jobs;
        for (const auto& queued : jobs.allJobs()) {
            // The cases share one queue, so each starts by making every job pending again and
            // writing its staged file anew, whatever the case before left behind.
            jobs.update(queued.jobLocalId, MailCloudJobStatus::pending, std::nullopt);
            std::ofstream(queued.stagedPath, std::ios::binary) << "PK staged copy";
        }
        jobs.resetFailed();
        // One answer is scripted per queued job, since the report is not the sole job and its
        // place in the queue is not fixed here.
        for (std::size_t i = 0; i < jobs.allJobs().size(); ++i) service.scriptUploadAnswer({c.status, {}, c.body});
        cloudWorker().uploadPending();
        const auto job = *reportJob();
        EXPECT_EQ(job.status, c.jobStatus) << c.status;
        EXPECT_EQ(job.errorReason, c.reason) << c.status;
    }
}

} // namespace
} // namespace trovix::mail
