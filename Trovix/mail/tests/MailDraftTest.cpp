// Drafting: request checking as one table, the upload store on a manual
// clock, the reply helpers, the message file (read back with our MIME parser
// and with Python's email package) and composing both routes against a
// generated Mail folder with stand-ins for xdg-open and xdg-mime.
#include "Trovix/mail/drafts/MailDraftComposer.hpp"
#include "Trovix/mail/drafts/MailDraftError.hpp"
#include "Trovix/mail/drafts/MailDraftMessage.hpp"
#include "Trovix/mail/drafts/MailDraftUploadStore.hpp"

#include "TestSupport/DesktopStandIns.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/Subprocess.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/EmlxLocator.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/MailMimePart.hpp"
#include "Trovix/mail/MimePartWalker.hpp"
#include "UlaTools/MailtoUrl.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <fstream>

namespace trovix::mail {
namespace {

namespace fs = std::filesystem;
using C = MailDraftErrorCase;

std::string base64Text(const std::string& bytes) {
    // Base64 gives four characters for each started group of three bytes, so 1 byte needs 4 and 5
    // bytes need 8. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
    // terminator; its return value leaves that NUL out.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                                        static_cast<int>(bytes.size()))));
    return out;
}

std::string sha256Of(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const auto b : digest) {
        // The high four bits come first, then the low four: the byte 0xaf gives "af".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

/// The case check() refuses `request` with, path attachments taken from `folders`.
std::optional<C> checkFailure(const MailDraftRequest& request, const std::vector<fs::path>& folders = {},
                              std::string* message = nullptr) {
    std::vector<platform::AllowedRoot> roots;
    for (const auto& folder : folders) roots.push_back(platform::rootAtItsPath(folder));
    try {
        check(request, roots);
        return std::nullopt;
    } catch (const MailDraftError& error) {
        // The message is filled in on a refusal alone; when check() passes, the caller's string
        // stays as it was.
        if (message) *message = error.message();
        return error.errorCase;
    }
}

// The smallest request that check() accepts. Tests change one thing in it, so a refusal can be
// traced to that change.
MailDraftRequest newMessage() {
    MailDraftRequest request;
    request.to = {"anna@example.de"};
    request.subject = "Hello";
    request.body = "Text";
    return request;
}

class MailDraftCheckTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
};

TEST_F(MailDraftCheckTest, theFirstProblemInTheFixedOrderDecides) {
    fs::create_directories(home.scratch() / "folder");
    const auto fifo = home.scratch() / "pipe";
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
    // The row below therefore also shows that the check refuses it without hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto file = home.scratch() / "a.pdf";
    std::ofstream(file) << "%PDF";
    // One such attachment stays below the 20 MB limit; two together exceed it.
    const std::string fifteenMiB(15 * 1024 * 1024, 'x');
    // This file lies beside the scratch folder, the one folder the table allows. The two links
    // below differ just in their target: one leads here, the other to a file inside scratch.
    const auto elsewhere = home.home() / "b.pdf";
    fs::create_directories(home.home());
    std::ofstream(elsewhere) << "%PDF";
    fs::create_directories(home.scratch() / ".ssh");
    std::ofstream(home.scratch() / ".ssh" / "id_test") << "key";
    fs::create_symlink(elsewhere, home.scratch() / "away.pdf");
    fs::create_symlink(file, home.scratch() / "same.pdf");
    // The two blanks belong to the file's real name, so a path trimmed without looking first would
    // miss the file.
    const auto blanksAtTheEnd = home.scratch() / "Entwurf.pdf  ";
    std::ofstream(blanksAtTheEnd) << "%PDF";
    const auto lineBreak = home.scratch() / "two\nlines.pdf";
    std::ofstream(lineBreak) << "%PDF";

    struct Case {
        const char* name;
        std::function<void(MailDraftRequest&)> change;
        std::optional<C> failure;
    };
    const std::vector<Case> cases{
        {"reply id with a blank", [](auto& r) { r.replyToMessageId = "<a b@x>"; }, C::invalidReplyMessageId},
        {"reply id without @", [](auto& r) { r.replyToMessageId = "abc"; }, C::invalidReplyMessageId},
        {"reply id ending in @", [](auto& r) { r.replyToMessageId = "abc@"; }, C::invalidReplyMessageId},
        {"reply_all before recipients",
         [](auto& r) {
             // The request has two problems, as "bad" alone would be an invalid recipient. The
             // expected case shows that reply_all is judged first.
             r.replyAll = true;
             r.to = {"bad"};
         },
         C::replyAllWithoutReply},
        {"recipient without @", [](auto& r) { r.to = {"anna"}; }, C::invalidRecipient},
        {"recipient starting with @", [](auto& r) { r.to = {"@x.de"}; }, C::invalidRecipient},
        {"line break inside an address", [](auto& r) { r.to = {"a@x.de\nBcc: evil@x.de"}; }, C::invalidRecipient},
        {"line separator inside a Cc", [](auto& r) { r.cc = {"a@x.de\u2028b@y.de"}; }, C::invalidRecipient},
        {"Cc only",
         [](auto& r) {
             // The blank To entry counts as none, and a Cc recipient does not make up for it.
             r.to = {" "};
             r.cc = {"b@x.de"};
         },
         C::missingRecipients},
        {"empty subject of lines", [](auto& r) { r.subject = " \n\t"; }, C::emptySubject},
        {"empty body", [](auto& r) { r.body = ""; }, C::emptyBody},
        {"body of one space", [](auto& r) { r.body = " "; }, std::nullopt},
        {"blank path ignored", [](auto& r) { r.attachments = {MailDraftPathAttachment{"  "}}; }, std::nullopt},
        {"relative path", [](auto& r) { r.attachments = {MailDraftPathAttachment{"a.pdf"}}; },
         C::relativeAttachmentPath},
        {"directory",
         [this](auto& r) { r.attachments = {MailDraftPathAttachment{(home.scratch() / "folder").string()}}; },
         C::attachmentNotFound},
        {"FIFO", [&fifo](auto& r) { r.attachments = {MailDraftPathAttachment{fifo.string()}}; },
         C::attachmentNotReadable},
        {"/dev/zero", [](auto& r) { r.attachments = {MailDraftPathAttachment{"/dev/zero"}}; },
         C::attachmentOutsideFolders},
        {"/proc entry", [](auto& r) { r.attachments = {MailDraftPathAttachment{"/proc/self/environ"}}; },
         C::attachmentOutsideFolders},
        {"/etc/passwd", [](auto& r) { r.attachments = {MailDraftPathAttachment{"/etc/passwd"}}; },
         C::attachmentOutsideFolders},
        {"a file of no folder given",
         [&elsewhere](auto& r) { r.attachments = {MailDraftPathAttachment{elsewhere.string()}}; },
         C::attachmentOutsideFolders},
        {"a hidden folder of a folder given",
         [this](auto& r) { r.attachments = {MailDraftPathAttachment{(home.scratch() / ".ssh" / "id_test").string()}}; },
         C::attachmentOutsideFolders},
        {"a link leading out",
         [this](auto& r) { r.attachments = {MailDraftPathAttachment{(home.scratch() / "away.pdf").string()}}; },
         C::attachmentOutsideFolders},
        {"a link staying inside",
         [this](auto& r) { r.attachments = {MailDraftPathAttachment{(home.scratch() / "same.pdf").string()}}; },
         std::nullopt},
        {"missing file",
         [this](auto& r) { r.attachments = {MailDraftPathAttachment{(home.scratch() / "no").string()}}; },
         C::attachmentNotFound},
        {"a file whose name ends in blanks",
         [&](auto& r) { r.attachments = {MailDraftPathAttachment{blanksAtTheEnd.string()}}; }, std::nullopt},
        {"a path with blanks around it",
         [&](auto& r) { r.attachments = {MailDraftPathAttachment{"  " + file.string() + " \n"}}; }, std::nullopt},
        {"a file whose name holds a line break, refused by name",
         [&](auto& r) { r.attachments = {MailDraftPathAttachment{lineBreak.string()}}; }, C::invalidAttachmentFilename},
        {"inline name with /",
         [](auto& r) {
             r.attachments = {MailDraftInlineAttachment{" a/b ", "eA=="}};
         },
         C::invalidAttachmentFilename},
        {"inline name ..",
         [](auto& r) {
             r.attachments = {MailDraftInlineAttachment{"..", "eA=="}};
         },
         C::invalidAttachmentFilename},
        {"inline name with CR LF",
         [](auto& r) {
             r.attachments = {MailDraftInlineAttachment{"a\r\nContent-Type: x", "eA=="}};
         },
         C::invalidAttachmentFilename},
        {"bad base64",
         [](auto& r) {
             // The asterisk is not in the base64 alphabet, while the rows around it use valid
             // content.
             r.attachments = {MailDraftInlineAttachment{"a", "e*=="}};
         },
         C::invalidAttachmentContent},
        {"base64 with line breaks",
         [](auto& r) {
             // Line breaks inside base64 are tolerated, as wrapped encoders produce them; this one
             // decodes to "hello".
             r.attachments = {MailDraftInlineAttachment{"a", "aGVs\nbG8=\n"}};
         },
         std::nullopt},
        {"15 + 15 MiB inline",
         [&fifteenMiB](auto& r) {
             // Each attachment passes by itself, so the refusal can come from the sum of 30 MiB
             // alone.
             r.attachments = {MailDraftInlineAttachment{"a", base64Text(fifteenMiB)},
                              MailDraftInlineAttachment{"b", base64Text(fifteenMiB)}};
         },
         C::attachmentsTooLargeTotal},
        {"unknown upload", [](auto& r) { r.attachments = {MailDraftUploadedAttachment{"att-none"}}; },
         C::uploadNotFound},
        {"plain with attachment",
         [&file](auto& r) {
             // The format is asked for explicitly. Left open, an attachment would not conflict, as
             // the accepted attachment rows above show.
             r.format = MailDraftFormat::plain;
             r.attachments = {MailDraftPathAttachment{file.string()}};
         },
         C::plainTextConflict},
    };
    for (const auto& c : cases) {
        // Every row gets a fresh request, so no change leaks into the next one.
        auto request = newMessage();
        c.change(request);
        EXPECT_EQ(checkFailure(request, {home.scratch()}), c.failure) << c.name;
    }
    // The path as the caller wrote it names the file; a padded one, trimmed.
    for (const auto& [written, kept] : std::vector<std::pair<std::string, std::string>>{
             {blanksAtTheEnd.string(), blanksAtTheEnd.string()}, {" " + file.string() + "  ", file.string()}}) {
        auto request = newMessage();
        request.attachments = {MailDraftPathAttachment{written}};
        const auto checked = check(request, {platform::rootAtItsPath(home.scratch())});
        ASSERT_EQ(checked.attachments.size(), 1u);
        // The first path keeps its two blanks because a file of exactly that name exists; the
        // second names no file as written, so the trimmed path is the one kept.
        EXPECT_EQ(checked.attachments[0].existingPath, kept);
    }
    std::string message;
    auto request = newMessage();
    request.attachments = {MailDraftPathAttachment{lineBreak.string()}};
    checkFailure(request, {home.scratch()}, &message);
    // The table compares the case alone; here the text shown to the user is checked for the real
    // reason.
    EXPECT_NE(message.find("must not contain line breaks"), std::string::npos) << message;
}

TEST_F(MailDraftCheckTest, valuesAreNormalisedAndTheRouteChosen) {
    auto request = newMessage();
    // A blank entry is dropped and the other one trimmed, leaving one recipient.
    request.to = {" ", "anna@example.de  "};
    // Lines are trimmed, empty ones dropped and the rest joined with one space, so the subject
    // fits on a single header line.
    request.subject = "First line  \n\n  second line \t";
    request.replyToMessageId = " <abc@example.de> ";
    auto checked = check(request, {});
    EXPECT_EQ(checked.to, std::vector<std::string>{"anna@example.de"});
    EXPECT_EQ(checked.subject, "First line second line");
    EXPECT_EQ(checked.replyToMessageId, "abc@example.de");
    // The id without angle brackets must give the same value as the bracketed, padded one above.
    request.replyToMessageId = "abc@example.de";
    EXPECT_EQ(check(request, {}).replyToMessageId, "abc@example.de");
    // With no format requested and nothing that needs a file, the plain route is chosen; naming an
    // account switches it to HTML.
    EXPECT_EQ(check(request, {}).format, MailDraftFormat::plain);

    request.account = "me@example.de";
    EXPECT_EQ(check(request, {}).format, MailDraftFormat::html);
    // The account is cleared again so that the conflict message lists just the two remaining
    // reasons, the attachment and open: false.
    request.account.reset();
    request.open = false;
    request.format = MailDraftFormat::plain;
    request.attachments = {MailDraftInlineAttachment{"a", "eA=="}};
    std::string message;
    EXPECT_EQ(checkFailure(request, {}, &message), C::plainTextConflict);
    EXPECT_NE(message.find("attachments, open: false: Mail"), std::string::npos) << message;
    EXPECT_NE(message.find("leave out attachments, open: false."), std::string::npos) << message;

    // A reply needs neither To nor subject.
    MailDraftRequest reply;
    // To and subject stay empty here; for a new message the same gaps would be refused.
    reply.replyToMessageId = "x@y";
    reply.body = "b";
    EXPECT_FALSE(checkFailure(reply));
}

TEST_F(MailDraftCheckTest, sizesAreShownWithOneDecimal) {
    std::string message;
    auto request = newMessage();
    const std::string fifteenMiB(15 * 1024 * 1024, 'x');
    request.attachments = {MailDraftInlineAttachment{"a", base64Text(fifteenMiB)},
                           MailDraftInlineAttachment{"b", base64Text(fifteenMiB)}};
    checkFailure(request, {}, &message);
    // Sizes are divided by 1024 * 1024 although the unit reads MB: two times 15,728,640 bytes come
    // out as 30.0.
    EXPECT_EQ(message, "The inline attachments add up to 30.0 MB, the limit for one draft is 20.0 MB. No draft was "
                       "created.");
}

TEST(MailDraftUploadStoreTest, limitsExpiryAndTakingHoldOnTheManualClock) {
    platform::ManualClock clock;
    MailDraftUploadStore store(clock);
    // 20,971,520 bytes are 20 * 1024 * 1024, exactly the limit for one upload, which must still be
    // accepted.
    const std::string twentyMiB(20971520, 'x');
    const auto a = store.store(twentyMiB, " a.pdf ");
    EXPECT_EQ(a.filename, "a.pdf");
    // The "att-" prefix takes 4 of the 40 characters, leaving 36 for the part that tells uploads
    // apart.
    EXPECT_EQ(a.id.size(), 40u);
    EXPECT_TRUE(a.id.starts_with("att-"));
    try {
        store.store(twentyMiB + "x", "big");
        // Reaching this line means that nothing was thrown. It records a failure, since the catch
        // block alone would let a missing exception pass unnoticed.
        ADD_FAILURE() << "one byte over the limit was stored";
    } catch (const MailDraftError& error) {
        EXPECT_EQ(error.errorCase, C::attachmentTooLarge);
    }
    const auto b = store.store(twentyMiB, "a.pdf");
    // The same bytes under the same name still get an id of their own.
    EXPECT_NE(a.id, b.id);
    // The third upload brings the pending total to exactly 60 MiB, which is allowed, so the single
    // byte that follows is the first to be refused. The oversized upload above must not have
    // counted.
    store.store(twentyMiB, "c");
    try {
        store.store("x", "d");
        ADD_FAILURE() << "the pending limit did not hold";
    } catch (const MailDraftError& error) {
        EXPECT_EQ(error.errorCase, C::uploadsTooLargeTotal);
        EXPECT_NE(error.message().find("60.0 MB"), std::string::npos);
    }

    // take with one unknown id removes neither.
    EXPECT_THROW(store.take({a.id, "att-unknown"}), MailDraftError);
    // The failed take left the entry in place, and the lookup ignores blanks around the id.
    EXPECT_TRUE(store.entry(" " + a.id + " "));
    EXPECT_EQ(*store.take({a.id}).front().data, twentyMiB);
    EXPECT_FALSE(store.entry(a.id));
    // The same byte was refused before; it fits now because taking the first upload freed its 20
    // MiB.
    store.store("x", "d");

    // An upload lives for 1800 seconds: it is present at 1799 and gone one second later. Looking
    // at it at 1799 does not prolong its life.
    clock.advance(platform::seconds(1799));
    EXPECT_TRUE(store.entry(b.id));
    clock.advance(platform::seconds(1));
    EXPECT_FALSE(store.entry(b.id));
    try {
        store.store("", "e");
        ADD_FAILURE();
    } catch (const MailDraftError& error) {
        EXPECT_EQ(error.errorCase, C::uploadEmpty);
    }
}

TEST(MailDraftReplyTest, referencesKeepTheFirstTheLastEighteenAndTheAnsweredId) {
    std::string references = "References:";
    // Each id follows a space on its own line, so the header is a folded one and must be unfolded
    // to yield all 30 ids.
    for (int i = 0; i < 30; ++i) references += " <r" + std::to_string(i) + "@x>\r\n";
    const auto headers = "Subject: s\r\n" + references + "In-Reply-To: <other@x>\r\n";
    const auto ids = replyReferences(headers, "answered@x");
    // The 20 ids are the first one, the last 18 and the answered one. With r0 to r29 given, the
    // last 18 start at r12, so r1 to r11 drop out.
    ASSERT_EQ(ids.size(), 20u);
    EXPECT_EQ(ids.front(), "<r0@x>");
    EXPECT_EQ(ids[1], "<r12@x>");
    EXPECT_EQ(ids[18], "<r29@x>");
    EXPECT_EQ(ids.back(), "<answered@x>");
    // In-Reply-To names the answered mail in another letter case. The two count as one id, kept in
    // the spelling of the answered one.
    EXPECT_EQ(replyReferences("In-Reply-To: <A@x>\n", "a@x"), std::vector<std::string>{"<a@x>"});
}

TEST(MailDraftReplyTest, theQuoteIsCutAfterTenThousandCharacters) {
    MailReplyOriginal original;
    original.sender = "Anna <anna@example.de>";
    // The lines before the run of y take 16 characters, so the text is 16 over the limit of 10,000
    // and has to be cut.
    original.content = "> earlier\n\nline\n" + std::string(10000, 'y');
    const auto [body, truncated] = quotedReplyBody("Thanks\n\n\n", original, "en_US", "UTC");
    EXPECT_TRUE(truncated);
    // The blank lines after the answer shrink to one. A line that is already quoted gets another
    // mark without a space, an empty line a bare mark, and other lines the mark and a space.
    EXPECT_TRUE(body.starts_with("Thanks\n\nAnna <anna@example.de>:\n>> earlier\n>\n> line\n> yyy")) << body;
    EXPECT_TRUE(body.ends_with("y\n> [\u2026]\n"));
    // Exactly 10,000 characters stay whole, which fixes the limit as inclusive.
    original.content = std::string(10000, 'z');
    original.sender.clear();
    original.dateSent = platform::WallTime(std::chrono::seconds(1'700'000'000));
    const auto [whole, cut] = quotedReplyBody("B", original, "en_US", "UTC");
    EXPECT_FALSE(cut);
    // Without a sender the heading starts with the date. This time is 22:13:20 UTC, and the
    // comparison stops before the blank and PM, whose exact characters depend on the locale data.
    EXPECT_TRUE(whole.starts_with("B\n\nNov 14, 2023, 10:13")) << whole;
}

TEST(MailDraftReplyTest, recipientsAndSubjectOfAReply) {
    MailReplyOriginal original;
    original.sender = "Bob <bob@x.de>";
    original.from = {"bob@x.de"};
    original.replyTo = "List <list@x.de>";
    original.to = {"me@x.de", "carl@x.de"};
    original.cc = {"Carl@x.de", "dora@x.de", "ME@x.de"};
    original.ownAddresses = {"me@x.de"};
    auto [to, cc] = replyRecipients(original, true);
    EXPECT_EQ(to, (std::vector<std::string>{"list@x.de", "carl@x.de"}));
    EXPECT_EQ(cc, std::vector<std::string>{"dora@x.de"});
    // A mail the user sent: answered to its recipients.
    original.replyTo.clear();
    original.sender = "Me <me@x.de>";
    original.from = {"me@x.de"};
    std::tie(to, cc) = replyRecipients(original, false);
    // This is not a reply to all, yet both original recipients are answered, and the own address
    // stays among them because the mail was sent to it.
    EXPECT_EQ(to, (std::vector<std::string>{"me@x.de", "carl@x.de"}));
    // The German reply prefix "AW:" counts like "Re:", so no second prefix is put in front. An
    // empty subject gives "Re:" without a trailing blank.
    EXPECT_EQ(replySubject("AW: x"), "AW: x");
    EXPECT_EQ(replySubject(" hi "), "Re: hi");
    EXPECT_EQ(replySubject(""), "Re:");
}

TEST(MailDraftReplyTest, addressListsReadAsRfc5322ReadsThem) {
    struct Case {
        std::string value;
        std::vector<std::string> addresses;
        bool pythonAgrees = true; ///< Python's email package reads the same addresses
    };
    const std::vector<Case> cases{
        {"one@example.com, \"Doe, Jane\" <jane@example.com>", {"one@example.com", "jane@example.com"}},
        {"c1@example.net, Bob <bob@example.net>", {"c1@example.net", "bob@example.net"}},
        {"Team: a@example.org, b@example.org;", {"a@example.org", "b@example.org"}},
        {"undisclosed-recipients:;", {}},
        {"Group: ;, last@example.org", {"last@example.org"}},
        {"list:  a@x.de (first), \"B; C\" <b@x.de> ; , d@x.de", {"a@x.de", "b@x.de", "d@x.de"}},
        {"jane@example.com (Doe, Jane <x@evil.example>)", {"jane@example.com"}},
        {"Jane (work, home) <jane@example.com>, \"a@b\" <c@example.com>", {"jane@example.com", "c@example.com"}},
        {"\"john doe\"@example.com", {"\"john doe\"@example.com"}},
        {"<@route.example,@two.example:user@example.com>", {"user@example.com"}},
        {"=?utf-8?q?Doe=2C_Jane?= <jane@example.com>", {"jane@example.com"}},
        {", , a@x.de,,", {"a@x.de"}},
        {"Dr. Bob <bob@example.org>", {"bob@example.org"}},
        {"john . doe @ example . com", {"john.doe@example.com"}},
        // Beyond the grammar, read as the writer meant: semicolons between
        // mailboxes, a name before a bare address, no address at all.
        {"a@x.de;b@x.de", {"a@x.de", "b@x.de"}, false},
        {"Jane jane@example.com", {"jane@example.com"}, false},
        {"not an address", {}, false},
    };
    // All values go to one Python process as arguments, and it prints one line per value with the
    // addresses joined by a bar.
    std::vector<std::string> argv{"python3", "-c",
                                  "import sys, email.policy\n"
                                  "for value in sys.argv[1:]:\n"
                                  "    h = email.policy.default.header_factory('To', value)\n"
                                  "    print('|'.join(a.addr_spec for a in h.addresses))\n"};
    // This grows in step with argv: a row Python reads differently is skipped in both, or all
    // later lines would be compared with the wrong value. An empty address list still adds its
    // empty line.
    std::string expected;
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& address : c.addresses) joined += (joined.empty() ? "" : "|") + address;
        EXPECT_EQ(headerAddressList(c.value), c.addresses) << c.value;
        if (!c.pythonAgrees) continue;
        argv.push_back(c.value);
        expected += joined + "\n";
    }
    const auto python = testsupport::runSubprocess(argv);
    ASSERT_EQ(python.exitCode, 0);
    EXPECT_EQ(python.output, expected);
    // A line break followed by a blank is header folding and must not end the list or become part
    // of an address.
    EXPECT_EQ(headerAddressList("a@x.de,\r\n b@x.de"), (std::vector<std::string>{"a@x.de", "b@x.de"})) << "folded";
}

TEST(MailDraftMailtoTest, everyCharacterOutsideTheUnreservedSetIsEncoded) {
    struct Case {
        std::string subject;
        std::string encoded;
    };
    for (const auto& c : std::vector<Case>{{"a&b", "a%26b"},
                                           {"a=b", "a%3Db"},
                                           {"a?b", "a%3Fb"},
                                           {"a#b", "a%23b"},
                                           {"a+b", "a%2Bb"},
                                           {"a b", "a%20b"},
                                           {"Grüße", "Gr%C3%BC%C3%9Fe"},
                                           {"-._~", "-._~"}}) {
        // Non-ASCII text is encoded byte by byte from UTF-8, so ü becomes %C3%BC and ß %C3%9F. The
        // last row shows the punctuation that stays as it is.
        EXPECT_EQ(ula::mailtoUrl(ula::MailtoDraft{{"a@x.de"}, {}, {}, {}, c.subject, "b"}),
                  "mailto:a%40x.de?subject=" + c.encoded + "&body=b");
    }
    // The comma between two recipients stays bare because it separates them, while the @ inside an
    // address is encoded. The two references are joined by one encoded space, and both CR LF and a
    // lone CR become a single %0A.
    EXPECT_EQ(ula::mailtoUrl(ula::MailtoDraft{
                  {"a@x.de", "b@x.de"}, {"c@x.de"}, {"d@x.de"}, {"<r1@x>", "<r2@x>"}, "s", "one\r\ntwo\rthree"}),
              "mailto:a%40x.de,b%40x.de?subject=s&cc=c%40x.de&bcc=d%40x.de&references=%3Cr1%40x%3E%20%3Cr2%40x%3E"
              "&body=one%0Atwo%0Athree");
}

/// The address fields of mails to answer as other programs write them, and
/// the recipients of a reply to all of them from me@example.de.
struct ReplyShape {
    const char* label;
    // Raw header lines, each ending in a line break; the fixture appends Subject and Message-ID
    // directly after them.
    std::string fields;
    std::vector<std::string> to;
    std::vector<std::string> cc;
};

// The list is built on first use and lives until the program ends, so the reference stays valid.
// The position matters: shape i is the mail with row id i + 2, both in the fixture and in the
// reply-to-all test.
const std::vector<ReplyShape>& replyShapes() {
    static const std::vector<ReplyShape> shapes{
        {"a Reply-To list with a comma in a quoted name",
         "From: Bob <bob@example.de>\nReply-To: one@example.com, \"Doe, Jane\" <jane@example.com>\nTo: me@example.de\n",
         {"one@example.com", "jane@example.com"},
         {}},
        {"a Cc of bare and angle addresses",
         "From: Anna <anna@example.de>\nTo: me@example.de\nCc: c1@example.net, Bob <bob@example.net>\n",
         {"anna@example.de"},
         {"c1@example.net", "bob@example.net"}},
        {"a Reply-To group",
         "From: Bot <bot@example.de>\nReply-To: Team: a@example.org,\n b@example.org;\nTo: me@example.de\n",
         {"a@example.org", "b@example.org"},
         {}},
        {"a From of two mailboxes, one of them the Sender",
         "From: Anna <anna@example.de>, Ben <ben@example.de>\nSender: Anna <anna@example.de>\nTo: me@example.de\n",
         {"anna@example.de", "ben@example.de"},
         {}},
        {"comments, a quoted local part and a group of recipients",
         "From: \"john doe\"@example.com (John)\nTo: me@example.de (me), carl@example.net (Carl <evil@example.net>)\n"
         "Cc: Friends: =?utf-8?q?Doe=2C_Jane?= <jane@example.com>, \"x;y\"@example.net;\n",
         {"\"john doe\"@example.com", "carl@example.net"},
         {"jane@example.com", "\"x;y\"@example.net"}},
    };
    return shapes;
}

/// A generated Mail folder with indexed mails to answer (an offer, then the
/// reply shapes), and the desktop stand-ins.
class MailDraftComposeTest : public ::testing::Test {
protected:
    MailDraftComposeTest() {
        // Row id 1 is the offer. With five shapes the others are 2 to 6.
        std::vector<std::int64_t> rowids{1};
        for (std::size_t i = 0; i < replyShapes().size(); ++i) rowids.push_back(static_cast<std::int64_t>(i + 2));
        testsupport::writePlainMailFolder(root, rowids, [](std::int64_t rowid) -> std::string {
            if (rowid > 1)
                return replyShapes()[static_cast<std::size_t>(rowid - 2)].fields + "Subject: Shape\nMessage-ID: <" +
                       replyShapeId(rowid) + ">\n\nText\n";
            std::string references = "References:";
            // Thirty references are more than a reply carries on, so drafts answering this mail
            // also show the shortening.
            for (int i = 0; i < 30; ++i) references += " <r" + std::to_string(i) + "@x>\n";
            return "From: Bob Example <bob@example.de>\nTo: me@example.de\nCc: carl@example.de\n"
                   "Subject: Offer\nDate: Tue, 14 Nov 2023 11:13:20 +0100\nMessage-ID: <m1@example.de>\n" +
                   references + "Content-Type: text/plain; charset=utf-8\n\nThe offer text.\nSecond line.\n";
        });
        // The mailbox address is read from the generated index, so the entries below refer to the
        // mailbox that really holds the mails.
        const auto inbox = EnvelopeIndexReader(root / "V10" / "MailData" / "Envelope Index").mailboxes().front().url;
        for (const auto rowid : rowids) {
            // This id has to match the Message-ID written into the file above, or a reply could
            // not find its original.
            const auto id = rowid == 1 ? std::string("<m1@example.de>") : "<" + replyShapeId(rowid) + ">";
            fts.upsertBatch({{id, "Offer", {}, inbox, {}, {}, "The offer text."}});
            // The text entry alone does not lead to a file; the copy record ties the id to the row
            // id and mailbox of the message on disk.
            fts.recordCopiesBatch({{rowid, id, inbox, true}});
        }
        environment.draftsFolder = home.scratch() / "data" / "MailDrafts";
        // The callback uses the index, locator and root of this fixture. They are declared before
        // the environment and so outlive it.
        environment.answeredMessage = [this](const std::string& id) {
            return answeredMessageFile(id, fts, locator, root / "V10" / "MailData" / "Envelope Index");
        };
        // A fixed language and time zone make the date in the quote heading the same on every
        // machine.
        environment.localeName = "en_US";
        environment.timeZoneId = "UTC";
        environment.mailRoot = root;
        environment.attachmentFolders = {platform::rootAtItsPath(home.scratch())};
    }

