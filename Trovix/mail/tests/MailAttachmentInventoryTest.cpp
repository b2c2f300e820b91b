// The attachments of one mail as users and assistants see them: message
// parts and ledger rows merged in part-id order, names for unnamed parts,
// the JSON report, choosing by part id or name with the texts of every
// refusal, and fetching bytes exactly.
#include "Trovix/mail/attachments/MailAttachmentFetch.hpp"
#include "Trovix/mail/attachments/MailAttachmentReport.hpp"

#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <gtest/gtest.h>

namespace trovix::mail {
namespace {

namespace fs = std::filesystem;

// Folder, index and ledger rows below are tied together by this one Message-ID; the angle brackets
// are part of the stored id.
const std::string mailId = "<anhang@example.de>";

// Cuts the encoded text into lines of 76 characters, each closed by CRLF, the last one too. The
// 3000 picture bytes become 4000 characters, so 52 full lines and one of 48. A decoder that trips
// over line breaks would show up in the byte comparisons.
std::string base64Lines(const std::string& bytes) {
    const auto text = ula::base64Utf8(bytes);
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at += 76) lines += text.substr(at, 76) + "\r\n";
    return lines;
}

// `headers` must come without a closing line break, since the blank line that ends them is added
// here. The CRLF after the body is the one that belongs in front of the next boundary line.
std::string part(const std::string& headers, const std::string& body) {
    return headers + "\r\n\r\n" + body + "\r\n";
}

// Without a name both the `name` parameter and the whole Content-Disposition header are left out,
// so the listing has to make up a name for the part.
std::string attachment(const std::string& type, const std::optional<std::string>& name, const std::string& bytes) {
    std::string headers = "Content-Type: " + type + (name ? "; name=\"" + *name + "\"" : "");
    if (name) headers += "\r\nContent-Disposition: attachment; filename=\"" + *name + "\"";
    return part(headers + "\r\nContent-Transfer-Encoding: base64", base64Lines(bytes));
}

/// 3000 bytes of every value, so a wrong decoding can't go unnoticed.
std::string pictureBytes() {
    std::string bytes = "\x89PNG\r\n\x1A\n";
    // 37 is odd, so `i * 37 + 11` modulo 256 takes all 256 values before it repeats: 11, 48, 85
    // and so on. 2992 such bytes follow the 8 of the PNG signature.
    for (int i = 0; bytes.size() < 3000; ++i) bytes += static_cast<char>((i * 37 + 11) % 256);
    return bytes;
}

// Part 1 holds ten parts (1.2 report.pdf, 1.10 scan.pdf), part 2 is another
// scan.pdf, 3 an unnamed picture, 4 unnamed bytes, 5 a file Mail has not
// downloaded (only its declared size is there).
std::string message() {
    // Becomes part 1.1, the readable body. It has no name and is not expected among the
    // attachments.
    std::string inner = "--inner\r\n" + part("Content-Type: text/plain; charset=utf-8", "Body text");
    inner += "--inner\r\n" + attachment("application/pdf", "report.pdf", "%PDF-1.4 report");
    // Fillers 1.3 to 1.9 push the next attachment to 1.10. Only with a two-digit number does the
    // order tell numbers from text, where "1.10" would come before "1.2".
    for (int filler = 3; filler <= 9; ++filler)
        inner += "--inner\r\n" + part("Content-Type: text/plain", "filler " + std::to_string(filler));
    inner += "--inner\r\n" + attachment("application/pdf", "scan.pdf", "%PDF-1.4 scan one") + "--inner--\r\n";
    std::string text = "From: Anna <anna@example.de>\r\nSubject: Anhaenge\r\nMessage-ID: " + mailId +
                       "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n";
    text += "--outer\r\n" + part("Content-Type: multipart/mixed; boundary=\"inner\"", inner);
    text += "--outer\r\n" + attachment("application/pdf", "scan.pdf", "%PDF-1.4 scan two, longer");
    text += "--outer\r\n" + attachment("image/png", std::nullopt, pictureBytes());
    text += "--outer\r\n" + attachment("application/octet-stream", std::nullopt, "raw bytes");
    // An empty body with a declared length of 99: the listing must take the size from the header
    // and report the part as not available.
    text += "--outer\r\n" + part("Content-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; "
                                 "filename=\"notes.txt\"\r\nX-Apple-Content-Length: 99",
                                 "");
    return text + "--outer--\r\n";
}

// Sets up one mail twice over: as a message file in a mail folder, and as rows in the search index
// with two ledger attachments the message does not contain. The tests then look at how the two
// sources are merged.
class MailAttachmentInventoryTest : public ::testing::Test {
protected:
    MailAttachmentInventoryTest() {
        testsupport::writePlainMailFolder(root, {1}, [](std::int64_t) { return message(); });
        // The mailbox URL is read back from the envelope index just written, so the rows below
        // carry the same URL as the folder. The folder must therefore be written first.
        const auto inbox = EnvelopeIndexReader(root / "V10" / "MailData" / "Envelope Index").mailboxes().front().url;
        fts.upsertBatch({{mailId, "Anhaenge", "Anna", inbox, std::nullopt, std::nullopt, "Body text"}});
        // The number 1 is the one given to `writePlainMailFolder` above, so the copy row and the
        // message file speak of the same mail.
        fts.recordCopiesBatch({{1, mailId, inbox, true}});
        fts.markSuccess(mailId, std::nullopt, 1, std::nullopt);
        // What the ledger still knows of parts that left the message.
        fts.syncAttachments(mailId, {ledgerRef("6", "old.pdf"), ledgerRef("7", "report.pdf")}, 1.7e9);
    }

