// The mail reader over a generated Mail folder: every message's catalogue
// row, message file, header fields, text, links and attachments match what
// the generator wrote, with and without the catalogue's optional parts.
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/MailLink.hpp"
#include "Trovix/mail/attachments/MailAttachmentListing.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace trovix::mail {
namespace {

using testsupport::ExpectedMailAttachment;
using testsupport::GeneratedMail;

// The cast to unsigned char is needed because std::tolower is undefined for a negative char, which
// a byte above 0x7F can be. The result serves as a key: the parser's header map is compared with
// one built from these lowered names, so "Subject" must land under "subject".
std::string asciiLower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Copies field by field so that a test can compare whole records with one equality. A field added
// to MailRecord has to be copied here too, otherwise the expected side keeps its default value
// while the reader fills in the real one.
MailRecord expectedRecord(const GeneratedMail& mail) {
    MailRecord record;
    record.rowid = mail.rowid;
    record.messageId = mail.messageId;
    record.subject = mail.subject;
    record.senderAddress = mail.senderAddress;
    record.senderName = mail.senderName;
    record.mailboxRowid = mail.mailboxRowid;
    record.mailboxUrl = mail.mailboxUrl;
    record.dateSent = mail.dateSent;
    record.dateReceived = mail.dateReceived;
    record.flags = mail.flags;
    record.read = mail.read;
    record.summary = mail.summary;
    record.documentId = mail.documentId;
    return record;
}

// Turns the generator's description into the type the listing returns. The kind arrives in another
// form and is converted; value() makes a kind without a counterpart stop the test there instead of
// comparing a wrong default.
MailAttachmentRef expectedRef(const ExpectedMailAttachment& expected) {
    MailAttachmentRef ref;
    ref.partId = expected.partId;
    ref.name = expected.name;
    ref.mimeType = expected.mimeType;
    ref.kind = mailAttachmentKind(expected.kind).value();
    ref.sizeBytes = expected.sizeBytes;
    // Only the external source carries a path, the file the generator wrote. The other two hold no
    // location, so equality of the refs also proves that the listing points at the right file on
    // disk.
    switch (expected.source) {
    case ExpectedMailAttachment::Source::inlineBody:
        ref.source = MailAttachmentRef::Source::inlineBody();
        break;
    case ExpectedMailAttachment::Source::external:
        ref.source = MailAttachmentRef::Source::external(expected.file);
        break;
    case ExpectedMailAttachment::Source::missing:
        ref.source = MailAttachmentRef::Source::missing();
        break;
    }
    return ref;
}

// --- The catalogue, in each of its layouts -------------------------------------------

struct Layout {
    // Becomes the suffix of the generated test names, so it must be unique among the layouts and
    // made of letters, digits or underscores, as GoogleTest demands.
    const char* name;
    testsupport::MailFolderOptions options;
    std::vector<std::int64_t> duplicateOrder; ///< findAllByMessageId("<dup@example.com>")
};

// Writes a new Mail folder for each test and layout. The order of the members matters: home is
// initialised before fixture, whose initialiser already writes below home.scratch(), and it is
// destroyed after it.
class EnvelopeLayoutTest : public ::testing::TestWithParam<Layout> {
protected:
    EnvelopeLayoutTest() : fixture(testsupport::writeMailFolder(home.scratch() / "Mail", GetParam().options)) {}
    testsupport::TempHome home;
    testsupport::MailFolderFixture fixture;
};

TEST_P(EnvelopeLayoutTest, everyRowReadsAsWritten) {
    EnvelopeIndexReader reader(fixture.envelopeIndex);
    // Without a limit and starting at rowid 0 the reader gives the whole table, in the order in
    // which the generator lists its mails; the loop below pairs the two lists by index.
    const auto records = reader.enumerate(std::nullopt, 0);
    // Asserted rather than expected: with differing sizes the loop would index past the end of
    // fixture.mails.
    ASSERT_EQ(records.size(), fixture.mails.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(fixture.mails[i].label);
        EXPECT_EQ(records[i], expectedRecord(fixture.mails[i]));
        // Looking a mail up by its rowid must give a list of exactly one record, equal to the one
        // from the full read, so both ways of reading build their records alike.
        EXPECT_EQ(reader.enumerate({fixture.mails[i].rowid}), std::vector{records[i]});
    }
}

// The second argument of enumerate is an exclusive lower bound. A caller pages by passing the last
// rowid it has seen: the first page holds mails 0 to 4, the next one starts with mails[5], and
// starting from the last rowid gives an empty page, which ends the loop.
TEST_P(EnvelopeLayoutTest, pagesAndWholeTableMapsAgreeWithTheRows) {
    EnvelopeIndexReader reader(fixture.envelopeIndex);
    const auto firstPage = reader.enumerate(5, 0);
    ASSERT_EQ(firstPage.size(), 5u);
    const auto nextPage = reader.enumerate(5, firstPage.back().rowid);
    ASSERT_FALSE(nextPage.empty());
    EXPECT_EQ(nextPage.front().rowid, fixture.mails[5].rowid);
    EXPECT_TRUE(reader.enumerate(500, fixture.mails.back().rowid).empty());

    const auto rowids = reader.allRowids();
    const auto maps = reader.allRowidMailboxes();
    const auto ids = reader.allRowidMessageIds();
    EXPECT_EQ(rowids.size(), fixture.mails.size());
    // The calls to at() and value() throw when an entry or a generated value is absent, so each
    // generated mail needs a mailbox and a message id, and each map an entry for its rowid.
    for (const auto& mail : fixture.mails) {
        SCOPED_TRACE(mail.label);
        EXPECT_TRUE(rowids.contains(mail.rowid));
        EXPECT_EQ(maps.urls.at(mail.rowid), mail.mailboxUrl.value());
        EXPECT_EQ(maps.mailboxRowids.at(mail.rowid), mail.mailboxRowid.value());
        EXPECT_EQ(ids.at(mail.rowid), mail.messageId.value());
    }
    EXPECT_EQ(reader.messageCount(), static_cast<std::int64_t>(fixture.mails.size()));
}

TEST_P(EnvelopeLayoutTest, mailboxesAndRecipients) {
    EnvelopeIndexReader reader(fixture.envelopeIndex);
    std::vector<MailboxRow> expected;
    for (const auto& box : fixture.mailboxes) expected.push_back({box.rowid, box.url, box.totalCount});
    // Compared as a list, so the order of the mailboxes counts as well as their contents; the same
    // holds for the recipients of each mail below.
    EXPECT_EQ(reader.mailboxes(), expected);
    for (const auto& mail : fixture.mails) {
        std::vector<MailRecipient> recipients;
        for (const auto& r : mail.recipients) recipients.push_back({r.address, r.comment, r.type});
        // A mail generated without recipients expects an empty list here, not an error.
        EXPECT_EQ(reader.recipients(mail.rowid), recipients) << mail.label;
    }
}

// A message id may come with or without angle brackets and with blanks, tabs or line ends around
// it. Each spelling must find the same two rows in the same order. That order depends on the
// layout: rowid 20 leads only when both optional parts are present.
TEST_P(EnvelopeLayoutTest, copiesOfOneMessageIdInEverySpelling) {
    EnvelopeIndexReader reader(fixture.envelopeIndex);
    for (const auto* spelling :
         {"<dup@example.com>", "dup@example.com", "  <dup@example.com>\r\n", "\t dup@example.com"}) {
        std::vector<std::int64_t> rowids;
        for (const auto& record : reader.findAllByMessageId(spelling)) rowids.push_back(record.rowid);
        EXPECT_EQ(rowids, GetParam().duplicateOrder) << spelling;
    }
    // Nothing is left of this id once brackets and blanks are gone. It must match no row, rather
    // than rows whose own id is empty or absent.
    EXPECT_TRUE(reader.findAllByMessageId("< >\n").empty());
    EXPECT_TRUE(reader.findAllByMessageId("<nobody@example.com>").empty());
}

// Runs each test above once for each of the four combinations of the two options. The lambda
// supplies the readable suffix, as in "Layouts/EnvelopeLayoutTest.everyRowReadsAsWritten/Bare".
INSTANTIATE_TEST_SUITE_P(Layouts, EnvelopeLayoutTest,
                         ::testing::Values(Layout{"Full", {true, true}, {20, 10}},
                                           Layout{"NoDeletedColumn", {true, false}, {10, 20}},
                                           Layout{"NoMessageIdTable", {false, true}, {10, 20}},
                                           Layout{"Bare", {false, false}, {10, 20}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Message files ---------------------------------------------------------------------

class MailFolderTest : public ::testing::Test {
protected:
    // Uses the default options, since these tests look at message files and not at catalogue
    // layouts. As above, home has to be declared before fixture.
    MailFolderTest() : fixture(testsupport::writeMailFolder(home.scratch() / "Mail")) {}
    testsupport::TempHome home;
    testsupport::MailFolderFixture fixture;
};

TEST_F(MailFolderTest, theWalkFindsEveryMessageFileAndPrefersCompleteOnes) {
    // The comparison covers the whole map, so a surplus file fails as surely as a lost one, and
    // the path chosen for each rowid is fixed as well.
    EXPECT_EQ(scanEmlxFiles(fixture.mailRoot), fixture.messageFiles);
    for (const auto& [rowid, file] : fixture.messageFiles) {
        const auto found = findEmlxFile(rowid, fixture.mailRoot);
        ASSERT_TRUE(found.has_value()) << rowid;
        // For rowid 17 the single lookup only has to find some file; which one the full walk picks
        // is already fixed by the map comparison above.
        if (rowid != 17) {
            EXPECT_EQ(*found, file);
        }
    }
    EXPECT_FALSE(findEmlxFile(99, fixture.mailRoot).has_value()) << "hidden folders are skipped";
    EXPECT_FALSE(findEmlxFile(30, fixture.mailRoot).has_value());
}

TEST_F(MailFolderTest, everyMessageFileParsesAsWritten) {
    for (const auto& mail : fixture.mails) {
        // Some catalogue rows have no message file; there is nothing to parse for them.
        if (!mail.file) continue;
        SCOPED_TRACE(mail.label);
        const auto bytes = testsupport::fileBytes(*mail.file);
        const auto parsed = parseEmlx(bytes, 200000);
        EXPECT_EQ(parsed.bytecountPrefix, mail.bytecountPrefix);
        EXPECT_EQ(parsed.hasTrailingPlist, mail.hasTrailingPlist);
        EXPECT_EQ(parsed.bodyByteCount, mail.bodyByteCount);
        // The truncation flag comes from emlxMessageData, which works on the raw bytes, and not
        // from the parsed result.
        EXPECT_EQ(emlxMessageData(bytes).truncated, mail.truncated);

        // Two views of the same header lines are expected. The map has lowercase names and decoded
        // values, and assigning to it keeps the last value of a repeated name. The list keeps each
        // line in file order with its original spelling and raw value, repeats included.
        MailHeaders headers;
        std::vector<MailHeaderField> fields;
        for (const auto& field : mail.headers) {
            headers[asciiLower(field.name)] = field.decodedValue;
            fields.push_back({field.name, field.rawValue});
        }
        EXPECT_EQ(parsed.headers, headers);
        EXPECT_EQ(emlxHeaderFields(*mail.file, fixture.mailRoot), fields);
    }
}

TEST_F(MailFolderTest, everyMessageGivesItsTextLinksAndAttachments) {
    for (const auto& mail : fixture.mails) {
        if (!mail.file) continue;
        SCOPED_TRACE(mail.label);
        const auto parsed = parseEmlx(testsupport::fileBytes(*mail.file), 200000);
        // The content type and transfer encoding from the parsed headers decide how the raw body
        // is decoded, so a wrong header shows up here as wrong text.
        EXPECT_EQ(
            MailAttachmentTextExtractor::text(*parsed.rawBody, parsed.contentType(), parsed.contentTransferEncoding()),
            mail.text);

        // Links are taken from the HTML body texts, not from the plain text checked above. Their
        // order counts, and the flag tells whether the list was cut short.
        const auto links = extractMailLinks(htmlBodyTexts(parsed.headers, *parsed.rawBody));
        std::vector<MailLink> expectedLinks;
        for (const auto& [text, url] : mail.links) expectedLinks.push_back({text, url});
        EXPECT_EQ(links.links, expectedLinks);
        EXPECT_EQ(links.truncated, mail.linksTruncated);

        const auto listing = listAttachments(parsed, *mail.file, fixture.mailRoot);
        std::vector<MailAttachmentRef> expectedRefs;
        for (const auto& attachment : mail.attachments) expectedRefs.push_back(expectedRef(attachment));
        EXPECT_EQ(listing.attachments, expectedRefs);
        // Checks both directions: a part is in inlineParts exactly when its source is the message
        // body. An external or missing part found there fails just like an inline part that is
        // absent.
        for (const auto& ref : listing.attachments)
            EXPECT_EQ(listing.inlineParts.contains(ref.partId),
                      ref.source.kind == MailAttachmentRef::Source::Kind::inlineBody);
    }
}

TEST_F(MailFolderTest, aCatalogueBelowAPathWithUriCharactersOpens) {
    // "%", "?" and "#" would be escapes, a query and a fragment in a file: URI.
    const auto odd = testsupport::writeMailFolder(home.scratch() / "Mail 100% ?#x" / "Mail");
    EnvelopeIndexReader reader(odd.envelopeIndex);
    // Compared with the mails of this second folder, not with those of the fixture. Reading any
    // rows at all shows that the path reached SQLite whole.
    EXPECT_EQ(reader.allRowids().size(), odd.mails.size());
}

} // namespace
} // namespace trovix::mail
