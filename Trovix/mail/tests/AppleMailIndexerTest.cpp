// The mail indexer over the generated Mail folder and a real mail database:
// indexing until the index covers the catalogue, the shortcut of an unchanged
// catalogue, removal of vanished messages beside copies that stay, a
// cancelled pass, the trigger's timing and the life cycle with real file
// events — every timer on the manual clock.
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"

#include "Platform/SettingsStore.hpp"
#include "Platform/Shutdown.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/attachments/MailAttachmentWorker.hpp"
#include "Trovix/mail/attachments/MailCloudWorker.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace trovix::mail;

namespace {

using testsupport::eventually;

// The bytes of the database and its write-ahead log: a pass that writes
// nothing leaves both as they were.
std::string storedBytes(const fs::path& database) {
    const auto wal = fs::path(database.string() + "-wal");
    return testsupport::fileBytes(database) + "|" + (fs::exists(wal) ? testsupport::fileBytes(wal) : "");
}

std::vector<std::int64_t> copyRowids(MailFtsSqlite& fts, const std::string& externalId) {
    std::vector<std::int64_t> rowids;
    for (const auto& copy : fts.copies(externalId)) rowids.push_back(copy.envelopeRowid);
    return rowids;
}

class AppleMailIndexerTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::MailFolderFixture folder = testsupport::writeMailFolder(home.scratch() / "Mail");
    std::unique_ptr<AppleMailIndexer> indexer = makeIndexer(folder.mailRoot);
    MailFtsSqlite fts{time.clock};

    static std::unique_ptr<AppleMailIndexer> makeIndexer(const fs::path& root) {
        AppleMailIndexer::Options options;
        options.mailRoot = [root] { return root; };
        options.parallelism = 2;
        // Passes run on the test thread here; a follow-up would start another.
        options.schedulesFollowUps = false;
        return std::make_unique<AppleMailIndexer>(std::move(options));
    }

    // Passes 100 s apart (past every retry backoff) until one records that the
    // index covers the catalogue; the number of passes, 0 when none did.
    int indexUntilCovered() {
        for (int pass = 1; pass <= 8; ++pass) {
            indexer->runPass({});
            if (fts.getIndexState().fullyCovered) return pass;
            time.advance(100);
        }
        return 0;
    }

    void deleteCatalogueRow(std::int64_t rowid) {
        SQLite::Database catalogue(folder.envelopeIndex, SQLite::OPEN_READWRITE);
        catalogue.exec("DELETE FROM messages WHERE ROWID = " + std::to_string(rowid));
    }
};

TEST_F(AppleMailIndexerTest, IndexingAnUnchangedMailFolderAgainTakesTheShortcutAndWritesNothing) {
    ASSERT_GT(indexUntilCovered(), 0);
    const auto state = indexer->state();
    EXPECT_EQ(state.lastCoverageEnvelope, static_cast<std::int64_t>(folder.mails.size()));
    EXPECT_FALSE(state.isIndexing);
    EXPECT_EQ(state.indexedCount, fts.rowCount());
    EXPECT_EQ(indexer->lastSeenRowid(), folder.mails.back().rowid);
    // The Message-ID filed in two mailboxes is one mail with two copies.
    const auto dup = fts.find("dup@example.com");
    ASSERT_TRUE(dup);
    EXPECT_NE(dup->content.find("Zweimal abgelegt."), std::string::npos);
    EXPECT_EQ(copyRowids(fts, "dup@example.com"), (std::vector<std::int64_t>{10, 20}));
    // A catalogue row without message file ends with its summary.
    const auto summaryOnly = fts.find(*folder.mail(30).documentId);
    ASSERT_TRUE(summaryOnly);
    EXPECT_EQ(summaryOnly->content, "Nur im Katalog");

    // A full pass would store its verdict with the new time; the shortcut
    // writes not one byte.
    time.advance(1);
    const auto before = storedBytes(fts.fileUrl());
    indexer->runPass({});
    EXPECT_TRUE(storedBytes(fts.fileUrl()) == before);
    EXPECT_EQ(indexer->state().lastCoverageMissing, state.lastCoverageMissing);
    EXPECT_FALSE(indexer->state().isIndexing);

    // A forced run goes the whole way once (it stores its verdict anew) and
    // clears its flag; the run after it takes the shortcut again.
    time.advance(1);
    platform::SettingsStore::standard().set(AppleMailIndexer::forceRunOnceKey, true);
    indexer->runPass({});
    EXPECT_FALSE(platform::SettingsStore::standard().hasValue(AppleMailIndexer::forceRunOnceKey));
    const auto afterForce = storedBytes(fts.fileUrl());
    EXPECT_FALSE(afterForce == before);
    time.advance(1);
    indexer->runPass({});
    EXPECT_TRUE(storedBytes(fts.fileUrl()) == afterForce);
}

