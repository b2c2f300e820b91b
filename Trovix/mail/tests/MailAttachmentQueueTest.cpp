// The attachment ledger as a work queue, the settings snapshot that decides
// which outcomes are reopened, and the conversion jobs store: back-off of
// failed attachments, appending each text block once, reopening after a
// settings change, the awaiting-download scan in slices, and the life of jobs.
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"
#include "Trovix/mail/attachments/MailIndexSettings.hpp"

#include "MailFtsFixture.hpp"
#include "Platform/SettingsStore.hpp"

#include <gmock/gmock.h>

namespace trovix::mail {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Starts each test with one stored mail and two attachments, parts 2 and 3, both due at once. The
// tests then move single parts through outcomes and ask the store what is due again.
class MailAttachmentQueueTest : public MailFtsTest {
protected:
    void SetUp() override {
        store = openStore();
        store->upsertBatch({mailItem("<a@x>", "Body of the mail")});
        store->syncAttachments("<a@x>", {attachmentRef("2", "report.pdf"), attachmentRef("3", "notes.pdf")}, now());
    }

    // Writes to the table past the store, so a test can set any attempt count and time without
    // playing through the failures. The assignments go into the SQL as they stand, so strings in
    // them need their own quotes.
    void setRow(const std::string& partId, const std::string& assignments) {
        inspect().exec("UPDATE mailFtsAttachments SET " + assignments + " WHERE partId = '" + partId + "'");
    }

    // Keeps the order the store returns, which the callers compare as well.
    std::vector<std::string> dueParts(double at) {
        std::vector<std::string> parts;
        for (const auto& record : store->dueAttachments("<a@x>", at)) parts.push_back(record.partId);
        return parts;
    }

    std::string content() { return store->find("<a@x>")->content; }

