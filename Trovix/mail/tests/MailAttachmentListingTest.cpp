// Attachment listing and kinds: which parts are attachments, where their
// bytes are, their kind from leading bytes, type and name, and part-id order.
#include "Trovix/mail/attachments/MailAttachmentListing.hpp"

#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/MailFileScan.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::mail {
namespace {

TEST(PartIdOrderTest, numbersComparedOneByOne) {
    // Pieces are compared as numbers, so 2 comes before 10, and an id comes before its own
    // children. "1..2" and "1.2" precede each other in neither direction, so they rank as equal.
    // Equal ids must give false, or the function could not serve as a sort order.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"1.2", "1.10", true},  {"1.10", "1.2", false}, {"2", "10", true},  {"1", "1.1", true},
        {"1.1", "1", false},    {"1.a", "1", false},    {"1", "1.a", true}, {"1.a", "1.0", false},
        {"1..2", "1.2", false}, {"1.2", "1..2", false}, {"3", "3", false},
    };
    for (const auto& [a, b, precedes] : cases) EXPECT_EQ(partIdPrecedes(a, b), precedes) << a << " < " << b;
}

TEST(AttachmentKindTest, bytesOutrankTypeAndName) {
    using K = MailAttachmentKind;
    // A `head` of nullopt stands for a part whose bytes are not at hand; the kind then has to come
    // from type and name.
    struct Case {
        std::optional<std::string> head;
        const char* mimeType;
        std::optional<std::string> name;
        K kind;
    };
    // Heads with zero bytes need an explicit length, since a string made from a plain literal ends
    // at the first zero. The `ftyp` literals are split because the "f" would otherwise be read as
    // another hex digit of `\x18`. A PDF mark counts even after two stray bytes. The same `ftyp`
    // box is an image with brand heic and other with mp42, and three bytes "II*" are too few for a
    // TIFF mark.
    const Case cases[] = {
        {std::string("\xFF\xD8\xFF\xE0", 4), "application/pdf", "scan.pdf", K::image},
        {std::string("\x01\x02%PDF-1.7"), "image/png", "x.png", K::pdf},
        {std::string("\x89PNG\r\n\x1A\n", 8), "application/octet-stream", std::nullopt, K::image},
        {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "application/octet-stream", std::nullopt, K::image},
        {std::string("\0\0\0\x18"
                     "ftypheic",
                     12),
         "application/octet-stream", std::nullopt, K::image},
        {std::string("\0\0\0\x18"
                     "ftypmp42",
                     12),
         "video/mp4", "clip", K::other},
        {std::string("II*", 3), "application/octet-stream", std::nullopt, K::other},
        {std::nullopt, "application/octet-stream", "SCAN.PDF", K::pdf},
        {std::nullopt, "image/heic", std::nullopt, K::image},
        {std::nullopt, "application/octet-stream", "foto.JPEG", K::image},
        {std::nullopt, "message/rfc822", std::nullopt, K::text},
        {std::nullopt, "application/octet-stream", "tabelle.xlsx", K::office},
        {std::nullopt, "application/vnd.ms-excel", std::nullopt, K::office},
        {std::nullopt, "application/vnd.oasis.opendocument.text", std::nullopt, K::office},
        {std::nullopt, "application/zip", "archiv.zip", K::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectAttachmentKind(c.head, c.mimeType, c.name), c.kind) << c.mimeType << " " << c.name.value_or("");
    // Reading a kind from its text is case-sensitive: "office" is found, "Office" gives no value.
    EXPECT_EQ(mailAttachmentKind("office"), K::office);
    EXPECT_EQ(mailAttachmentKind("Office"), std::nullopt);
    EXPECT_EQ(rawValue(K::image), "image");
}

// Writes a multipart message and its separate attachment files to disk, then lists them. The tests
// compare part ids, sizes, kinds and where the bytes are found.
class AttachmentListingTest : public ::testing::Test {
protected:
    // A message file with `parts` in a mailbox folder; `files` go into its
    // Attachments folder (part id folder / name).
    MailAttachmentListing list(const std::vector<std::string>& parts, bool partial,
                               const std::vector<std::pair<std::string, std::string>>& files = {}) {
        // Parts are numbered by their position in `parts`, starting at 1. Each string holds its
        // own headers, a blank line and the body.
        std::string body;
        for (const auto& part : parts) body += "--b\n" + part + "\n";
        body += "--b--\n";
        const auto message = "Content-Type: multipart/mixed; boundary=b\n\n" + body;
        const auto folder = testsupport::messagesFolder(home.scratch() / "Box.mbox" / "Data", 4711);
        // Kept in the member, because tests derive the attachments folder from it after the call.
        // The ".partial" in the name is what marks a message whose parts may lie outside the file.
        emlx = folder / (partial ? "4711.partial.emlx" : "4711.emlx");
        std::filesystem::create_directories(folder);
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the listing starts.
        std::ofstream(emlx, std::ios::binary) << testsupport::emlxFileBytes(message, true);
        for (const auto& [relative, bytes] : files) {
            const auto file = mailAttachmentsDirectory(emlx) / relative;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << bytes;
        }
        // Filled by hand with the same header and body that went into the file, so the test does
        // not depend on the parser.
        ParsedEmlx parsed;
        parsed.headers = {{"content-type", "multipart/mixed; boundary=b"}};
        parsed.rawBody = body;
        // The last argument is the folder that attachment files must lie in; files reached through
        // links that lead out of it are not used.
        return listAttachments(parsed, emlx, home.scratch());
    }
    std::vector<std::string> ids(const MailAttachmentListing& listing) {
        std::vector<std::string> result;
        for (const auto& ref : listing.attachments) result.push_back(ref.partId);
        return result;
    }
    testsupport::TempHome home;
    // Empty until `list` has run; the folder derived from it has no meaning before that.
    std::filesystem::path emlx;
};

TEST_F(AttachmentListingTest, smallImagesWithoutNameAreNoAttachments) {
    // The size limit for unnamed images counts decoded bytes: 2800 base64 characters are 2100
    // bytes and stay, 2000 are 1500 bytes and are dropped, as is the plain GIF of 1500. A calendar
    // part needs a name to be listed and an enclosed mail does not. The signature is left out
    // although it is named and marked as an attachment.
    const auto listing = list(
        {"Content-Type: image/gif\n\n" + std::string(1500, 'G'), "Content-Type: image/gif\n\n" + std::string(3000, 'G'),
         "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\n" + std::string(2800, 'A'),
         "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\n" + std::string(2000, 'A'),
         "Content-Type: text/calendar\n\nBEGIN:VCALENDAR", "Content-Type: text/calendar; name=a.ics\n\nBEGIN:VCALENDAR",
         "Content-Type: message/rfc822\n\nSubject: inner\n\nbody",
         "Content-Type: application/pkcs7-signature; name=s.p7s\n"
         "Content-Disposition: attachment; filename=s.p7s\n\nMIIB",
         "Content-Type: audio/mpeg\n\nID3"},
        false);
    EXPECT_EQ(ids(listing), (std::vector<std::string>{"2", "3", "6", "7"}));
    ASSERT_EQ(listing.attachments.size(), 4u);
    // Index 1 is part 3: 2800 characters times three quarters.
    EXPECT_EQ(listing.attachments[1].sizeBytes, 2100);
    EXPECT_EQ(listing.attachments[3].kind, MailAttachmentKind::text);
    EXPECT_EQ(listing.attachments[3].source, MailAttachmentRef::Source::inlineBody());
    EXPECT_EQ(listing.inlineParts.at("7").mimeType, "message/rfc822");
}

TEST_F(AttachmentListingTest, emptyPartsOfCompleteAndPartialFiles) {
    const std::vector<std::string> parts{
        "Content-Type: application/pdf; name=a.pdf\n\n",
        "Content-Type: application/pdf; name=b.pdf\nX-Apple-Content-Length: 4096\n\n \n",
        "Content-Type: application/pdf; name=c.pdf\n\n",
    };
    // In a complete file only part 2 is listed, through its declared 4096 bytes. Its body of one
    // space and a line break still counts as empty.
    EXPECT_EQ(ids(list(parts, false)), std::vector<std::string>{"2"}) << "an empty part needs a declared size";

    // In a partial file empty parts are listed even without a size, and the folder named after the
    // part id is searched for the bytes. Folders 9 and 10 have no part in the message and still
    // give entries, in number order. The hidden file in folder 3 is passed over, and a.pdf wins
    // over b.pdf although b.pdf was written first.
    const auto listing = list(parts, true,
                              {{"3/b.pdf", "%PDF-1.4 b"},
                               {"3/a.pdf", "%PDF-1.4 a"},
                               {"3/.hidden", "x"},
                               {"10/late.bin", "zz"},
                               {"9/=?UTF-8?Q?fr=C3=BCh?=.txt", "early"}});
    ASSERT_EQ(ids(listing), (std::vector<std::string>{"1", "2", "3", "9", "10"}));
    const auto& a = listing.attachments;
    // Neither a file nor a declared size exists for part 1, so its size stays unset instead of
    // becoming 0.
    EXPECT_EQ(a[0].source, MailAttachmentRef::Source::missing());
    EXPECT_FALSE(a[0].sizeBytes.has_value());
    EXPECT_EQ(a[1].source, MailAttachmentRef::Source::missing());
    EXPECT_EQ(a[1].sizeBytes, 4096);
    EXPECT_EQ(a[1].kind, MailAttachmentKind::pdf);
    const auto folder = mailAttachmentsDirectory(emlx);
    EXPECT_EQ(a[2].source, MailAttachmentRef::Source::external(folder / "3" / "a.pdf")) << "first file by name";
    // The length of the file on disk, "%PDF-1.4 a", as the part itself declares none.
    EXPECT_EQ(a[2].sizeBytes, 10);
    // The encoded word in the file name is decoded. With only a general type known, the .txt
    // ending decides that the kind is text.
    EXPECT_EQ(a[3].name, "fr\xC3\xBCh.txt");
    EXPECT_EQ(a[3].mimeType, "application/octet-stream");
    EXPECT_EQ(a[3].kind, MailAttachmentKind::text);
    EXPECT_EQ(a[4].name, "late.bin");
    EXPECT_EQ(a[4].kind, MailAttachmentKind::other);
    // No part has bytes of its own in the message, so there is nothing to hand out inline.
    EXPECT_TRUE(listing.inlineParts.empty());
}

TEST_F(AttachmentListingTest, theAttachmentsFolderOfAMessageFile) {
    // The folder lies beside the one holding the message, under the number alone: both
    // ".partial.emlx" and a missing ending lead to "4711".
    EXPECT_EQ(mailAttachmentsDirectory("/M/F/4711.partial.emlx"), std::filesystem::path("/M/Attachments/4711"));
    EXPECT_EQ(mailAttachmentsDirectory("/M/F/4711"), std::filesystem::path("/M/Attachments/4711"));
    // A folder that does not exist gives an empty result, not an exception.
    EXPECT_TRUE(externalAttachmentFiles(home.scratch() / "nowhere", home.scratch()).empty());
}

TEST_F(AttachmentListingTest, anAttachmentFileOrFolderLeadingOutOfTheMailFolderIsNone) {
    // Lies outside `home.scratch()`, the folder passed as the limit to the listing and to the
    // reader.
    const std::filesystem::path outside = home.home() / ".ssh";
    std::filesystem::create_directories(outside / "2");
    std::ofstream(outside / "id_test") << "%PDF-1.4 geheim";
    std::ofstream(outside / "2" / "b.pdf") << "%PDF-1.4 geheim";
    // The declared 9 bytes differ from the 15 of each outside file, so the listed size shows which
    // of the two was used.
    const std::vector<std::string> parts{"Content-Type: application/pdf; name=a.pdf\nX-Apple-Content-Length: 9\n\n",
                                         "Content-Type: application/pdf; name=b.pdf\nX-Apple-Content-Length: 9\n\n"};
    // Called only to write the message file and set `emlx`; the links can be placed once the
    // folder is known.
    list(parts, true);
    const auto folder = mailAttachmentsDirectory(emlx);
    std::filesystem::create_directories(folder / "1");
    // Two ways out are tried: a real folder 1 holding a linked file, and a folder 2 that is itself
    // a link to a directory with a real file.
    std::filesystem::create_symlink(outside / "id_test", folder / "1" / "a.pdf");
    std::filesystem::create_directory_symlink(outside / "2", folder / "2");
    ParsedEmlx parsed;
    parsed.headers = {{"content-type", "multipart/mixed; boundary=b"}};
    // The same text `list` builds from these two parts, so the message on disk and the parsed one
    // agree.
    parsed.rawBody = "--b\n" + parts[0] + "\n--b\n" + parts[1] + "\n--b--\n";
    const auto listing = listAttachments(parsed, emlx, home.scratch());
    ASSERT_EQ(ids(listing), (std::vector<std::string>{"1", "2"}));
    for (const auto& ref : listing.attachments) {
        EXPECT_EQ(ref.source, MailAttachmentRef::Source::missing()) << ref.partId;
        EXPECT_EQ(ref.sizeBytes, 9) << "the declared size, not the outside file's";
    }

    // Swapped for a link after it was listed: its bytes are not read.
    std::filesystem::remove(folder / "1" / "a.pdf");
    // The link has to be gone by now: opening it for writing would follow it and overwrite the
    // outside file.
    std::ofstream(folder / "1" / "a.pdf") << "%PDF-1.4 a";
    const auto found = externalAttachmentFiles(folder, home.scratch());
    // Only folder 1 counts, as folder 2 still leads out.
    ASSERT_EQ(found.size(), 1u);
    std::filesystem::remove(found.at("1"));
    // The path was accepted a moment ago, so the reader has to check it again when it opens the
    // file; the earlier listing proves nothing about the link now in its place.
    std::filesystem::create_symlink(outside / "id_test", found.at("1"));
    std::string bytes;
    EXPECT_FALSE(readMailFolderFile(found.at("1"), home.scratch(), bytes));
    EXPECT_TRUE(bytes.empty());
}

// Equality covers where the bytes are, including the path of an external file, and the size. An
// unset size differs from 10, and two missing sources are equal.
TEST(MailAttachmentRefTest, equality) {
    MailAttachmentRef a{
        "2", "a.pdf", "application/pdf", MailAttachmentKind::pdf, 10, MailAttachmentRef::Source::external("/x/a.pdf")};
    auto b = a;
    EXPECT_EQ(a, b);
    b.source = MailAttachmentRef::Source::external("/y/a.pdf");
    EXPECT_NE(a, b);
    a.source = b.source = MailAttachmentRef::Source::missing();
    EXPECT_EQ(a, b);
    b.sizeBytes.reset();
    EXPECT_NE(a, b);
}

} // namespace
} // namespace trovix::mail