TEST_F(AppleMailIndexerTest, WordsAfterANulByteAndWordsInTypographicQuotesAreFoundByTheFullTextIndex) {
    ASSERT_GT(indexUntilCovered(), 0);
    const auto found = [&](const std::string& word) {
        std::set<std::string> ids;
        for (const auto& hit : fts.search(word, 10, false, false)) ids.insert(hit.externalId);
        return ids;
    };
    const auto nul = *folder.mail(41).documentId;
    const auto quoted = *folder.mail(43).documentId;
    // Both mails hold the word: the full-text index must find both (the
    // substring search runs only when it finds none).
    EXPECT_EQ(found("Wolkenschloss"), (std::set<std::string>{nul, quoted}));
    EXPECT_EQ(found("Zaunkoenig"), std::set<std::string>{nul});
    EXPECT_EQ(found("\"Sternwarte\""), std::set<std::string>{quoted});
    EXPECT_EQ(found("\"Ende Anfang\""), std::set<std::string>{quoted});
    EXPECT_EQ(fts.find(nul)->content.find('\0'), std::string::npos);
}

TEST_F(AppleMailIndexerTest, AVanishedMessageLeavesTheIndexWhileAMessageWithCopiesStays) {
    ASSERT_GT(indexUntilCovered(), 0);
    const auto invitation = *folder.mail(11).documentId;
    ASSERT_TRUE(fts.find(invitation));

    deleteCatalogueRow(11);
    indexer->runPass({});
    EXPECT_FALSE(fts.find(invitation));
    EXPECT_FALSE(fts.coveredEnvelopeRowids().contains(11));
    EXPECT_EQ(copyRowids(fts, "dup@example.com"), (std::vector<std::int64_t>{10, 20}));

    // One of the two copies goes: the mail stays with the other.
    deleteCatalogueRow(10);
    indexer->runPass({});
    ASSERT_TRUE(fts.find("dup@example.com"));
    EXPECT_EQ(copyRowids(fts, "dup@example.com"), (std::vector<std::int64_t>{20}));
    EXPECT_EQ(indexer->state().lastCoverageEnvelope, static_cast<std::int64_t>(folder.mails.size()) - 2);
}

TEST_F(AppleMailIndexerTest, ACancelledPassWritesNoVerdictAndEndsIdle) {
    std::stop_source cancelled;
    cancelled.request_stop();
    indexer->runPass(cancelled.get_token());
    const auto stored = fts.getIndexState();
    EXPECT_EQ(stored.dbVersion, "v9");
    EXPECT_EQ(stored.fingerprintHi, 0);
    EXPECT_FALSE(stored.fullyCovered);
    EXPECT_EQ(fts.rowCount(), 0);
    EXPECT_EQ(indexer->lastSeenRowid(), 0);
    EXPECT_FALSE(indexer->state().isIndexing);
}

TEST_F(AppleMailIndexerTest, TheCursorIsStoredOncePerBatchOfMailsNotForEveryMail) {
    // 250 catalogue rows, without message files, in batches of 100.
    std::vector<std::int64_t> rowids(250);
    std::iota(rowids.begin(), rowids.end(), 1);
    const auto root = home.scratch() / "Many";
    testsupport::writePlainEnvelopeIndex(root / "V10" / "MailData" / "Envelope Index", rowids);
    const auto many = makeIndexer(root);
    auto& settings = platform::SettingsStore::standard();
    std::atomic<int> writes{0};
    const auto listener = settings.addListener(AppleMailIndexer::cursorKey, [&](const std::string&) { ++writes; });
    many->runPass({});
    settings.removeListener(listener);
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(settings.intValue(AppleMailIndexer::cursorKey, 0), 250);
    EXPECT_EQ(many->lastSeenRowid(), 250);
    EXPECT_EQ(fts.rowCount(), 250);
}

