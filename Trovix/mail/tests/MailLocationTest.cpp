// Where mail lives: the message-file locator over real folder trees, the
// metadata lookup over a generated Mail folder and a real mail full-text
// database, and the Mail root kept in the user settings.
#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/MailMetadata.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/MailRootChoice.hpp"

#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include "Platform/SettingsStore.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace trovix::mail {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because ofstream does not create them. The path is returned so
// that a test can compare it with what the locator finds.
fs::path touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "1\nx";
    return file;
}

// GoogleTest builds a new fixture for each test, so the walk counter starts at 0 and the folder
// tree of one test is not seen by the next.
class EmlxLocatorTest : public ::testing::Test {
protected:
    fs::path root() const { return home.scratch() / "Mail"; }
    // The Data folder of the mailbox imap://ACC/INBOX/Sub%20Folder.
    fs::path subFolderData() const { return root() / "V10" / "ACC" / "INBOX.mbox" / "Sub Folder.mbox" / "S1" / "Data"; }
    // Does the real scan and counts it, so a test can tell an answer from known folders apart from
    // one that needed a new walk. The function captures `this`; a locator holding it must not
    // outlive the fixture.
    EmlxLocator::Walk countingWalk() {
        return [this](const fs::path& folder) {
            ++walks;
            return scanEmlxFiles(folder);
        };
    }

    testsupport::TempHome home;
    std::atomic<int> walks{0};
};

TEST_F(EmlxLocatorTest, messagesLieInTheDigitFoldersOfRowidDividedBy1000) {
    using Path = std::vector<std::string>;
    // The last three digits of the rowid are cut off and the rest become folders, last digit
    // first: 123456 / 1000 = 123 gives 3/2/1. Below 1000 the quotient is 0 and there is no digit
    // folder.
    EXPECT_EQ(EmlxLocator::messagesSubpath(999), (Path{"Messages"}));
    EXPECT_EQ(EmlxLocator::messagesSubpath(1000), (Path{"1", "Messages"}));
    EXPECT_EQ(EmlxLocator::messagesSubpath(123456), (Path{"3", "2", "1", "Messages"}));
    EXPECT_EQ(EmlxLocator::messagesSubpath(1234567), (Path{"4", "3", "2", "1", "Messages"}));
}

TEST_F(EmlxLocatorTest, theMailboxUrlLeadsToItsDataFoldersAndACompleteFileWinsOverAPartialOne) {
    // Both forms of 123456 lie in the same folder, so the result shows the preference and not the
    // order of folders.
    const auto complete = touch(subFolderData() / "3" / "2" / "1" / "Messages" / "123456.emlx");
    touch(subFolderData() / "3" / "2" / "1" / "Messages" / "123456.partial.emlx");
    const auto small = touch(subFolderData() / "Messages" / "999.partial.emlx");
    // A child mailbox sits beside the S1 folder with a Data folder of its own; the parent's
    // messages must still be found under S1.
    fs::create_directories(root() / "V10" / "ACC" / "INBOX.mbox" / "Sub Folder.mbox" / "Child.mbox" / "Data");
    EmlxLocator locator(root(), countingWalk());
    const std::string mailbox = "imap://ACC/INBOX/Sub%20Folder";
    EXPECT_EQ(locator.locate(123456, mailbox, false), complete);
    EXPECT_EQ(locator.locate(999, mailbox, false), small);
    // Rowid 1000 belongs in 1/Messages, which does not exist here; Data/Messages holds rowids
    // below 1000.
    EXPECT_EQ(locator.locate(1000, mailbox, false), std::nullopt);
    // The file for 123456 exists, so an empty result means that the URL itself was refused: none
    // given, no scheme, no mailbox behind the account, or a ".." step, also when its slashes are
    // written as %2F. A new locator for each URL keeps the earlier hit out of the answer.
    for (const std::optional<std::string>& unmapped :
         {std::optional<std::string>(), std::optional<std::string>("ACC/INBOX/Sub%20Folder"),
          std::optional<std::string>("imap://ACC"), std::optional<std::string>("imap://ACC/INBOX/..%2F..%2Fetc"),
          std::optional<std::string>("imap://ACC/..")})
        EXPECT_EQ(EmlxLocator(root()).locate(123456, unmapped, false), std::nullopt) << unmapped.value_or("(none)");
    // Counts the first locator's walks; those in the loop are built without countingWalk.
    EXPECT_EQ(walks, 0) << "lookups never walk on their own";
}