    // Builds a ledger row for a part id the message lacks; its top-level parts end at 5. The size
    // of 500 comes back in the report, while the PDF type set here does not: such a row is listed
    // with an empty content type.
    static MailAttachmentRef ledgerRef(std::string partId, std::string name) {
        MailAttachmentRef ref;
        ref.partId = std::move(partId);
        ref.name = std::move(name);
        ref.mimeType = "application/pdf";
        ref.kind = MailAttachmentKind::pdf;
        ref.sizeBytes = 500;
        ref.source = MailAttachmentRef::Source::inlineBody();
        return ref;
    }

    // Lists afresh on each call and leaves bodies undecoded. Keep the result in a variable when
    // comparing several fields, because item ids differ between two calls.
    std::vector<MailAttachmentItem> items() { return listMailAttachments(mailId, fts, locator, false).items; }

    /// The listed size of a part, as text.
    std::string size(const std::string& partId) {
        // Expected texts take sizes from the listing instead of fixed numbers. A part that is not
        // listed gives "none", which then shows in the failed comparison.
        for (const auto& item : items())
            if (item.partId == partId) return std::to_string(item.sizeBytes);
        return "none";
    }

    // Turns both outcomes into one string, so a table can hold successes and refusals side by
    // side: "fetched 2" for a fetched part, otherwise the text of the error.
    std::string fetchError(std::optional<std::string> partId, std::optional<std::string> name,
                           const std::string& externalId = mailId) {
        const auto result = MailAttachmentFetch::fetch(externalId, partId, name, fts, &locator);
        const auto* error = std::get_if<MailAttachmentFetchError>(&result);
        return error ? error->message() : "fetched " + std::get<MailAttachmentFetch>(result).item.partId;
    }

