// The Mail source over real catalogues: the forward stream pages through a
// generated Mail folder and through plain catalogues, retries a failing query
// on the scheduler's clock, gives up after the failure cap, and the catch-up
// stream delivers given rows; items extract text, headers and dates from
// hand-written message files.
#include "Trovix/mail/sources/AppleMailSource.hpp"
#include "Trovix/mail/sources/FilesystemSource.hpp"
#include "Trovix/mail/sources/SourceRegistry.hpp"
#include "Trovix/mail/sources/StartupSources.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"

#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/TempHome.hpp"

#include "Platform/SettingsStore.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <numeric>

namespace trovix::mail {
namespace {

namespace fs = std::filesystem;

using testsupport::eventually;

// Drives the Mail source over generated catalogues and checks the items it delivers together with
// what it reports about batches, folder walks and its end. A stream is started from a cursor, from
// the stored setting or from a list of rowids, and is then pulled until it yields nothing more.
// Reports arrive through callbacks that fill the fixture's lists, and the retry tests move a
// manual clock so that pauses pass without waiting. The later tests cover the source registry, the
// text extraction from single message files, and the date helpers.
std::vector<std::int64_t> rowidsFrom(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> rowids(static_cast<std::size_t>(last - first + 1));
    std::iota(rowids.begin(), rowids.end(), first);
    return rowids;
}

// Pulls until next() gives no item, so it returns only when the stream has ended. A test with
// retry pauses must let them pass first, otherwise this call would wait for a clock that nobody
// moves.
std::vector<IndexableItem> drain(IndexableItemStream& stream) {
    std::vector<IndexableItem> items;
    while (auto item = stream.next()) items.push_back(std::move(*item));
    return items;
}

// Runs the item's whole extractor to get at one header. A missing header makes at() throw, so an
// item without rowid fails the test.
std::int64_t rowidOf(const IndexableItem& item) {
    return std::stoll(item.extractor().headers.at("rowid"));
}

// Takes the three values of a batch report. The defaulted comparison lets whole lists of batches
// be compared in one expectation.
struct Batch {
    int number;
    int size;
    std::int64_t lastRowid;
    bool operator==(const Batch&) const = default;
};

class MailSourceTest : public ::testing::Test {
protected:
    fs::path mailRoot() const { return home.scratch() / "Mail"; }
    fs::path envelopeIndex() const { return mailRoot() / "V10" / "MailData" / "Envelope Index"; }

    // Each callback locks the mutex, because a stream may report from another thread while the
    // test waits. The callbacks capture this, so the source must not outlive the fixture; the
    // tests keep it in a local variable.
    std::unique_ptr<AppleMailSource> source() {
        auto made = std::make_unique<AppleMailSource>(mailRoot(), std::make_shared<EmlxLocator>(mailRoot()));
        made->reporters.streamEnd = [this](const std::string& reason) {
            std::lock_guard lock(mutex);
            endReasons.push_back(reason);
        };
        made->reporters.batch = [this](int number, int size, std::int64_t last) {
            std::lock_guard lock(mutex);
            batches.push_back({number, size, last});
        };
        made->reporters.scan = [this](bool scanning) {
            std::lock_guard lock(mutex);
            scans.push_back(scanning);
        };
        made->reporters.catchupFailure = [this] {
            std::lock_guard lock(mutex);
            ++catchupFailures;
        };
        return made;
    }