TEST_F(EmlxLocatorTest, theWalkFindsFilesInAndOutsideTheLayoutAndRunsAgainOnlyWhenDueOrInvalidated) {
    // The locator's intervals are measured against this clock, so the test moves time forward
    // without waiting.
    testsupport::ManualTime time;
    // 1500 / 1000 = 1, so this file is where its rowid puts it. The next one has no Data folder
    // above its Messages folder and can be found by walking only.
    const auto inLayout = touch(root() / "V10" / "ACC" / "Archive.mbox" / "S2" / "Data" / "1" / "Messages" / "1500.emlx");
    const auto outside = touch(root() / "V10" / "ACC" / "Old.mbox" / "Messages" / "5.emlx");
    EmlxLocator locator(root(), countingWalk());
    std::vector<bool> scanning;
    // The first walk runs even though refreshing is not allowed, and it has finished when prepare
    // returns. The callback hears true at its start and false at its end.
    locator.prepare(false, [&](bool on) { scanning.push_back(on); });
    EXPECT_EQ(walks, 1);
    EXPECT_EQ(scanning, (std::vector<bool>{true, false}));
    // Without a mailbox URL there is no folder to derive, so the answer has to come from what the
    // walk collected.
    EXPECT_EQ(locator.locate(1500, std::nullopt, false), inLayout);
    EXPECT_EQ(locator.locate(5, std::nullopt, false), outside);

    locator.prepare(false);
    locator.prepare(true);
    EXPECT_EQ(walks, 1) << "walked, and no rowid became unresolved";

    // A rowid whose mailbox maps to no folder allows a new walk once the
    // refresh interval has passed.
    EXPECT_EQ(locator.locate(77, "imap://ACC/Gone", true), std::nullopt);
    // The miss on 77 makes a new walk worthwhile, but the interval since the first one has not
    // passed. Both conditions and the permission in the argument are needed.
    locator.prepare(true);
    EXPECT_EQ(walks, 1) << "the last walk is too recent";
    // Advancing by exactly the interval is enough to make the walk due.
    time.advance(EmlxLocator::defaultRefreshInterval);
    locator.prepare(false);
    EXPECT_EQ(walks, 1) << "refreshing not allowed";
    locator.prepare(true);
    EXPECT_EQ(walks, 2);

    // After invalidate the next prepare acts like the first: it walks without permission, without
    // an unresolved rowid and without waiting.
    locator.invalidate();
    locator.prepare(false);
    EXPECT_EQ(walks, 3);
}

TEST_F(EmlxLocatorTest, aFileFoundLaterInAKnownFolderIsFoundAndTheFirstCompleteCopyIsPreferred) {
    testsupport::ManualTime time;
    const auto data = root() / "V10" / "ACC" / "INBOX.mbox" / "S1" / "Data";
    // This file makes the walk learn the Messages folder, in which rowid 2 turns up later.
    touch(data / "Messages" / "1.emlx");
    EmlxLocator locator(root());
    locator.prepare(false);
    // Mail moved the message to a folder we know but under another mailbox URL.
    EXPECT_EQ(locator.locate(2, "imap://ACC/Gone", true), std::nullopt);
    // The file now exists, but the miss just recorded for rowid 2 still answers for it.
    const auto partial = touch(data / "Messages" / "2.partial.emlx");
    EXPECT_EQ(locator.locate(2, "imap://ACC/Gone", true), std::nullopt) << "a failed search waits 600 s";
    // Once the retention has passed, the search looks into the known folders again and finds the
    // file there. No prepare runs in between, so this needs no new walk.
    time.advance(EmlxLocator::missRetention);
    EXPECT_EQ(locator.locate(2, "imap://ACC/Gone", true), partial);

    const auto complete = touch(data / "Messages" / "3.emlx");
    // The partial file of rowid 2 comes first in the list, yet the complete one of rowid 3 wins.
    // With no complete copy, as in the next line, the partial one is taken; rowid 4 has no file at
    // all.
    EXPECT_EQ(locator.preferredEmlx({{2, "imap://ACC/INBOX"}, {3, "imap://ACC/INBOX"}}), complete);
    EXPECT_EQ(locator.preferredEmlx({{2, "imap://ACC/INBOX"}, {4, "imap://ACC/INBOX"}}), partial);
    EXPECT_EQ(locator.preferredEmlx({{4, std::nullopt}}), std::nullopt);
}