    std::unique_ptr<MailFtsSqlite> store;
};

TEST_F(MailAttachmentQueueTest, failedAttachmentsAreRetriedAfterTheirBackOffUntilFiveFailures) {
    const double t = 1000;
    struct Case {
        int attempts;
        double lastAttempt; // < 0: NULL
        double at;
        bool due;
    };
    // The wait doubles with each failure, 300 · 2^(n − 1) seconds: 300 after one, 600 after two,
    // 2400 after four. The end of the wait counts as due, so t + 299 isn't and t + 300 is. Five
    // failures end the retries however late one asks, and a failed row without a time is due at
    // once.
    for (const auto& c : {Case{1, t, t + 299, false}, Case{1, t, t + 300, true}, Case{2, t, t + 599, false},
                          Case{2, t, t + 600, true}, Case{4, t, t + 2400, true}, Case{5, t, t + 1e9, false},
                          Case{3, -1, 1e6, true}}) {
        setRow("3", "state = 'failed', attemptCount = " + std::to_string(c.attempts) +
                        ", lastAttemptAt = " + (c.lastAttempt < 0 ? "NULL" : std::to_string(c.lastAttempt)));
        // Part 2 is never touched and so is due in every case; only part 3 comes and goes.
        const std::vector<std::string> expected = c.due ? std::vector<std::string>{"2", "3"} : std::vector<std::string>{"2"};
        EXPECT_EQ(dueParts(c.at), expected)
            << c.attempts << " failures, asked at " << c.at;
        // The mail is listed once although two parts may be due, and still listed while part 3
        // rests, because of part 2.
        EXPECT_EQ(store->mailsWithDueAttachments(10, c.at), std::vector<std::string>{"<a@x>"});
    }
}

TEST_F(MailAttachmentQueueTest, completingAppendsOnlyNewBlocksAndCountsOnlyFailures) {
    MailAttachmentOutcome failed{MailAttachmentState::failed, "timeout", "[page 1]\nAlpha words\n\n", 1, 3};
    // The fourth argument is the settings hash kept with the outcome. 0 is also what settingsHash
    // gives for an outcome without a reason.
    store->completeAttachment("<a@x>", "2", failed, 0, now());
    MailAttachmentOutcome done{MailAttachmentState::done, std::nullopt,
                               "[page 1]\nAlpha words\n\n[page 2]\nBravo words\n\n", 2, 3};
    store->completeAttachment("<a@x>", "2", done, 0, now());
    // The same outcome once more must change nothing, as an attachment may be completed again with
    // text that is already in the mail.
    store->completeAttachment("<a@x>", "2", done, 0, now());
    // The page headings stay out of the mail's content, and each block follows a \x1E. The
    // literals are split there because a hex escape takes in every hex digit after it, and the A
    // of Alpha and the B of Bravo are such digits.
    EXPECT_EQ(content(), "Body of the mail\n\n\x1E" "Alpha words\n\n\x1E" "Bravo words");

    const auto record = store->attachments("<a@x>").front();
    EXPECT_EQ(record.state, MailAttachmentState::done);
    EXPECT_EQ(record.reason, std::nullopt);
    // Three completions but one failure: success neither counts as an attempt nor sets the count
    // back.
    EXPECT_EQ(record.attemptCount, 1);
    EXPECT_EQ(record.pagesDone, 2);

    // No text: the stored text and pages stay; white space appends nothing.
    store->completeAttachment("<a@x>", "2", {MailAttachmentState::noText, "setting", {}, {}, {}}, 0, now());
    store->completeAttachment("<a@x>", "3", {MailAttachmentState::done, {}, " \n ", {}, {}}, 0, now());
    // The attachment's own row keeps the text with its page headings, unlike the mail's content.
    EXPECT_EQ(store->attachments("<a@x>").front().text, done.text);
    EXPECT_EQ(content(), "Body of the mail\n\n\x1E" "Alpha words\n\n\x1E" "Bravo words");
    EXPECT_EQ(store->search("Bravo", 10, false, false).size(), 1u);
}

TEST_F(MailAttachmentQueueTest, aSettingsChangeReopensOnlyOutcomesThatDependedOnIt) {
    platform::SettingsStore defaults(home.scratch() / "defaults.json");
    auto before = MailIndexSettings::snapshot(defaults, false);
    store->completeAttachment("<a@x>", "2", {MailAttachmentState::skipped, "size", {}, {}, {}},
                              before.settingsHash(MailAttachmentKind::pdf, "size"), now());
    store->completeAttachment("<a@x>", "3", {MailAttachmentState::done, std::nullopt, "Text", {}, {}}, 0, now());
    // The inner lambda holds a copy of the settings, so the rule stays usable whatever becomes of
    // the object passed in.
    const auto rule = [](const MailIndexSettings& s) {
        return [s](MailAttachmentKind kind, const std::optional<std::string>& reason) {
            return s.settingsHash(kind, reason);
        };
    };
    const std::vector<std::string> reasons{"size", "setting", "pageLimit"};
    // The hash stored with part 2 equals the one worked out now, so nothing is reopened.
    EXPECT_EQ(store->reopenAttachments(reasons, rule(before)), 0);

    defaults.set(MailIndexSettings::sizeLimitKey, 100);
    const auto after = MailIndexSettings::snapshot(defaults, false);
    EXPECT_NE(after.fingerprint(), before.fingerprint());
    // The stored hash for size is 50 and the new one 100, so part 2 is reopened. Part 3 is done
    // without a reason, so none of the listed reasons applies to it.
    EXPECT_EQ(store->reopenAttachments(reasons, rule(after)), 1);
    EXPECT_THAT(dueParts(now()), ElementsAre("2"));
}

TEST(MailIndexSettingsTest, snapshotDefaultsFingerprintAndSettingsHashes) {
    testsupport::TempHome home;
    platform::SettingsStore defaults(home.scratch() / "defaults.json");
    auto settings = MailIndexSettings::snapshot(defaults, true);
    EXPECT_EQ(settings, (MailIndexSettings{true, false, true, true, true, 50, true}));
    // The switches fill the low bits in order, so the second one, which is off, leaves bit 1
    // clear. The size limit starts at bit 8, clear of them: 61 + 50 · 256 = 12861.
    EXPECT_EQ(settings.fingerprint(), 0b111101 | (50 << 8));
    // A limit of zero or less counts as not set and gives the default, rather than shutting out
    // every attachment.
    for (const auto limit : {0, -5}) {
        defaults.set(MailIndexSettings::sizeLimitKey, limit);
        EXPECT_EQ(MailIndexSettings::snapshot(defaults, true).sizeLimitMB, 50);
    }
    defaults.set(MailIndexSettings::emlAttachmentsKey, false);
    settings = MailIndexSettings::snapshot(defaults, false);
    struct Case {
        MailAttachmentKind kind;
        std::optional<std::string> reason;
        std::int64_t hash;
    };
    // The hash covers just the settings the reason depends on. For size it is the limit itself,
    // 50; an outcome without a reason or with cloud gives 0 and so isn't reopened by a settings
    // change.
    for (const auto& c : {Case{MailAttachmentKind::text, "setting", 2}, Case{MailAttachmentKind::office, "setting", 2},
                          Case{MailAttachmentKind::image, "setting", 1}, Case{MailAttachmentKind::pdf, "size", 50},
                          Case{MailAttachmentKind::pdf, "pageLimit", 0}, Case{MailAttachmentKind::other, "setting", 0},
                          Case{MailAttachmentKind::pdf, std::nullopt, 0}, Case{MailAttachmentKind::pdf, "cloud", 0}})
        EXPECT_EQ(settings.settingsHash(c.kind, c.reason), c.hash) << rawValue(c.kind) << " " << c.reason.value_or("-");
}

TEST_F(MailAttachmentQueueTest, awaitingDownloadsArePagedInKeyOrderAndStampedOnesRestSixHours) {
    const auto missing = MailAttachmentRef::Source::missing();
    store->syncAttachments("<b@x>", {attachmentRef("1", "x.pdf", missing), attachmentRef("2", "y.pdf", missing)},
                           now());
    store->syncAttachments("<c@x>", {attachmentRef("1", "z.pdf", missing)}, now());
    const auto first = store->awaitingAttachments(2, std::nullopt, now());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first.back().partId, "2");
    // The cursor names the last row already seen and is itself left out, so the next slice starts
    // after part 2 of the second mail. One row fewer than asked for is left.
    const auto rest = store->awaitingAttachments(2, MailAttachmentCursor{"<b@x>", "2"}, now());
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest.front().externalId, "<c@x>");

    clock.advance(std::chrono::hours(24 * 8));
    // Stamps both parts of the mail at once, which is why only the third mail is left in the scan
    // below.
    store->touchAwaitingAttachments("<b@x>", now());
    std::vector<std::string> seen;
    for (const auto& row : store->awaitingAttachments(10, std::nullopt, now())) seen.push_back(row.externalId);
    EXPECT_THAT(seen, ElementsAre("<c@x>"));
    clock.advance(std::chrono::hours(7));
    EXPECT_EQ(store->awaitingAttachments(10, std::nullopt, now()).size(), 3u);
}