TEST_F(AppleMailIndexerTest, AnUnreadableEnvelopeIndexIsReportedWithTheReadersReasonNotAsEmpty) {
    const auto catalogue = folder.envelopeIndex;
    const auto passWith = [&](std::chrono::milliseconds busyTimeout) {
        AppleMailIndexer::Options options;
        options.mailRoot = [root = folder.mailRoot] { return root; };
        options.schedulesFollowUps = false;
        options.openSnapshotReader = [busyTimeout](const fs::path& url) {
            return std::make_unique<EnvelopeIndexReader>(url, busyTimeout);
        };
        AppleMailIndexer indexer(std::move(options));
        indexer.runPass({});
        EXPECT_FALSE(indexer.state().isIndexing);
        return indexer.state().envelopeIndexError;
    };

    // Mail holds its write lock past the reader's patience.
    {
        SQLite::Database mail(catalogue, SQLite::OPEN_READWRITE);
        mail.exec("BEGIN EXCLUSIVE");
        const auto reason = passWith(std::chrono::milliseconds(50));
        ASSERT_TRUE(reason);
        EXPECT_EQ(*reason, "Query fehlgeschlagen (allRowids): database is locked");
        mail.exec("ROLLBACK");
    }
    EXPECT_EQ(fts.rowCount(), 0);

    // No database at all: the reader's explanation, logged and published.
    fs::rename(catalogue, catalogue.string() + ".away");
    auto reason = passWith(EnvelopeIndexReader::defaultBusyTimeout);
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, EnvelopeIndexError::databaseNotFound(catalogue).what());

    // Readable again: the reason is gone.
    fs::rename(catalogue.string() + ".away", catalogue);
    EXPECT_EQ(passWith(EnvelopeIndexReader::defaultBusyTimeout), std::nullopt);
    EXPECT_GT(fts.rowCount(), 0);
}

TEST(AppleMailIndexerRules, OutcomesCursorRowidsAndSenders) {
    using Headers = std::map<std::string, std::string>;
    struct Outcome {
        const char* label;
        std::string content;
        Headers headers;
        std::int64_t attempt;
        MailIndexOutcome expected;
    };
    const Outcome outcomes[] = {
        {"body text", "Hallo", {{"emlx-body", "1"}}, 1, MailIndexOutcome::full},
        {"empty body with attachments", "", {{"emlx-body", "1"}, {"attachment-count", "2"}}, 1, MailIndexOutcome::full},
        {"empty body, no attachments", "", {{"emlx-body", "1"}}, 1, MailIndexOutcome::empty},
        {"file present but unreadable", "Zusammenfassung", {{"emlx-mtime", "1.5"}}, 1, MailIndexOutcome::empty},
        {"no file, attempt 3", "Zusammenfassung", {}, 3, MailIndexOutcome::retryLater},
        {"no file, attempt 5, summary", "Zusammenfassung", {}, 5, MailIndexOutcome::summaryOnly},
        {"no file, attempt 5, no summary", "", {}, 5, MailIndexOutcome::empty},
    };
    for (const auto& c : outcomes) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AppleMailIndexer::classifyOutcome(c.content, c.headers, c.attempt), c.expected);
    }

    const std::pair<const char*, std::optional<std::int64_t>> rowids[] = {
        {"17", 17}, {"+17", 17}, {"-3", -3}, {"17a", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"++1", std::nullopt}};
    for (const auto& [text, expected] : rowids) EXPECT_EQ(AppleMailIndexer::parseRowid(text), expected) << text;

    EXPECT_EQ(AppleMailIndexer::senderLine({{"from-name", "Anna"}, {"from", "a@x.de"}}), "Anna <a@x.de>");
    EXPECT_EQ(AppleMailIndexer::senderLine({{"from", "a@x.de"}}), "a@x.de");
    EXPECT_EQ(AppleMailIndexer::senderLine({{"from-name", "Anna"}, {"from", ""}}), "Anna");
    EXPECT_EQ(AppleMailIndexer::senderLine({}), std::nullopt);

    // A "no emlx yet" mail after attempt 2, last tried 5 s ago, is due in 15 s.
    const MailMetaRecord waiting{"<a@x>", "empty", 2, std::nullopt, 995, "no emlx yet", 7};
    EXPECT_EQ(AppleMailIndexer::noEmlxRetryDelay({waiting}, {7}, 1000), 15.0);
    EXPECT_EQ(AppleMailIndexer::noEmlxRetryDelay({waiting}, {8}, 1000), std::nullopt);
    auto exhausted = waiting;
    exhausted.attemptCount = 5;
    EXPECT_EQ(AppleMailIndexer::noEmlxRetryDelay({exhausted}, {7}, 1000), std::nullopt);

    EXPECT_TRUE(AppleMailIndexer::isInScope(1, {}, {}));
    EXPECT_FALSE(AppleMailIndexer::isInScope(1, {"4"}, {}));
    EXPECT_TRUE(AppleMailIndexer::isInScope(1, {"4"}, {{1, 4}}));
    EXPECT_FALSE(AppleMailIndexer::isInScope(1, {"4"}, {{1, 5}}));
}