// --- Metadata --------------------------------------------------------------------------

class MailMetadataTest : public ::testing::Test {
protected:
    // Members are initialised in the order of declaration: the fixture is written into the
    // temporary home, and reader and locator are built from the fixture's paths. Keep this order.
    testsupport::TempHome home;
    const testsupport::MailFolderFixture fixture = testsupport::writeMailFolder(home.scratch() / "Mail");
    EnvelopeIndexReader reader{fixture.envelopeIndex};
    EmlxLocator locator{fixture.mailRoot};

    // A message of the fixture with a readable file and one without any.
    const testsupport::GeneratedMail& mailWith(bool file) const {
        // With a shared message id the lookup could return the row of another copy, and the rowid
        // checks would be ambiguous. The count includes the mail itself, hence "> 1".
        const auto sharesItsId = [this](const testsupport::GeneratedMail& mail) {
            return std::count_if(fixture.mails.begin(), fixture.mails.end(),
                                 [&](const auto& other) { return other.messageId == mail.messageId; }) > 1;
        };
        // `headers.empty() != file` asks for header fields when a file is wanted and for none when
        // it is not. The catalogue test relies on this when it reads headers[0].
        for (const auto& mail : fixture.mails)
            if (mail.file.has_value() == file && !mail.truncated && !mail.deleted && mail.messageId &&
                mail.headers.empty() != file && !sharesItsId(mail))
                return mail;
        // An exception fails the test at once, where a substitute mail would let it check the
        // wrong case.
        throw std::logic_error("no such mail in the fixture");
    }
};

TEST_F(MailMetadataTest, candidatesAreTheIdAsGivenInBracketsAndBare) {
    using List = std::vector<std::string>;
    // The spelling as given comes first, then the other one. Blanks and brackets around nothing
    // leave no candidate, so the list is empty.
    EXPECT_EQ(messageIdCandidates("a@b"), (List{"a@b", "<a@b>"}));
    EXPECT_EQ(messageIdCandidates("<a@b>"), (List{"<a@b>", "a@b"}));
    EXPECT_EQ(messageIdCandidates(" < > "), List{});
}

TEST_F(MailMetadataTest, aMailFoundInTheCatalogueCarriesItsRowAndTheHeaderFieldsOfItsFile) {
    const auto& mail = mailWith(true);
    const auto object = mailMetadata(*mail.messageId, reader, locator);
    ASSERT_TRUE(object.has_value());
    EXPECT_EQ((*object)["rowid"], mail.rowid);
    // Missing catalogue values appear as empty strings, not as null or absent keys.
    EXPECT_EQ((*object)["subject"], mail.subject.value_or(""));
    EXPECT_EQ((*object)["mailbox_url"], mail.mailboxUrl.value_or(""));
    const auto name = mail.senderName.value_or("");
    const auto address = mail.senderAddress.value_or("");
    // Name and address give "Name <address>"; with one of them missing the other stands alone, and
    // with neither the sender is empty.
    EXPECT_EQ((*object)["sender"], !name.empty() && !address.empty() ? name + " <" + address + ">"
                                                                    : (!name.empty() ? name : address));
    ASSERT_EQ((*object)["headers"].size(), mail.headers.size());
    EXPECT_EQ((*object)["headers"][0]["name"], mail.headers[0].name);
    EXPECT_FALSE(object->contains("headers_unavailable"));
    // The first key is checked because the object keeps insertion order; sorted keys would put
    // "headers" before "message_id".
    EXPECT_EQ(object->begin().key(), "message_id");
}