    // Members are built in the order they are declared: `root` needs `home`, and `locator` needs
    // `root`. Reordering them would use a member before it exists.
    testsupport::TempHome home;
    fs::path root = home.scratch() / "Mail";
    MailFtsSqlite fts;
    EmlxLocator locator{root};
};

TEST_F(MailAttachmentInventoryTest, messagePartsAndLedgerRowsAreMergedInPartIdOrder) {
    const auto list = items();
    std::vector<std::string> order;
    for (const auto& item : list) order.push_back(item.partId + " " + item.name);
    // Part 3 gets its name from id and subtype, part 4 only its id. Both report.pdf entries stay,
    // 1.2 and 7, because rows are merged by part id and not by name.
    EXPECT_EQ(order, (std::vector<std::string>{"1.2 report.pdf", "1.10 scan.pdf", "2 scan.pdf", "3 3.png", "4 4",
                                               "5 notes.txt", "6 old.pdf", "7 report.pdf"}));
    EXPECT_TRUE(list[0].isInMail);
    EXPECT_EQ(list[0].contentType, "application/pdf");
    EXPECT_EQ(list[0].symbolName(), "doc.richtext");
    EXPECT_EQ(list[3].symbolName(), "photo");
    EXPECT_EQ(list[5].sizeBytes, 99);
    EXPECT_FALSE(list[5].isAvailable());
    EXPECT_FALSE(list[6].isInMail);
    EXPECT_FALSE(list[6].contentType);
    EXPECT_EQ(list[6].indexState, MailAttachmentState::pending);
    EXPECT_NE(list[0].id, items()[0].id); // a list identity only
    // Inline bodies are decoded only when asked for.
    EXPECT_FALSE(list[3].inlineData);
    // The last argument asks for the decoded bodies; the same part now carries its bytes.
    EXPECT_EQ(listMailAttachments(mailId, fts, locator, true).items[3].inlineData, pictureBytes());
}

TEST_F(MailAttachmentInventoryTest, theReportNamesWhereEachAttachmentIs) {
    // A mail that is not known gives an empty report instead of an error. Comparing the dumped
    // text also pins the order of the keys.
    EXPECT_EQ(MailAttachmentReport::build("<nobody@example.de>", fts, locator).toJson().dump(),
              R"({"message_id":"<nobody@example.de>","count":0,"attachments":[]})");
    // The id as the caller wrote it, also when the mail was found under its stored spelling.
    EXPECT_EQ(MailAttachmentReport::build(" " + mailId, fts, locator).toJson()["message_id"], " " + mailId);
    const auto json = MailAttachmentReport::build(mailId, fts, locator).toJson();
    // Six parts of the message and two ledger rows. The assertion stops the test before the
    // entries are indexed.
    ASSERT_EQ(json["count"], 8);
    const auto& entries = json["attachments"];
    EXPECT_EQ(entries[0].dump(), R"({"part_id":"1.2","name":"report.pdf","size":)" + size("1.2") +
                                     R"(,"content_type":"application/pdf","kind":"inline","downloaded":true,)"
                                     R"("index_state":"not_indexed"})");
    EXPECT_EQ(entries[4]["kind"], "inline");
    EXPECT_EQ(entries[5]["kind"], "not_downloaded");
    EXPECT_EQ(entries[5]["downloaded"], false);
    // A row known only to the ledger is "removed": its size is kept, its type is empty, and it
    // does not count as downloaded.
    EXPECT_EQ(entries[6].dump(), R"({"part_id":"6","name":"old.pdf","size":500,"content_type":"","kind":"removed",)"
                                 R"("downloaded":false,"index_state":"pending"})");
}

TEST_F(MailAttachmentInventoryTest, fetchingChoosesByPartIdOrNameAndExplainsEveryRefusal) {
    // The part id is trimmed, so " 2\n" finds part 2, but a name must match exactly: " scan.pdf"
    // with its space is not found. "report.pdf" fits 1.2 and ledger row 7, and the one in the mail
    // wins; "scan.pdf" fits two parts in the mail and is refused with both sizes. A blank part id
    // and an empty name count as not given.
    const std::vector<std::pair<std::pair<std::optional<std::string>, std::optional<std::string>>, std::string>> cases{
        {{" 2\n", std::nullopt}, "fetched 2"},
        {{std::nullopt, "report.pdf"}, "fetched 1.2"}, // the one still in the mail
        {{"3", "3.png"}, "fetched 3"},
        {{"2", "report.pdf"},
         "part_id 2 is named 'scan.pdf', not 'report.pdf'. Pass only part_id, or both matching."},
        {{std::nullopt, "scan.pdf"},
         "2 attachments are named 'scan.pdf'. Pass part_id to choose one: 1.10 (" + size("1.10") + " bytes), 2 (" +
             size("2") + " bytes)."},
        {{std::nullopt, " scan.pdf"},
         "attachment not found:  scan.pdf. Available: 1.2 'report.pdf', 1.10 'scan.pdf', 2 'scan.pdf', 3 '3.png', "
         "4 '4', 5 'notes.txt', 6 'old.pdf', 7 'report.pdf'."},
        {{"9", std::nullopt}, "attachment not found: part_id 9. Available: 1.2 'report.pdf', 1.10 'scan.pdf', 2 "
                              "'scan.pdf', 3 '3.png', 4 '4', 5 'notes.txt', 6 'old.pdf', 7 'report.pdf'."},
        {{"6", std::nullopt}, "attachment old.pdf (part_id 6) is no longer in the mail, only in the search index."},
        {{"5", std::nullopt}, "attachment not downloaded by Apple Mail yet: notes.txt (part_id 5). Open the mail in "
                              "Apple Mail to load it, then try again."},
        {{"  ", ""}, "Pass part_id (from list_mail_attachments) or name."},
    };
    for (const auto& [selectors, expected] : cases)
        EXPECT_EQ(fetchError(selectors.first, selectors.second), expected)
            << selectors.first.value_or("-") << " / " << selectors.second.value_or("-");
    EXPECT_EQ(fetchError("1", std::nullopt, "<nobody@example.de>"),
              "mail not indexed or has no attachments: <nobody@example.de>");
    // The selectors are checked before the mail is looked up, so an unknown mail without selectors
    // gets the selector text and not the one above.
    EXPECT_EQ(fetchError(std::nullopt, std::nullopt, "<nobody@example.de>"),
              "Pass part_id (from list_mail_attachments) or name.");
}

TEST_F(MailAttachmentInventoryTest, aBase64PartWithLineBreaksIsFetchedByteExact) {
    // Part 3 is the picture whose encoded text runs over 53 lines.
    const auto result = MailAttachmentFetch::fetch(mailId, "3", std::nullopt, fts, &locator);
    ASSERT_TRUE(std::holds_alternative<MailAttachmentFetch>(result));
    EXPECT_EQ(std::get<MailAttachmentFetch>(result).data, pictureBytes());
}

TEST_F(MailAttachmentInventoryTest, withoutItsMessageFileOnlyTheLedgerRowsRemain) {
    // Takes away the mail folder's content after the index was filled, so the ledger rows in `fts`
    // are what is left to list.
    fs::remove_all(root / "V10");
    EXPECT_EQ(fetchError("6", std::nullopt), "attachment old.pdf (part_id 6) is no longer in the mail, only in the "
                                             "search index.");
    EXPECT_EQ(items().size(), 2u); // the ledger alone
}

TEST(MailAttachmentNamesTest, unnamedPartsAreNamedByPartIdAndSubtype) {
    // "text/" has no subtype and falls back to "text"; "//x//" ignores the empty pieces and gives
    // "x". An octet-stream or a missing type adds no ending, so the bare part id is the name.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"3", "image/png", "3.png"},   {"3", "application/octet-stream", "3"}, {"2", "application/pdf", "2.pdf"},
        {"1.4", "text/", "1.4.text"},       {"5", "", "5"},                          {"6", "//x//", "6.x"},
    };
    for (const auto& [partId, type, name] : cases) EXPECT_EQ(fallbackAttachmentName(partId, type), name) << type;
}

} // namespace
} // namespace trovix::mail