TEST(AppleMailIndexerRules, TheFingerprintFollowsRowidsMailboxesAndSelection) {
    const std::set<std::int64_t> live{1, 2, 3};
    const std::map<std::int64_t, std::string> urls{{1, "imap://a/INBOX"}, {2, "imap://a/INBOX"}, {3, "imap://a/Sent"}};
    const auto base = AppleMailIndexer::fingerprint(live, urls, {});
    auto moved = urls;
    moved[2] = "imap://a/Archive";
    const auto afterMove = AppleMailIndexer::fingerprint(live, moved, {});
    EXPECT_NE(afterMove.first, base.first);
    EXPECT_EQ(afterMove.second, base.second);
    const auto afterAdd = AppleMailIndexer::fingerprint({1, 2, 3, 4}, urls, {});
    EXPECT_NE(afterAdd.first, base.first);
    EXPECT_NE(afterAdd.second, base.second);
    const auto selected = AppleMailIndexer::fingerprint(live, urls, {"7"});
    EXPECT_NE(selected.first, base.first);
    EXPECT_EQ(selected.second, base.second);
    EXPECT_EQ(AppleMailIndexer::fingerprint(live, urls, {}), base);
}

// A trigger whose runs note when they started and can be held open.
class TriggerTest : public ::testing::Test {
protected:
    testsupport::ManualTime time;
    std::mutex mutex;
    std::vector<double> starts; // guarded by mutex: seconds on the manual clock
    std::atomic<bool> hold{false};
    const platform::Instant zero = time.clock.now();
    MailIndexTrigger trigger{{1.5, 5.0}, [this](std::stop_token stop) {
                                 {
                                     std::lock_guard lock(mutex);
                                     starts.push_back(platform::toSeconds(time.clock.now() - zero));
                                 }
                                 while (hold && !stop.stop_requested()) std::this_thread::yield();
                             }};

    // Moves the clock to `seconds` after the start in steps of 0.5 s, letting
    // the trigger handle each step's timers and runs before the next.
    void at(double seconds) {
        while (platform::toSeconds(time.clock.now() - zero) < seconds) {
            time.advance(std::min(0.5, seconds - platform::toSeconds(time.clock.now() - zero)));
            settle();
        }
    }
    void settle() {
        trigger.drain();
        ASSERT_TRUE(eventually([&] { return !trigger.isRunning(); }));
        trigger.drain();
    }
    std::vector<double> runs() {
        std::lock_guard lock(mutex);
        return starts;
    }
};

TEST_F(TriggerTest, BurstsOfSignalsGiveOneRunAfterTheQuietOrTheLongestWait) {
    struct Case {
        const char* label;
        std::vector<double> signals;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"one signal", {0}, {1.5}},
        {"a burst, cut by the longest wait", {0, 1, 2, 3, 4}, {5}},
        {"two bursts", {0, 1, 7, 8}, {2.5, 9.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard lock(mutex);
            starts.clear();
        }
        const double base = platform::toSeconds(time.clock.now() - zero);
        for (const double signal : c.signals) {
            at(base + signal);
            trigger.signal();
            settle();
        }
        at(base + 20);
        auto relative = runs();
        for (auto& start : relative) start -= base;
        EXPECT_EQ(relative, c.expected);
    }
}

TEST_F(TriggerTest, FiresDuringARunGiveOneMoreAndResetDropsWhatWasPending) {
    hold = true;
    trigger.fire();
    ASSERT_TRUE(eventually([&] { return runs().size() == 1; }));
    trigger.fire();
    trigger.fire();
    trigger.schedule(1);
    trigger.drain();
    time.advance(1);
    trigger.drain();
    hold = false;
    settle();
    EXPECT_EQ(runs().size(), 2u); // the running run returned: exactly one more

    trigger.schedule(3);
    trigger.reset();
    trigger.signal(); // inactive: ignored
    at(10);
    EXPECT_EQ(runs().size(), 2u);
    trigger.fire(); // the scheduled run of before the reset stays dropped
    settle();
    EXPECT_EQ(runs().size(), 3u);

    // A follow-up asked for while inactive fires after the next fire() reactivates.
    trigger.reset();
    trigger.schedule(2);
    trigger.fire();
    settle();
    at(13);
    EXPECT_EQ(runs().size(), 5u);
}