TEST_F(MailMetadataTest, aMailKnownOnlyToTheCopiesLedgerIsFoundUnderTheMatchingSpellingAndMissingFilesAreExplained) {
    const auto& mail = mailWith(false);
    MailFtsSqlite index;
    // The ledger holds the id in brackets while the lookup asks for it bare, so the match comes
    // through the second candidate. mailMetadata is not handed this index; it has to find the row
    // in the database that the index wrote to.
    ASSERT_TRUE(index.recordCopiesBatch({{mail.rowid, "<ledger-only@example.de>", mail.mailboxUrl, true}}));
    const auto object = mailMetadata("ledger-only@example.de", reader, locator);
    ASSERT_TRUE(object.has_value());
    // The spelling stored in the ledger is returned, not the one asked for.
    EXPECT_EQ((*object)["message_id"], "<ledger-only@example.de>");
    EXPECT_EQ((*object)["rowid"], mail.rowid);
    EXPECT_EQ((*object)["headers"], nlohmann::ordered_json::array());
    EXPECT_EQ((*object)["headers_unavailable"], "Apple Mail has no .emlx file for this message on disk (not "
                                                "downloaded yet, or kept on the server only).");

    EXPECT_FALSE(mailMetadata("nobody@nowhere.example", reader, locator).has_value());
    // Empty brackets yield no candidate, so there is nothing to look up.
    EXPECT_FALSE(mailMetadata("<>", reader, locator).has_value());
}

// --- Mail root -------------------------------------------------------------------------

TEST(MailRootBookmarkTest, theChosenFolderIsKeptActivatedRenewedWhenReplacedAndDroppedOnDeactivation) {
    testsupport::TempHome home;
    const auto defaultRoot = home.home() / "Library" / "Mail";
    MailRootBookmark bookmark;
    EXPECT_FALSE(MailRootBookmark::hasStoredBookmark());
    EXPECT_FALSE(bookmark.activate());
    EXPECT_EQ(bookmark.mailRoot(), defaultRoot);

    const auto chosen = home.scratch() / "Kopie" / "Mail";
    fs::create_directories(chosen);
    EXPECT_TRUE(bookmark.saveAndActivate(chosen));
    EXPECT_EQ(bookmark.mailRoot(), chosen);
    // The reference is to the shared store, so later reads through it see what the bookmarks have
    // written since. `first` is a copy and keeps the old record.
    const auto& settings = platform::SettingsStore::standard();
    const auto first = settings.value(MailRootBookmark::settingsKey);

    // The folder replaced by another of the same name: activating renews the record.
    const auto replacement = home.scratch() / "Kopie" / "Neu";
    // Created while the old folder still exists, so the two are certain to be different folders.
    // Deleting and then creating could give the new one the old file number.
    fs::create_directories(replacement);
    fs::remove_all(chosen);
    fs::rename(replacement, chosen);
    // A second object shares nothing with the first but the settings, as after a restart of the
    // program.
    MailRootBookmark later;
    EXPECT_TRUE(later.activate());
    EXPECT_EQ(later.mailRoot(), chosen);
    const auto renewed = settings.value(MailRootBookmark::settingsKey);
    // The path is the same as before, so the record must hold more than the path to differ here.
    EXPECT_NE(renewed, first);
    EXPECT_TRUE(later.activate());
    EXPECT_EQ(settings.value(MailRootBookmark::settingsKey), renewed) << "a current record stays";

    // Deactivating returns to the default folder but leaves the stored record, so a later
    // activation stays possible.
    later.deactivate();
    EXPECT_EQ(later.mailRoot(), defaultRoot);
    EXPECT_TRUE(MailRootBookmark::hasStoredBookmark());

    // A folder that can't be recorded is used all the same, without a record.
    const auto missing = home.scratch() / "nicht da";
    EXPECT_FALSE(later.saveAndActivate(missing));
    EXPECT_EQ(later.mailRoot(), missing);
    // With the chosen folder deleted as well, no record can lead to an existing folder, and a new
    // object falls back to the default.
    fs::remove_all(chosen);
    MailRootBookmark unresolved;
    EXPECT_FALSE(unresolved.activate());
    EXPECT_EQ(unresolved.mailRoot(), defaultRoot);
}