class MailCloudJobsTest : public MailFtsTest {
protected:
    MailCloudJobsSqlite jobs{clock};

    // Gives status and attempt count in one string, such as "failed 3", so one comparison checks
    // both; a job that was removed reads as gone.
    std::string status(std::int64_t id) {
        for (const auto& job : jobs.allJobs())
            if (job.jobLocalId == id) return job.status + " " + std::to_string(job.attemptCount);
        return "gone";
    }
};

TEST_F(MailCloudJobsTest, onlyFailedJobsLetTheSameAttachmentBeQueuedAgain) {
    const auto first = jobs.enqueue("<a@x>", "Bericht.docx", 100, "/staged/1");
    ASSERT_TRUE(first);
    EXPECT_TRUE(jobs.exists("<a@x>", "Bericht.docx", 100));
    // Mail, name and size together identify an attachment: a missing name doesn't match a given
    // one, nor does a size one byte off.
    EXPECT_FALSE(jobs.exists("<a@x>", std::nullopt, 100));
    EXPECT_FALSE(jobs.exists("<a@x>", "Bericht.docx", 101));
    // Finished and unsupported jobs go on blocking a new one, or the same attachment would be sent
    // for conversion again at the next pass.
    for (const auto status : {MailCloudJobStatus::merged, MailCloudJobStatus::notSupported}) {
        jobs.update(*first, status, std::nullopt);
        EXPECT_TRUE(jobs.exists("<a@x>", "Bericht.docx", 100)) << rawValue(status);
    }
    jobs.markFailed(*first, "upload: serverError(500)");
    EXPECT_FALSE(jobs.exists("<a@x>", "Bericht.docx", 100));
    const auto nameless = jobs.enqueue("<a@x>", std::nullopt, 7, "/staged/2");
    // In SQL, NULL = NULL isn't true, so a nameless job is found only if the lookup compares
    // missing names on purpose.
    EXPECT_TRUE(jobs.exists("<a@x>", std::nullopt, 7));
    jobs.remove(*nameless);
    // The id of a removed job mustn't be given out again, or a caller still holding it would
    // change another job.
    EXPECT_GT(*jobs.enqueue("<b@x>", std::nullopt, 7, "/staged/3"), *nameless);
}