TEST(AppleMailIndexerLifecycle, FileEventsAndThePollTimerWakeThePassUntilStopped) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    // A Mail data folder without catalogue: each pass ends at once and reads nothing there.
    const auto root = home.scratch() / "Mail";
    const auto data = root / "V10" / "MailData";
    fs::create_directories(data);
    AppleMailIndexer::Options options;
    options.mailRoot = [root] { return root; };
    AppleMailIndexer indexer(std::move(options));
    auto& trigger = indexer.trigger();
    // Waits until more than `runs` runs started and none is going; the count.
    const auto settledAbove = [&](std::int64_t runs) {
        trigger.drain();
        EXPECT_TRUE(eventually([&] { return trigger.startedRuns() > runs && !trigger.isRunning(); }));
        trigger.drain();
        return trigger.startedRuns();
    };

    indexer.start();
    auto runs = settledAbove(0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(indexer.watchedFolder(), data);
    EXPECT_TRUE(indexer.hasPollTimer());
    EXPECT_FALSE(indexer.state().isIndexing);

    // A change in the folder: a pass follows the debounce, not at once. (The
    // watcher may hand over the file's events in several reads, each a signal,
    // so only the longest wait of a burst is certain.)
    std::ofstream(data / "Envelope Index-wal") << "changed";
    ASSERT_TRUE(eventually([&] { return time.scheduler.pending() == 2; })); // the poll and the debounce
    trigger.drain();
    EXPECT_EQ(trigger.startedRuns(), runs);
    time.advance(AppleMailIndexer::triggerTiming.maxWait);
    runs = settledAbove(runs);
    time.advance(AppleMailIndexer::pollInterval);
    runs = settledAbove(runs);

    indexer.start(); // again: the timer and the watcher are replaced, a pass starts
    runs = settledAbove(runs);
    EXPECT_EQ(indexer.watchedFolder(), data);

    indexer.stop();
    EXPECT_FALSE(indexer.watchedFolder());
    EXPECT_FALSE(indexer.hasPollTimer());
    std::ofstream(data / "Envelope Index-wal") << "changed again";
    time.advance(2 * AppleMailIndexer::pollInterval);
    trigger.drain();
    EXPECT_EQ(trigger.startedRuns(), runs);
}

TEST(AppleMailIndexerLifecycle, WithoutAMailDataFolderOnlyThePollTimerWakesThePass) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    AppleMailIndexer::Options options;
    options.mailRoot = [root = home.scratch() / "NoMail"] { return root; };
    AppleMailIndexer indexer(std::move(options));
    indexer.start();
    EXPECT_FALSE(indexer.watchedFolder());
    EXPECT_TRUE(indexer.hasPollTimer());
    indexer.stopAndJoin();
    EXPECT_EQ(indexer.trigger().startedRuns(), 1);
    // The locator is kept per Mail root.
    const auto first = indexer.emlxLocator(home.scratch() / "A");
    EXPECT_EQ(indexer.emlxLocator(home.scratch() / "A"), first);
    EXPECT_NE(indexer.emlxLocator(home.scratch() / "B"), first);
}

// Runs in a process of its own (the process-wide stop happens once). The
// shared indexer and workers, made as the window makes them before any mail
// source is set up, open the mail databases; exits 0 when the end of the
// process leaves them without -wal and -shm files.
[[noreturn]] void endTheProcessBesideTheSharedMailWorkers() {
    int code = 1;
    {
        testsupport::TempHome home;
        AppleMailIndexer::shared();
        MailAttachmentWorker::shared();
        MailCloudWorker::shared();
        const auto sideFiles = [] {
            std::vector<std::string> found;
            for (const auto& entry : fs::directory_iterator(mailIndexDirectory()))
                if (const auto name = entry.path().filename().string();
                    name.ends_with("-wal") || name.ends_with("-shm"))
                    found.push_back(name);
            return found;
        };
        const bool logWhileOpen = fs::exists(mailIndexDirectory() / (std::string(mailFtsFileName) + "-wal"));
        platform::stopProcessWorkers();
        code = logWhileOpen && sideFiles().empty() ? 0 : 1;
    }
    std::exit(code);
}

TEST(AppleMailIndexerLifecycle, TheEndOfTheProcessLeavesNoWriteAheadLogOfTheMailDatabases) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(endTheProcessBesideTheSharedMailWorkers(), ::testing::ExitedWithCode(0), "");
}

} // namespace