TEST(MailRootChoiceTest, onlyAMailFolderByItsRealPathIsTaken) {
    testsupport::TempHome home;
    const auto scratch = home.scratch();
    const auto copy = scratch / "Kopie";
    // A catalogue file at V10/MailData/Envelope Index makes this a Mail folder whatever its name
    // is.
    fs::create_directories(copy / "V10" / "MailData");
    std::ofstream(copy / "V10" / "MailData" / "Envelope Index") << "catalogue";
    // There is no Envelope Index here, so this tree can be accepted only for its place and its
    // folder names.
    const auto mounted = scratch / "mac" / "Library" / "Mail";
    fs::create_directories(mounted / "V10" / "INBOX.mbox");
    fs::create_directories(scratch / "Dokumente");
    std::ofstream(scratch / "Datei.txt") << "x";
    // Links: to a Mail folder, and named like one but leading elsewhere.
    fs::create_directory_symlink(copy, scratch / "Verknuepfung");
    fs::create_directories(scratch / "fremd" / "Library");
    fs::create_directory_symlink(scratch / "Dokumente", scratch / "fremd" / "Library" / "Mail");
    // An Envelope Index that lies outside the folder that names it.
    fs::create_directories(scratch / "Umweg");
    fs::create_directory_symlink(copy / "V10", scratch / "Umweg" / "V10");
    // Here Envelope Index is a folder, which does not count as a catalogue.
    fs::create_directories(scratch / "Leer" / "V10" / "MailData" / "Envelope Index");

    using V = MailRootChoice::Verdict;
    struct Case {
        fs::path chosen;
        V verdict;
        // The chosen path with links and ".." resolved, also when the folder is refused as not
        // being a Mail folder; empty when there is no folder at all.
        fs::path folder;
    };
    // The last case has a NUL in the path. A C interface would stop reading there and see the
    // accepted folder `copy`, so such a path must be refused before it gets that far.
    const std::vector<Case> cases{
        {copy, V::accepted, copy},
        {scratch / "Verknuepfung", V::accepted, copy},
        {copy / "V10" / "..", V::accepted, copy},
        {mounted, V::accepted, mounted},
        {mounted / "V10" / "INBOX.mbox", V::accepted, mounted / "V10" / "INBOX.mbox"},
        {"/", V::notAMailFolder, "/"},
        {scratch, V::notAMailFolder, scratch},
        {scratch / "Dokumente", V::notAMailFolder, scratch / "Dokumente"},
        {scratch / "fremd" / "Library" / "Mail", V::notAMailFolder, scratch / "Dokumente"},
        {scratch / "Umweg", V::notAMailFolder, scratch / "Umweg"},
        {scratch / "Leer", V::notAMailFolder, scratch / "Leer"},
        {scratch / "Datei.txt", V::notAFolder, {}},
        {scratch / "fehlt" / "Library" / "Mail", V::notAFolder, {}},
        {fs::path(copy.string() + std::string(1, '\0') + "x"), V::notAFolder, {}},
    };
    for (const Case& c : cases) {
        const auto choice = MailRootChoice::of(c.chosen);
        EXPECT_EQ(choice.verdict, c.verdict) << c.chosen;
        EXPECT_EQ(choice.folder, c.folder) << c.chosen;
    }
}

} // namespace
} // namespace trovix::mail