    testsupport::TempHome home;
    // Guards the lists and the counter below while a stream is running.
    std::mutex mutex;
    std::vector<std::string> endReasons;
    std::vector<Batch> batches;
    std::vector<bool> scans;
    int catchupFailures = 0;
};

TEST_F(MailSourceTest, forwardStreamOffersEveryRowOfTheMailFolderWithItsIdHeadersAndText) {
    const auto fixture = testsupport::writeMailFolder(mailRoot());
    const auto mail = source();
    EXPECT_TRUE(mail->isAvailable());
    EXPECT_EQ(mail->id(), SourceID::appleMailLocal());
    // The cursor itself is excluded: 0 delivers rows from 1 on, as the reason "rowid>..." at the
    // end also shows.
    auto stream = mail->itemsSince(0);
    const auto items = drain(stream);

    ASSERT_EQ(items.size(), fixture.mails.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Compared by position, so the stream has to deliver the rows in the order in which the
        // fixture lists them.
        const auto& expected = fixture.mails[i];
        const auto& item = items[i];
        SCOPED_TRACE(expected.label);
        const auto fallback = "trovix-internal:rowid=" + std::to_string(expected.rowid);
        // An empty document id counts like a missing one; in both cases the item gets an id made
        // from its rowid.
        const bool hasDocumentId = expected.documentId && !expected.documentId->empty();
        EXPECT_EQ(item.externalId, hasDocumentId ? *expected.documentId : fallback);
        EXPECT_EQ(item.displayName, expected.subject.value_or("(ohne Betreff)"));
        EXPECT_EQ(item.mimeType, "message/rfc822");

        const auto content = item.extractor();
        EXPECT_EQ(content.headers.at("rowid"), std::to_string(expected.rowid));
        // A missing subject appears only as the placeholder in the display name; the header is
        // left out, so later steps can tell it from a real subject.
        EXPECT_EQ(content.headers.count("subject"), expected.subject ? 1U : 0U);
        if (expected.senderAddress) { EXPECT_EQ(content.headers.at("from"), *expected.senderAddress); }
        if (expected.mailboxUrl) { EXPECT_EQ(content.headers.at("mailbox"), *expected.mailboxUrl); }
        EXPECT_EQ(content.headers.count("emlx-mtime"), expected.file ? 1U : 0U);
        // Three kinds of row are passed over: without text, with an empty text, and with a
        // truncated file, where the full text can't be expected.
        if (expected.text && !expected.text->empty() && !expected.truncated) {
            EXPECT_NE(content.plainText.find(*expected.text), std::string::npos) << content.plainText;
        }
        const auto count = content.headers.find("attachment-count");
        // The header is left out when a mail has no attachments, so its absence is read as "0" and
        // compared with the number of references.
        EXPECT_EQ(count == content.headers.end() ? "0" : count->second, std::to_string(content.attachmentRefs.size()));
    }

    const auto& last = fixture.mails.back();
    EXPECT_EQ(endReasons, std::vector<std::string>{"ended-caught-up rowid>" + std::to_string(last.rowid)});
    EXPECT_EQ(batches, (std::vector<Batch>{{1, static_cast<int>(items.size()), last.rowid}}));
    EXPECT_EQ(scans, (std::vector<bool>{true, false})) << "one walk before the first batch";
}

TEST_F(MailSourceTest, theMessageAtRowid123456LiesInItsDigitFoldersAndHasBothAttachments) {
    const auto fixture = testsupport::writeMailFolder(mailRoot());
    EmlxLocator locator(mailRoot());
    const auto& expected = fixture.mail(123456);
    const auto file = locator.locate(123456, expected.mailboxUrl, true);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(*file, *expected.file);
    // The folders are the digits of the rowid divided by 1000, in reverse: 123456 gives 123 and so
    // 3/2/1.
    EXPECT_TRUE(file->parent_path().string().ends_with("/Data/3/2/1/Messages")) << *file;

    // Only the fields that lead to the message are filled in, so names and number of the
    // attachments must come from the file and not from the catalogue.
    MailRecord record;
    record.rowid = 123456;
    record.documentId = expected.documentId;
    record.mailboxUrl = expected.mailboxUrl;
    const auto content = AppleMailSource::makeItem(record, file, mailRoot()).extractor();
    EXPECT_EQ(content.headers.at("attachment-count"), "2");
    ASSERT_EQ(content.attachmentRefs.size(), 2U);
    EXPECT_EQ(content.attachmentRefs[0].name, "Beleg.pdf");
    EXPECT_EQ(content.attachmentRefs[1].name, "Scan.png");
}

// The cases lie around the page size of 500. With exactly 500 rows the first page is full, so the
// stream has to ask again; the empty page that follows ends it without a second batch. 1234 rows
// give pages of 500, 500 and 234. A stored cursor of 1000 leaves 234 rows, and the batch numbers
// start at 1 again. A cursor on the last row delivers nothing but still names that row in the
// reason.
TEST_F(MailSourceTest, forwardStreamReadsPagesOf500UntilAShortOneAndStartsAtTheStoredCursor) {
    struct Case {
        std::int64_t rows;
        std::optional<std::int64_t> storedCursor;
        std::vector<Batch> batches;
        std::string end;
    };
    const std::vector<Case> cases = {
        {0, std::nullopt, {}, "ended-caught-up rowid>0"},
        {500, std::nullopt, {{1, 500, 500}}, "ended-caught-up rowid>500"},
        {1234, std::nullopt, {{1, 500, 500}, {2, 500, 1000}, {3, 234, 1234}}, "ended-caught-up rowid>1234"},
        {1234, 1000, {{1, 234, 1234}}, "ended-caught-up rowid>1234"},
        {1234, 1234, {}, "ended-caught-up rowid>1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows from " + std::to_string(c.storedCursor.value_or(0)));
        // Each case gets a new catalogue, so rows of the previous one can't be delivered again.
        fs::remove_all(mailRoot());
        testsupport::writePlainEnvelopeIndex(envelopeIndex(), c.rows ? rowidsFrom(1, c.rows) : std::vector<std::int64_t>{});
        if (c.storedCursor)
            platform::SettingsStore::standard().set(AppleMailSource::cursorKey, *c.storedCursor);
        else
            platform::SettingsStore::standard().remove(AppleMailSource::cursorKey);
        // The lists belong to the fixture and still hold the reports of the previous case.
        endReasons.clear();
        batches.clear();
        const auto mail = source();
        // items() starts at the stored cursor, unlike itemsSince(), which is told where to start.
        // The setting must therefore be in place before this call.
        auto stream = mail->items();
        const auto items = drain(stream);
        const auto first = c.storedCursor.value_or(0) + 1;
        // Both ends count: 1234 rows from 1001 on make 1234 - 1001 + 1 = 234. For an empty
        // catalogue first is 1, which gives 0.
        ASSERT_EQ(items.size(), static_cast<std::size_t>(c.rows - first + 1));
        if (!items.empty()) {
            EXPECT_EQ(rowidOf(items.front()), first);
            EXPECT_EQ(rowidOf(items.back()), c.rows);
        }
        EXPECT_EQ(batches, c.batches);
        EXPECT_EQ(endReasons, std::vector<std::string>{c.end});
    }
}

TEST_F(MailSourceTest, aQueryThatFailsEveryAttemptSkipsTheNext500RowidsAfterTheRetryPauses) {
    testsupport::ManualTime time;
    // Row 1200 is the one that makes a query fail. It lies in the first page after 1000, so the
    // queries from 1501 on can succeed.
    testsupport::writePlainEnvelopeIndex(envelopeIndex(), rowidsFrom(1, 1700), {1200});
    const auto mail = source();
    auto stream = mail->itemsSince(1000);
    // Seven pauses lie between eight attempts at the same page. After the last one the stream
    // gives up on the page, but not on the catalogue.
    for (const int pauseMs : {200, 500, 1500, 3000, 6000, 12000, 30000}) {
        SCOPED_TRACE(pauseMs);
        // The clock may be moved only when the stream has set its timer; moved earlier, the time
        // would pass before the pause begins and the stream would wait on.
        ASSERT_TRUE(eventually([&] { return time.scheduler.pending() == 1; }));
        // Checked before the clock moves, so the length of the pause itself is compared and not
        // just the fact that it ends.
        EXPECT_EQ(*time.scheduler.nextDeadline() - time.clock.now(), platform::seconds(pauseMs / 1000.0));
        time.advance(pauseMs / 1000.0);
    }
    const auto items = drain(stream);
    // The cursor jumps from 1000 to 1500 and the rows 1501 to 1700 remain, 200 in number. Rows
    // such as 1001 are skipped too, although only 1200 is broken.
    ASSERT_EQ(items.size(), 200U);
    EXPECT_EQ(rowidOf(items.front()), 1501) << "the rows after 1000 up to 1500 are skipped";
    EXPECT_EQ(endReasons, std::vector<std::string>{"ended-caught-up rowid>1700"});
}

TEST_F(MailSourceTest, aCatalogueThatNeverOpensEndsTheStreamAtTheFailureCap) {
    testsupport::ManualTime time;
    // No catalogue is written in this test, so opening fails from the first attempt on.
    const auto mail = source();
    EXPECT_FALSE(mail->isAvailable());
    auto stream = mail->itemsSince(77);
    // The loop runs one time less than the cap, because the last failure ends the stream instead
    // of starting another pause. These pauses are one second each and don't grow, unlike those
    // after a failed query.
    for (int pause = 1; pause < AppleMailSource::failureCap; ++pause) {
        SCOPED_TRACE(pause);
        ASSERT_TRUE(eventually([&] { return time.scheduler.pending() == 1; }));
        EXPECT_EQ(*time.scheduler.nextDeadline() - time.clock.now(), platform::seconds(1));
        time.advance(1);
    }
    EXPECT_TRUE(drain(stream).empty());
    // The reason names the unchanged start cursor 77: failures to open the catalogue skip no rows.
    EXPECT_EQ(endReasons, std::vector<std::string>{"ended-error-cap-reader rowid>77"});
    // A timer left behind would still fire into a stream that has ended.
    EXPECT_EQ(time.scheduler.pending(), 0U);
}

TEST_F(MailSourceTest, catchUpStreamDeliversTheGivenRowsInChunksAndEndsWithoutAReason) {
    testsupport::writePlainEnvelopeIndex(envelopeIndex(), rowidsFrom(1, 600));
    const auto mail = source();
    auto empty = mail->itemsForRowids({});
    // An empty list ends at once. It also asks for no walk, since the reports further down show
    // just the one of the second stream.
    EXPECT_FALSE(empty.next().has_value());

    std::vector<std::int64_t> wanted;
    for (std::int64_t rowid = 2; rowid <= 900; rowid += 2) wanted.push_back(rowid); // 450, the last 150 gone
    auto stream = mail->itemsForRowids(wanted);
    const auto items = drain(stream);
    ASSERT_EQ(items.size(), 300U);
    // The rows come in the order of the given list, and rowids without a row, here 602 to 900, are
    // passed over without a gap or an error.
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(rowidOf(items[i]), wanted[i]);
    // Only the forward stream gives an end reason; a catch-up stream that ends well leaves no
    // report of that kind.
    EXPECT_TRUE(endReasons.empty());
    EXPECT_EQ(catchupFailures, 0);
    EXPECT_EQ(scans, (std::vector<bool>{true, false})) << "the catch-up stream asks for a walk";

    // With the catalogue gone, the next stream delivers nothing and reports one failure for the
    // whole list, not one for each rowid.
    fs::remove_all(mailRoot());
    auto missing = mail->itemsForRowids({1, 2});
    EXPECT_TRUE(drain(missing).empty());
    EXPECT_EQ(catchupFailures, 1);
}

TEST_F(MailSourceTest, openingAMessageRefusesIdsThatMakeNoLink) {
    const auto mail = source();
    // Blanks alone count like an empty id, so no link is made from them and open() returns false.
    EXPECT_FALSE(mail->open("   "));
    EXPECT_FALSE(mail->open(""));
}

TEST(IndexingSourcesTest, identitiesTravelAsJsonAndTheRegistryKeepsOneSourcePerIdentity) {
    const nlohmann::json json = SourceID::appleMailLocal();
    EXPECT_EQ(json, nlohmann::json::parse(R"({"kind": "appleMail", "identifier": "apple-mail-local"})"));
    EXPECT_EQ(json.get<SourceID>(), SourceID::appleMailLocal());
    // The kind is compared with its case, so "AppleMail" is refused, and both fields are required.
    // Throwing keeps a damaged identity from being read as some default source.
    for (const char* bad : {R"({"kind": "AppleMail", "identifier": "x"})", R"({"kind": "filesystem"})",
                            R"({"identifier": "x"})"})
        EXPECT_THROW(nlohmann::json::parse(bad).get<SourceID>(), nlohmann::json::exception) << bad;

    SourceRegistry registry;
    auto files = std::make_shared<FilesystemSource>();
    // The folder needn't exist, since the test asks only for the source's identity and its switch
    // and never reads from it.
    auto mail = std::make_shared<AppleMailSource>("/nirgends", std::make_shared<EmlxLocator>("/nirgends"));
    registry.registerSource(files);
    registry.registerSource(mail);
    EXPECT_EQ(registry.source(SourceID::filesystemLocal()), files);
    EXPECT_EQ(registry.enabledSources(), std::vector<std::shared_ptr<IndexableSource>>{files})
        << "the Mail source starts switched off";
    mail->setEnabled(true);
    EXPECT_EQ(registry.enabledSources().size(), 2U);
    auto replacement = std::make_shared<FilesystemSource>();
    // The same identity is already registered, so the new object takes the old one's place instead
    // of standing beside it.
    registry.registerSource(replacement);
    EXPECT_EQ(registry.source(SourceID::filesystemLocal()), replacement);
    registry.unregister(SourceID::appleMailLocal());
    EXPECT_EQ(registry.allSources(), std::vector<std::shared_ptr<IndexableSource>>{replacement});

    EXPECT_EQ(files->displayName(), "Dateien");
    EXPECT_TRUE(files->isAvailable());
    // The file source offers no items through this interface: its stream ends at the first call.
    auto none = files->items();
    EXPECT_FALSE(none.next().has_value());
    EXPECT_TRUE(hasUrlScheme("https://example.com"));
    EXPECT_TRUE(hasUrlScheme("message:%3Cid%3E"));
    // The colon alone doesn't decide. What stands before it must be a valid scheme, and a slash
    // isn't allowed in one; the next case fails because a scheme can't begin with a digit.
    EXPECT_FALSE(hasUrlScheme("/home/anna/a:b.pdf"));
    EXPECT_FALSE(hasUrlScheme("1http://x"));
}

TEST(IndexingSourcesTest, startUpRegistersBothSourcesOverTheChosenMailRootSwitchedByTheSetting) {
    testsupport::TempHome home;
    const auto chosen = home.scratch() / "Mail";
    fs::create_directories(chosen);
    ASSERT_TRUE(MailRootBookmark::shared().saveAndActivate(chosen));
    // Saving also activates the folder, so it is switched off again. Only the stored record is
    // left, and the start-up has to activate it by itself.
    MailRootBookmark::shared().deactivate();
    // The Mail source is off by default, so this setting is what makes the check of isEnabled()
    // below mean something.
    platform::SettingsStore::standard().set(mailSourceEnabledKey, true);

    SourceRegistry registry;
    registerStartupSources(registry);
    EXPECT_EQ(registry.allSources().size(), 2U);
    const auto mail = std::dynamic_pointer_cast<AppleMailSource>(registry.source(SourceID::appleMailLocal()));
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->mailRoot(), chosen) << "the stored record was activated";
    EXPECT_TRUE(mail->isEnabled());
    ASSERT_NE(registry.source(SourceID::filesystemLocal()), nullptr);
    EXPECT_TRUE(registry.source(SourceID::filesystemLocal())->isEnabled());
    // Kind and identifier must match together: both values exist in the registry, but in different
    // sources.
    EXPECT_EQ(registry.source({SourceKind::appleMail, "filesystem-local"}), nullptr);
    // The shared bookmark belongs to the whole process and would otherwise carry this test's
    // folder into the next ones.
    MailRootBookmark::shared().deactivate();
}

// --- Extraction ------------------------------------------------------------------------

class MailExtractionTest : public ::testing::Test {
protected:
    // The counter gives each message its own file, so several cases in one test don't overwrite
    // each other. Binary mode keeps the CR LF line ends and the byte count true.
    fs::path messageFile(const std::string& message) {
        const auto file = home.scratch() / (std::to_string(++files) + ".emlx");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << testsupport::emlxFileBytes(message, true);
        return file;
    }
    testsupport::TempHome home;
    int files = 0;
};

TEST_F(MailExtractionTest, identifiersTextAndHeadersFollowTheRowAndItsFile) {
    const std::string placeholder = AppleMailSource::encryptedPlaceholder;
    // Pins the length of the placeholder, so a change of its wording is noticed here and not only
    // in the comparisons of the cases.
    ASSERT_EQ(placeholder.size(), 47U);
    const std::string attachmentsMessage =
        "Message-ID: <two@example.de>\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nAnbei zwei Dateien\r\n"
        "--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Disposition: attachment; "
        "filename=\"a.pdf\"\r\n\r\n%PDF-1.4\r\n"
        "--b\r\nContent-Type: text/csv; name=\"b.csv\"\r\nContent-Disposition: attachment; "
        "filename=\"b.csv\"\r\n\r\nx,y\r\n--b--\r\n";
    // One row of the catalogue with or without a message file, and the expected result. externalId
    // comes from the row alone, while resolvedId may also come from the file.
    struct Case {
        const char* label;
        std::optional<std::string> documentId;
        std::optional<std::string> summary;
        std::optional<std::string> message; // the file's message; none: no file
        std::string externalId;
        std::string resolvedId;
        std::string text;
        std::optional<std::string> attachmentCount;
    };
    const std::vector<Case> cases = {
        {"document id, no file", "<d@x>", "Kurz", std::nullopt, "<d@x>", "<d@x>", "Kurz", std::nullopt},
        {"no document id, no file", "", std::nullopt, std::nullopt, "trovix-internal:rowid=42",
         "trovix-internal:rowid=42", "", std::nullopt},
        {"no document id, the file's Message-ID", std::nullopt, std::nullopt,
         "Message-ID: <m@x>\r\nContent-Type: text/plain\r\n\r\nHallo Welt\r\n", "trovix-internal:rowid=42", "<m@x>",
         "Hallo Welt", std::nullopt},
        {"encrypted in any case", "<e@x>", "Vorschau",
         "Content-Type: Multipart/ENCRYPTED; protocol=\"application/pgp-encrypted\"\r\n\r\n-----BEGIN PGP "
         "MESSAGE-----\r\n",
         "<e@x>", "<e@x>", placeholder + "Vorschau", std::nullopt},
        {"encrypted without summary", "<e@x>", std::nullopt,
         "Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n", "<e@x>", "<e@x>", placeholder,
         std::nullopt},
        {"empty body, summary stands in", "<s@x>", "Aus dem Katalog",
         "Content-Type: text/plain\r\n\r\n   \r\n", "<s@x>", "<s@x>", "Aus dem Katalog", std::nullopt},
        {"two attachments", "<two@example.de>", std::nullopt, attachmentsMessage, "<two@example.de>",
         "<two@example.de>", "Anbei zwei Dateien", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MailRecord record;
        record.rowid = 42;
        record.documentId = c.documentId;
        record.summary = c.summary;
        record.senderAddress = "anna@example.de";
        // Empty strings stand here beside missing values on purpose: the name must give no header
        // and the empty date of receipt no modification time.
        record.senderName = "";
        record.dateSent = "2023-11-14T22:13:20Z";
        record.dateReceived = "";
        const auto file = c.message ? std::optional(messageFile(*c.message)) : std::nullopt;
        const auto item = AppleMailSource::makeItem(record, file, home.scratch());
        // The id is fixed when the item is made, before the file is read. In the case with a
        // Message-ID it therefore stays "trovix-internal:rowid=42", and the id from the file,
        // "<m@x>", appears only in the header "resolved-message-id".
        EXPECT_EQ(item.externalId, c.externalId);
        EXPECT_EQ(item.displayName, "(ohne Betreff)");
        const auto content = item.extractor();
        // The text comes from the file if it has any. An empty body falls back to the catalogue's
        // summary, and an encrypted mail gets the placeholder with the summary, if there is one,
        // directly behind it.
        EXPECT_EQ(content.plainText, c.text);
        EXPECT_EQ(content.headers.at("resolved-message-id"), c.resolvedId);
        EXPECT_EQ(content.headers.at("from"), "anna@example.de");
        EXPECT_FALSE(content.headers.contains("from-name")) << "an empty sender name is left out";
        EXPECT_FALSE(content.headers.contains("subject"));
        // This header and the next are present exactly when a message file was read, even if its
        // body was empty or encrypted.
        EXPECT_EQ(content.headers.contains("emlx-body"), c.message.has_value());
        EXPECT_EQ(content.headers.contains("emlx-mtime"), c.message.has_value());
        EXPECT_EQ(content.headers.contains("attachment-count"), c.attachmentCount.has_value());
        if (c.attachmentCount) { EXPECT_EQ(content.headers.at("attachment-count"), *c.attachmentCount); }
        EXPECT_EQ(content.attachmentRefs.size(), c.attachmentCount ? 2U : 0U);
        // The extraction gives references to the attachments but doesn't read their texts, not
        // even that of the CSV file.
        EXPECT_TRUE(content.attachmentTexts.empty());
        EXPECT_EQ(content.createdAt, platform::WallTime(std::chrono::seconds(1700000000)));
        EXPECT_FALSE(content.modifiedAt.has_value());
    }
}

TEST_F(MailExtractionTest, aMessageFileOrFolderLeadingOutOfTheMailFolderIsNotRead) {
    // Message 101 is a link to a file outside; the Messages folder of 2001 is
    // a link to a folder outside holding a message file of that number.
    const fs::path root = home.scratch() / "Mail";
    const fs::path outside = home.home() / ".ssh";
    const auto message = [](std::int64_t rowid) {
        return "Message-ID: <m" + std::to_string(rowid) + "@example.de>\r\n\r\nGewoehnlicher Text\r\n";
    };
    // The two rowids lie in different Messages folders, because 2001 has the digit folder 2 and
    // 101 has none. Replacing the folder of 2001 therefore leaves message 101 alone.
    testsupport::writePlainMailFolder(root, {101, 2001}, message);
    EmlxLocator locator(root);
    locator.prepare(false);
    // Both paths must be found while the files are still ordinary ones; after the exchange the
    // locator no longer gives a path for 101.
    const auto file101 = locator.locate(101, std::nullopt, true).value_or(fs::path());
    const auto file2001 = locator.locate(2001, std::nullopt, true).value_or(fs::path());
    ASSERT_FALSE(file101.empty() || file2001.empty());
    fs::create_directories(outside);
    const std::string secret = testsupport::emlxFileBytes("Subject: x\r\n\r\nGeheimschluessel\r\n", true);
    std::ofstream(outside / "id_test", std::ios::binary) << secret;
    std::ofstream(outside / "2001.emlx", std::ios::binary) << secret;
    fs::remove(file101);
    fs::create_symlink(outside / "id_test", file101);
    fs::remove_all(file2001.parent_path());
    fs::create_directory_symlink(outside, file2001.parent_path());

    // The locator has already walked the folder, so it must drop what it knows and walk again to
    // notice the links.
    locator.invalidate();
    locator.prepare(false);
    EXPECT_EQ(locator.locate(101, std::nullopt, true), std::nullopt) << "a link is no message file";
    for (const std::int64_t rowid : {101, 2001}) {
        SCOPED_TRACE(rowid);
        MailRecord record;
        record.rowid = rowid;
        const auto content =
            AppleMailSource::extract(record, rowid == 101 ? file101 : file2001, root, "fallback");
        EXPECT_EQ(content.plainText.find("Geheimschluessel"), std::string::npos);
        EXPECT_FALSE(content.headers.contains("emlx-body"));
    }
}

TEST_F(MailExtractionTest, onlyTheFirst5MiBOfABodyBecomeText) {
    std::string body;
    while (body.size() < AppleMailSource::bodyLimit) body += "wort ";
    // The filler stops as soon as it has reached the limit, so this word begins at or just after
    // it and can appear only if too much was read.
    body += "Schlusswort\r\n";
    MailRecord record;
    record.rowid = 7;
    const auto content =
        AppleMailSource::extract(record, messageFile("Content-Type: text/plain\r\n\r\n" + body), home.scratch(),
                                 "fallback");
    EXPECT_LE(content.plainText.size(), AppleMailSource::bodyLimit);
    // The text may end a little before the limit, but not by 100 bytes or more, so a reader that
    // cuts far too early fails as well.
    EXPECT_GT(content.plainText.size(), AppleMailSource::bodyLimit - 100);
    EXPECT_EQ(content.plainText.find("Schlusswort"), std::string::npos);
}

TEST(MailSourceTextsTest, datesAndModificationTimesReadAndWriteAsTheCatalogueAndIndexerExpect) {
    using platform::WallTime;
    EXPECT_EQ(parseInternetDateTime("2023-03-08T20:26:40Z"), WallTime(std::chrono::seconds(1678307200)));
    // The offset is subtracted: 21:26:40 at +01:00 is 20:26:40 in UTC, the same moment as in the
    // line above.
    EXPECT_EQ(parseInternetDateTime("2023-03-08T21:26:40+01:00"), WallTime(std::chrono::seconds(1678307200)));
    // Refused are an empty text, a date without time, a day that doesn't exist, a time without
    // zone, and a plain word. Accepting the one without zone would mean guessing its offset.
    for (const char* bad : {"", "2023-03-08", "2023-02-30T00:00:00Z", "2023-03-08T20:26:40", "gestern"})
        EXPECT_FALSE(parseInternetDateTime(bad).has_value()) << bad;
    // Whole seconds keep a ".0", and fractions are written with no more digits than needed to read
    // the same number back, so equal times give equal texts.
    EXPECT_EQ(shortestSecondsText(1678307200), "1678307200.0");
    EXPECT_EQ(shortestSecondsText(1.5), "1.5");
    EXPECT_EQ(shortestSecondsText(1678307200.123456), "1678307200.123456");
}

} // namespace
} // namespace trovix::mail
