// The mail detail view's texts (display cut, From, To and mailbox lines) and
// the files made from attachments: plain names, free names, Save All without
// replacing anything, temporary copies.
#include "Trovix/models/mail/MailAttachmentFiles.hpp"
#include "Trovix/models/mail/MailDetailLoad.hpp"

#include "Trovix/mail/EnvelopeIndexReader.hpp"

#include "TestSupport/TempHome.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace trovix::models::mail {
namespace {

namespace fs = std::filesystem;
using trovix::mail::MailAttachmentItem;
using trovix::mail::MailAttachmentRef;
using ::testing::UnorderedElementsAre;

// The binary mode and the read through the stream buffer return the bytes exactly as stored. A
// file that can't be opened gives an empty text, so the comparisons below then fail on their
// expected content.
std::string detailFileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(MailDetailTextTest, theDisplayedTextIsCutAt100000Characters) {
    const std::string marker = "[… truncated — the full text remains searchable]";
    const std::string exact(mailDisplayLimit, 'x');
    EXPECT_EQ(truncatedForDisplay(exact, mailDisplayLimit, marker), exact);
    // One character over the limit brings the cut. The marker follows the kept text after a blank
    // line, so the result is longer than the limit itself.
    EXPECT_EQ(truncatedForDisplay(exact + "y", mailDisplayLimit, marker), exact + "\n\n" + marker);
    // Characters, not bytes.
    EXPECT_EQ(truncatedForDisplay("äöü", 3, marker), "äöü");
    // In UTF-8 each of these letters takes two bytes, so a cut after three bytes would split the
    // ö. The expected cut falls after the third letter and drops only the ß.
    EXPECT_EQ(truncatedForDisplay("äöüß", 3, marker), "äöü\n\n" + marker);
}

TEST(MailDetailTextTest, headerLinesFollowTheRules) {
    EXPECT_EQ(senderLine("Anna Berg", "anna@example.org"), "Anna Berg <anna@example.org>");
    // An empty name counts like an absent one: the address stands alone, without angle brackets.
    EXPECT_EQ(senderLine(std::string(), "anna@example.org"), "anna@example.org");
    EXPECT_EQ(senderLine("Anna Berg", std::nullopt), "Anna Berg");
    EXPECT_EQ(senderLine(std::nullopt, std::nullopt), "");
    // Only entries whose last value is 0 reach the line. Those with 1 or 2 are left out, so a list
    // without a 0 gives an empty line, not a placeholder.
    EXPECT_EQ(recipientLine({{"a@x.org", std::nullopt, 0}, {"b@x.org", "Bea", 0}, {"c@x.org", "Cc", 1}}),
              "a@x.org, Bea <b@x.org>");
    EXPECT_EQ(recipientLine({{"c@x.org", std::nullopt, 2}}), "");
    // A file URL is shortened to the part below the Mail folder, other addresses are only
    // percent-decoded. A percent sign that starts no valid escape, as in "100%ZZ" or at the end of
    // "50%", stays as stored.
    const std::pair<std::string, std::string> mailboxes[] = {
        {"file:///Users/anna/Library/Mail/V10/IMAP-anna/INBOX.mbox", "V10/IMAP-anna/INBOX.mbox"},
        {"imap://anna/Sent%20Items", "imap://anna/Sent Items"},
        {"imap://anna/100%ZZ", "imap://anna/100%ZZ"},
        {"imap://anna/50%", "imap://anna/50%"},
    };
    for (const auto& [stored, label] : mailboxes) EXPECT_EQ(mailboxLabel(stored), label) << stored;
}

// Passing no data makes an attachment that is listed in the mail but has no content to write.
MailAttachmentItem inlineAttachment(std::string name, std::optional<std::string> data) {
    MailAttachmentItem item;
    item.name = std::move(name);
    item.location = MailAttachmentRef::Source::inlineBody();
    item.inlineData = std::move(data);
    item.isInMail = true;
    return item;
}

class MailAttachmentFilesTest : public ::testing::Test {
protected:
    // Calling this again with the same name returns the same folder with its files, so the tests
    // can ask for "mail" wherever they need it.
    fs::path folder(const std::string& name) {
        const auto path = home.scratch() / name;
        fs::create_directories(path);
        return path;
    }
    testsupport::TempHome home;
};

TEST_F(MailAttachmentFilesTest, saveAllNeverReplacesAndKeepsHostileNamesInTheFolder) {
    const auto target = folder("target");
    // Each stream is a temporary object, so the file is closed and its text written by the end of
    // the statement, before the save looks at it.
    std::ofstream(target / "report.pdf") << "old 1";
    std::ofstream(target / "report 2.pdf") << "old 2";
    std::ofstream(target / "README") << "old readme";
    MailAttachmentItem external;
    external.name = "report.pdf";
    external.location = MailAttachmentRef::Source::external(folder("mail") / "report.pdf");
    std::ofstream(external.location.url) << "external";
    // An attachment marked as missing is neither written nor reported as failed, unlike the next
    // one, which names a file that isn't there.
    MailAttachmentItem missing = inlineAttachment("later.pdf", std::nullopt);
    missing.location = MailAttachmentRef::Source::missing();
    MailAttachmentItem unreadable;
    unreadable.name = "gone.pdf";
    unreadable.location = MailAttachmentRef::Source::external(folder("mail") / "nowhere.pdf");
    // Listed as a file of the Mail folder, swapped for a link before Save All.
    std::ofstream(folder("elsewhere") / "id_test") << "secret";
    MailAttachmentItem swapped;
    swapped.name = "swapped.pdf";
    swapped.location = MailAttachmentRef::Source::external(folder("mail") / "swapped.pdf");
    // The link itself lies inside the mail folder but leads outside it, so a check of the path's
    // text alone would let the foreign file be copied.
    fs::create_symlink(home.scratch() / "elsewhere" / "id_test", swapped.location.url);

    const auto failed =
        saveAllAttachments({inlineAttachment("report.pdf", "first"), external, inlineAttachment("README", "readme"),
                            inlineAttachment("../x.pdf", "x"), inlineAttachment(".hidden", "h"),
                            inlineAttachment("empty", std::nullopt), missing, unreadable, swapped},
                           target, folder("mail"));
    // ElementsAre also checks the order, which is that of the attachments passed in. "empty" and
    // "later.pdf" are skipped without a report.
    EXPECT_THAT(failed, ::testing::ElementsAre("gone.pdf", "swapped.pdf"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename());
    // "report.pdf" and "report 2.pdf" are taken, so the inline one becomes number 3 and the
    // external one number 4. Without an extension the number goes at the end, as in "README 2".
    EXPECT_THAT(names, UnorderedElementsAre("report.pdf", "report 2.pdf", "report 3.pdf", "report 4.pdf", "README",
                                            "README 2", "x.pdf", "hidden"));
    EXPECT_EQ(detailFileText(target / "report.pdf"), "old 1");
    EXPECT_EQ(detailFileText(target / "report 2.pdf"), "old 2");
    EXPECT_EQ(detailFileText(target / "report 3.pdf"), "first");
    EXPECT_EQ(detailFileText(target / "report 4.pdf"), "external");
    EXPECT_EQ(detailFileText(target / "README"), "old readme");
    EXPECT_FALSE(fs::exists(home.scratch() / "x.pdf")) << "nothing is written outside the folder";
}

TEST_F(MailAttachmentFilesTest, anAttachmentWithAllItsNamesTakenFailsAndLeavesNothingBehind) {
    const auto target = folder("full");
    // Takes every name the save may try for this attachment, so the new one has nowhere to go.
    for (unsigned n = 0; n < maxNamesPerAttachment; ++n)
        std::ofstream(target / numberedAttachmentName("report.pdf", n)) << "old";
    EXPECT_THAT(saveAllAttachments({inlineAttachment("report.pdf", "new")}, target, folder("mail")),
                ::testing::ElementsAre("report.pdf"));
    // The count covers entries of any name, so a leftover under an unexpected name would show as
    // one too many.
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), maxNamesPerAttachment)
        << "no staging file is left";
    EXPECT_EQ(detailFileText(target / "report 10000.pdf"), "old");
}