TEST_F(MailCloudJobsTest, recoveryRetryCancelAndPurgeMoveTheRightJobs) {
    const auto uploading = *jobs.enqueue("<a@x>", "a.docx", 1, "/s/a");
    const auto twice = *jobs.enqueue("<a@x>", "b.docx", 1, "/s/b");
    const auto thrice = *jobs.enqueue("<a@x>", "c.docx", 1, "/s/c");
    const auto polling = *jobs.enqueue("<a@x>", "d.docx", 1, "/s/d");
    jobs.update(uploading, MailCloudJobStatus::uploading, std::nullopt);
    for (int i = 0; i < 2; ++i) jobs.markFailed(twice, "x");
    for (int i = 0; i < 3; ++i) jobs.markFailed(thrice, "x");
    jobs.markPolling(polling, "job-9");
    // 3 is the attempt limit. An interrupted upload and a job with two failures go back to pending
    // with their counts kept, the job with three stays failed, and the polling one is left alone.
    jobs.recoverStuckJobs(3);
    EXPECT_EQ(status(uploading), "pending 0");
    EXPECT_EQ(status(twice), "pending 2");
    EXPECT_EQ(status(thrice), "failed 3");
    EXPECT_EQ(status(polling), "polling 0");

    // Unlike recovery, this sets the attempt count back to 0, so the job has all its attempts
    // again.
    EXPECT_EQ(jobs.resetFailed(), 1);
    EXPECT_EQ(status(thrice), "pending 0");
    EXPECT_EQ(jobs.cancelPending(), 3);
    // The three pending jobs moved to the last count; the third count is the polling job, which
    // cancelling doesn't touch.
    EXPECT_EQ(jobs.statusCounts(), (MailCloudJobStatusCounts{0, 0, 1, 0, 0, 0, 3}));

    jobs.update(polling, MailCloudJobStatus::merged, std::nullopt);
    clock.advance(std::chrono::hours(24 * 6));
    // 604800 seconds are 7 days. Six days after the merge the job stays; at eight it goes, while
    // the three cancelled jobs are kept whatever their age.
    EXPECT_EQ(jobs.purgeMerged(604800), 0);
    clock.advance(std::chrono::hours(24 * 2));
    EXPECT_EQ(jobs.purgeMerged(604800), 1);
    EXPECT_EQ(status(polling), "gone");
    EXPECT_EQ(jobs.allJobs().size(), 3u);
}

} // namespace
} // namespace trovix::mail