    // Returns the id without angle brackets, as requests may give it; the message header and the
    // index add them.
    static std::string replyShapeId(std::int64_t rowid) { return "shape" + std::to_string(rowid) + "@example.de"; }

    std::vector<fs::path> draftFiles() const {
        std::vector<fs::path> files;
        // The drafts folder may not exist yet, and iterating a missing folder would throw. No
        // folder counts as no drafts.
        if (fs::exists(environment.draftsFolder))
            for (const auto& entry : fs::directory_iterator(environment.draftsFolder)) files.push_back(entry.path());
        return files;
    }

    // Returns the case compose() failed with, or nothing when it succeeded. Other exception types
    // pass through and fail the test.
    std::optional<C> composeFailure(const MailDraftRequest& request) {
        try {
            compose(request, environment);
            return std::nullopt;
        } catch (const MailDraftError& error) {
            return error.errorCase;
        }
    }

    testsupport::TempHome home;
    fs::path root = home.scratch() / "Mail";
    testsupport::DesktopStandIns desktop{home.scratch() / "bin"};
    MailFtsSqlite fts;
    EmlxLocator locator{root};
    MailDraftEnvironment environment;
};

TEST_F(MailDraftComposeTest, aReplyIsWrittenAsAnUnsentMessageAndOpened) {
    // The last bytes are not text, and 0xff is not valid UTF-8, so any charset conversion on the
    // way would change the attachment.
    const std::string pdf = "%PDF-1.4 bytes\x01\x02\xff";
    // compose() receives just the upload's id, so the bytes have to lie in the shared store before
    // it is called.
    const auto upload = MailDraftUploadStore::shared().store(pdf, "Angebot ü.pdf");
    MailDraftRequest request;
    request.replyToMessageId = "<m1@example.de>";
    request.replyAll = true;
    request.body = "Thanks, agreed.";
    request.bcc = {"archive@example.de"};
    request.attachments = {MailDraftUploadedAttachment{upload.id}};
    request.account = "Me <me@example.de>";
    const auto result = compose(request, environment);

    ASSERT_TRUE(result.draftId);
    EXPECT_EQ(result.format, MailDraftFormat::html);
    EXPECT_TRUE(result.opened);
    EXPECT_TRUE(result.accountMatched);
    EXPECT_EQ(result.subject, "Re: Offer");
    EXPECT_EQ(result.to, std::vector<std::string>{"bob@example.de"});
    EXPECT_EQ(result.cc, std::vector<std::string>{"carl@example.de"});
    EXPECT_FALSE(MailDraftUploadStore::shared().entry(upload.id)) << "the upload is used up";
    const auto file = environment.draftsFolder / (*result.draftId + ".eml");
    // One file and no other: a temporary file left by the writing would show up here.
    EXPECT_EQ(draftFiles(), std::vector<fs::path>{file});
    EXPECT_EQ(desktop.openerRuns(), std::vector<std::vector<std::string>>{{file.string()}});
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The draft holds private mail, so its owner alone may read and write it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Our own MIME parser reads it back.
    const auto bytes = testsupport::fileBytes(file);
    const auto [headers, body] = parseMessage(bytes);
    EXPECT_EQ(headers.at("in-reply-to"), "<m1@example.de>");
    EXPECT_EQ(headers.at("x-unsent"), "1");
    EXPECT_EQ(headers.at("subject"), "Re: Offer");
    const auto parts = parseMimeParts(headers, body);
    ASSERT_EQ(parts.size(), 2u);
    const auto text = decodeMimeBody(parts[0].body, parts[0].transferEncoding);
    // The original's 11:13:20 +0100 is 10:13 in UTC, the zone of the environment. The quote
    // follows the answer after one blank line, and all lines end in CR LF.
    EXPECT_EQ(text, "Thanks, agreed.\r\n\r\nBob Example <bob@example.de>, Nov 14, 2023, 10:13\u202fAM:\r\n> The "
                    "offer text.\r\n> Second line.\r\n");
    EXPECT_EQ(parts[1].fileName, "Angebot ü.pdf");
    // The digest is also what the Python script prints below, so both readers are held to the same
    // bytes.
    EXPECT_EQ(sha256Of(decodeMimeBody(parts[1].body, parts[1].transferEncoding)), sha256Of(pdf));

    // And so does Python's email package, an independent reader.
    const auto python = testsupport::runSubprocess(
        {"python3", "-c",
         "import sys, email, email.policy, hashlib\n"
         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
         "refs = m['References'].split()\n"
         "print(len(refs), refs[0], refs[1], refs[-1])\n"
         "print(m['Bcc'], m['From'])\n"
         "a = [p for p in m.iter_attachments()][0]\n"
         "print(a.get_filename(), hashlib.sha256(a.get_content()).hexdigest())\n"
         "print(m.get_body(('plain',)).get_content().splitlines()[0])\n",
         file.string()});
    ASSERT_EQ(python.exitCode, 0);
    // The 20 references are r0, r12 to r29 and the answered mail; the script prints their count
    // and the first, second and last.
    EXPECT_EQ(python.output, "20 <r0@x> <r12@x> <m1@example.de>\narchive@example.de Me <me@example.de>\n"
                             "Angebot ü.pdf " +
                                 sha256Of(pdf) + "\nThanks, agreed.\n");
}

TEST_F(MailDraftComposeTest, callerTextNeverAddsHeaderLines) {
    MailDraftRequest request = newMessage();
    // The middle of this subject looks like a MIME encoded word. It has to come back literally,
    // not decoded, next to real non-ASCII text.
    request.subject = "Hi =?UTF-8?B?x?= Grüße";
    request.to = {"\"Müller, Anna\" <anna@example.de>"};
    request.open = false;
    request.attachments = {MailDraftInlineAttachment{"a\"b.txt", base64Text("x")}};
    // The body imitates a header line, the blank line that ends a header, and a boundary. All of
    // it has to stay plain body text.
    request.body = "line\r\nBcc: evil@x.de\r\n\r\n--boundary\r\n";
    const auto result = compose(request, environment);
    EXPECT_FALSE(result.opened);
    EXPECT_TRUE(desktop.openerRuns().empty());
    const auto bytes = testsupport::fileBytes(environment.draftsFolder / (*result.draftId + ".eml"));
    const auto [headers, body] = parseMessage(bytes);
    // The request has no Bcc, so finding one would mean that the body's line had got into the
    // header.
    EXPECT_FALSE(headers.contains("bcc"));
    EXPECT_EQ(headers.at("subject"), "Hi =?UTF-8?B?x?= Grüße");
    const auto parts = parseMimeParts(headers, body);
    // Exactly the text and the attachment: the line that looks like a boundary did not open a
    // third part.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].fileName, "a\"b.txt");
}

TEST_F(MailDraftComposeTest, attachmentNamesReadBackAsTheyWereGivenByUsAndByPython) {
    // A name that looks like an encoded word would be shown decoded from a
    // quoted name: it takes the RFC 2231 form, as names beyond ASCII do.
    const std::vector<std::string> names{"=?utf-8?q?x?=.pdf", "Rechnung =?B?.pdf",   "Entwurf.pdf  ",
                                         "plain name.txt",    "Gr\u00FC\u00DFe.pdf", "a\"b.txt"};
    auto request = newMessage();
    request.open = false;
    for (const auto& name : names) request.attachments.push_back(MailDraftInlineAttachment{name, base64Text("x")});
    const auto result = compose(request, environment);
    const auto file = environment.draftsFolder / (*result.draftId + ".eml");
    const auto [headers, body] = parseMessage(testsupport::fileBytes(file));
    std::vector<std::string> ours;
    // The text part has no file name and is skipped, so the list lines up with the attachments in
    // their order.
    for (const auto& part : parseMimeParts(headers, body))
        if (part.fileName) ours.push_back(*part.fileName);
    // An inline name is trimmed, as readers trim the blanks a name ends in.
    std::vector<std::string> trimmed;
    for (const auto& name : names) trimmed.push_back(name == "Entwurf.pdf  " ? "Entwurf.pdf" : name);
    EXPECT_EQ(ours, trimmed);
    const auto python = testsupport::runSubprocess(
        {"python3", "-c",
         "import sys, json, email, email.policy\n"
         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
         "print(json.dumps([a.get_filename() for a in m.iter_attachments()]))\n",
         file.string()});
    ASSERT_EQ(python.exitCode, 0);
    // The script prints JSON, which escapes quotes and non-ASCII characters, so the names do not
    // depend on Python's output encoding.
    EXPECT_EQ(nlohmann::json::parse(python.output).get<std::vector<std::string>>(), trimmed);
}

TEST_F(MailDraftComposeTest, failuresLeaveNoFileAndMapToTheirCases) {
    MailDraftRequest reply;
    // No indexed mail has this id, so the draft fails while its original is looked up.
    reply.replyToMessageId = "unknown@example.de";
    reply.body = "b";
    reply.format = MailDraftFormat::html;
    EXPECT_EQ(composeFailure(reply), C::replyTargetNotFound);

    // An unreadable path attachment fails the check, before any upload is used up.
    const auto file = home.scratch() / "a.pdf";
    std::ofstream(file) << "%PDF";
    auto request = newMessage();
    request.attachments = {MailDraftPathAttachment{file.string()}};
    const auto upload = MailDraftUploadStore::shared().store("x", "u.txt");
    request.attachments.push_back(MailDraftUploadedAttachment{upload.id});
    environment.answeredMessage = {};
    fs::permissions(file, fs::perms::none);
    // Root can read a file without any permission bits, so under root the check would pass and
    // this part is left out.
    if (::access(file.c_str(), R_OK) != 0) {
        EXPECT_EQ(composeFailure(request), C::attachmentNotReadable);
        EXPECT_TRUE(MailDraftUploadStore::shared().entry(upload.id)) << "checking uses nothing up";
    }
    fs::permissions(file, fs::perms::owner_read);

    desktop.setDefaultMailProgram("");
    EXPECT_EQ(composeFailure(newMessage()), C::mailNotInstalled);
    // Checked once at the end, this covers the failed drafts above as well.
    EXPECT_TRUE(draftFiles().empty());
}

TEST_F(MailDraftComposeTest, anAttachmentThatCanNoLongerBeReadLeavesNothingBehind) {
    // The test calls the writer directly and not through compose(), so it prepares the folder
    // itself.
    fs::create_directories(environment.draftsFolder);
    MailDraftMessage message;
    message.to = {"a@x.de"};
    message.subject = "s";
    message.body = "b";
    message.messageId = "<id@x>";
    // Opened for writing only: its bytes can't be read when the draft is written.
    const auto gone = home.scratch() / "gone.pdf";
    // The descriptor is valid, but reading from it fails with EBADF. The error thus comes up while
    // the draft is being written, not when the file is opened.
    auto writeOnly = std::make_shared<const platform::UniqueFd>(
        ::open(gone.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    message.attachments = {{"gone.pdf", gone, writeOnly, nullptr}};
    try {
        writeMailDraftMessage(message, environment.draftsFolder / "d.eml");
        ADD_FAILURE() << "a missing attachment was written";
    } catch (const MailDraftError& error) {
        EXPECT_EQ(error.errorCase, C::attachmentRejected);
        EXPECT_NE(error.message().find("ATTACH_REFUSED " + gone.string() + " \u2014 "),
                  std::string::npos)
            << error.message();
    }
    EXPECT_TRUE(draftFiles().empty()) << "neither the draft nor its temporary file is left";
}

TEST_F(MailDraftComposeTest, aReplyToAllAnswersEveryAddressOfTheFieldsAsPythonReadsThem) {
    // The script works out the expected recipients from the original by itself, with Reply-To
    // before From and without the own address or repeats, and then reads those of the draft. For
    // an .emlx file it first drops the leading line, which holds the byte count and is not part of
    // the message.
    std::vector<std::string> argv{
        "python3", "-c",
        "import sys, email, email.policy\n"
        "def read(path):\n"
        "    data = open(path, 'rb').read()\n"
        "    if path.endswith('.emlx'): data = data.split(b'\\n', 1)[1]\n"
        "    return email.message_from_bytes(data, policy=email.policy.default)\n"
        "def addresses(m, name):\n"
        "    return [a.addr_spec for a in m[name].addresses] if m[name] is not None else []\n"
        "for original, draft in zip(sys.argv[1::2], sys.argv[2::2]):\n"
        "    o, d = read(original), read(draft)\n"
        "    own = {'me@example.de'}\n"
        "    to = addresses(o, 'Reply-To') or addresses(o, 'From')\n"
        "    to += [a for a in addresses(o, 'To') if a not in own and a not in to]\n"
        "    cc = [a for a in addresses(o, 'Cc') if a not in own and a not in to]\n"
        "    print('|'.join(to), '|'.join(cc), '|'.join(addresses(d, 'To')), '|'.join(addresses(d, 'Cc')))\n"};
    std::string expected;
    for (std::size_t i = 0; i < replyShapes().size(); ++i) {
        const auto& shape = replyShapes()[i];
        const auto rowid = static_cast<std::int64_t>(i + 2);
        MailDraftRequest request;
        request.replyToMessageId = replyShapeId(rowid);
        request.replyAll = true;
        request.body = "Yes";
        // The HTML route is forced because it writes a file that Python can read; the plain route
        // would leave none.
        request.format = MailDraftFormat::html;
        request.open = false;
        request.account = "me@example.de";
        const auto result = compose(request, environment);
        EXPECT_EQ(result.to, shape.to) << shape.label;
        EXPECT_EQ(result.cc, shape.cc) << shape.label;
        const auto original =
            answeredMessageFile(replyShapeId(rowid), fts, locator, root / "V10" / "MailData" / "Envelope Index");
        ASSERT_TRUE(original);
        // The script takes its arguments in pairs, so the original has to come directly before its
        // draft.
        argv.push_back(original->string());
        argv.push_back((environment.draftsFolder / (*result.draftId + ".eml")).string());
        std::string to, cc;
        for (const auto& address : shape.to) to += (to.empty() ? "" : "|") + address;
        for (const auto& address : shape.cc) cc += (cc.empty() ? "" : "|") + address;
        // The recipients appear twice because Python prints those it derived from the original and
        // then those of the draft. An empty Cc leaves just its separating blanks, as print does
        // with an empty string.
        expected += to + " " + cc + " " + to + " " + cc + "\n";
    }
    const auto python = testsupport::runSubprocess(argv);
    ASSERT_EQ(python.exitCode, 0) << python.output;
    EXPECT_EQ(python.output, expected);
}

TEST_F(MailDraftComposeTest, theDraftHoldsTheFileAsItWasCheckedNotWhatTookItsPlaceSince) {
    const auto file = home.scratch() / "Beleg.pdf";
    std::ofstream(file) << "%PDF-1.4 Beleg";
    const auto outside = home.home() / ".ssh" / "id_test";
    fs::create_directories(outside.parent_path());
    std::ofstream(outside) << "Geheimschluessel";
    auto request = newMessage();
    request.attachments = {MailDraftPathAttachment{file.string()}};
    // The check keeps the file it opened in the result, and that handle is what the draft is later
    // written from.
    const auto checked = check(request, environment.attachmentFolders);
    ASSERT_EQ(checked.attachments.size(), 1u);

    // Between the check and the writing a link takes the file's place.
    fs::rename(file, home.scratch() / "Beleg.alt");
    // The renamed file is still the one behind the open handle, while its old path now leads to
    // the file outside.
    fs::create_symlink(outside, file);
    fs::create_directories(environment.draftsFolder);
    MailDraftMessage message;
    message.to = checked.to;
    message.subject = checked.subject;
    message.body = checked.body;
    message.messageId = "<id@x>";
    // Path and handle now disagree on purpose; reading by path would put the outside file's text
    // into the draft.
    message.attachments = {{"Beleg.pdf", file, checked.attachments[0].file, nullptr}};
    writeMailDraftMessage(message, environment.draftsFolder / "d.eml");

    const auto [headers, body] = parseMessage(testsupport::fileBytes(environment.draftsFolder / "d.eml"));
    const auto parts = parseMimeParts(headers, body);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(decodeMimeBody(parts[1].body, parts[1].transferEncoding), "%PDF-1.4 Beleg");
}

TEST_F(MailDraftComposeTest, anOriginalWhoseFolderLeadsOutOfTheMailFolderIsNotQuoted) {
    MailDraftRequest reply;
    reply.replyToMessageId = "m1@example.de";
    reply.body = "Yes";
    reply.format = MailDraftFormat::html;
    reply.open = false;
    // The place is looked up before the swap, while the original can still be found there.
    const auto file = answeredMessageFile("m1@example.de", fts, locator, root / "V10" / "MailData" / "Envelope Index");
    ASSERT_TRUE(file);
    // Its Messages folder is now a link to a copy outside, with other words.
    const auto outside = home.home() / "Fremd";
    fs::create_directories(outside);
    // The copy has the same file name, Message-ID and subject, so nothing but its location can
    // give it away.
    std::ofstream(outside / file->filename(), std::ios::binary)
        << testsupport::emlxFileBytes("Message-ID: <m1@example.de>\nSubject: Offer\n\nGeheimschluessel\n", true);
    fs::rename(file->parent_path(), file->parent_path().string() + ".kept");
    fs::create_directory_symlink(outside, file->parent_path());
    // The mail is treated as not found, so the reply fails as a whole and is not drafted without
    // its quote.
    EXPECT_EQ(composeFailure(reply), C::replyTargetNotFound);
    EXPECT_TRUE(draftFiles().empty());
}

TEST_F(MailDraftComposeTest, thePlainRouteOpensAMailtoLinkWithReferences) {
    MailDraftRequest request;
    request.replyToMessageId = "m1@example.de";
    request.body = "Yes";
    // Without the quote the link's body is exactly "Yes", which lets the end of the link be
    // compared.
    request.quoteOriginal = false;
    const auto result = compose(request, environment);
    EXPECT_EQ(result.format, MailDraftFormat::plain);
    EXPECT_FALSE(result.draftId);
    const auto runs = desktop.openerRuns();
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 1u);
    // The link carries the recipient, the subject and the references, starting with r0 and ending
    // with the answered mail.
    EXPECT_TRUE(runs[0][0].starts_with("mailto:bob%40example.de?subject=Re%3A%20Offer&references=%3Cr0%40x%3E%20"))
        << runs[0][0];
    EXPECT_TRUE(runs[0][0].ends_with("%3Cm1%40example.de%3E&body=Yes")) << runs[0][0];
    EXPECT_TRUE(draftFiles().empty());

    // An opener that exits with an error means the link did not reach a mail program, and this has
    // to be reported as a failure.
    desktop.setOpenerExitStatus(3);
    EXPECT_EQ(composeFailure(newMessage()), C::mailNotReachable);
}

} // namespace
} // namespace trovix::mail