TEST_F(MailAttachmentFilesTest, namesAreReducedToOnePlainName) {
    // Only the part after the last slash counts, and control characters and leading dots are
    // dropped. Where nothing remains, as for ".." or "dir/", the name becomes "attachment".
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"}, {"../../etc/passwd", "passwd"}, {"..", "attachment"},
        {".", "attachment"},          {"a\nb\x01.txt", "ab.txt"},     {"...config", "config"},
        {"dir/", "attachment"},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(plainAttachmentName(name), plain) << name;
}

TEST_F(MailAttachmentFilesTest, temporaryCopiesGetAPrivateFolderEach) {
    const auto item = inlineAttachment("../scan.png", "pixels");
    const auto first = temporaryAttachmentFile(item);
    const auto second = temporaryAttachmentFile(item);
    ASSERT_TRUE(first && second);
    // Since the folders differ, both copies of the same item can keep the plain name "scan.png"
    // without one replacing the other.
    EXPECT_NE(first->parent_path(), second->parent_path());
    EXPECT_EQ(first->filename(), "scan.png");
    EXPECT_TRUE(first->parent_path().filename().string().starts_with("MailAttachments-"));
    EXPECT_EQ(detailFileText(*first), "pixels");
    struct stat info {};
    ASSERT_EQ(::stat(first->c_str(), &info), 0);
    // The mask keeps the nine permission bits: the owner may read and write, group and others have
    // no access.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // Without data no file is made at all, rather than an empty one.
    EXPECT_FALSE(temporaryAttachmentFile(inlineAttachment("none", std::nullopt)).has_value());
}

} // namespace
} // namespace trovix::models::mail
