// The draft and upload routes over the real server: uploads with their
// limits, drafts and replies against the generated Mail folder with
// stand-ins for xdg-open and xdg-mime, and every status of the draft error
// table that this system can raise, and the rule that each recipient entry
// is one address written in ASCII (read back by Python's email package).
#include "MailApiFixture.hpp"

#include "TestDocumentHosts.hpp"

#include "TestSupport/DesktopStandIns.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/Subprocess.hpp"
#include "Trovix/api/documents/DocumentFileTransfer.hpp"
#include "Trovix/mail/drafts/MailDraftError.hpp"
#include "Trovix/mail/drafts/MailDraftUploadStore.hpp"

#include <fstream>
#include <functional>

namespace trovix::api {
namespace {

namespace fs = std::filesystem;
using testing::MailApiTest;

class MailDraftEndpointsTest : public MailApiTest {
protected:
    // The default argument lets TEST_F construct the fixture without arguments, while a derived
    // fixture can pass a function that changes the server's options.
    explicit MailDraftEndpointsTest(const std::function<void(ApiServerOptions&)>& adjust = {}) : MailApiTest(adjust) {}

    /// A generated mail with a Message-ID and a message file.
    const testsupport::GeneratedMail& answerable() const {
        // A mail qualifies only with an id that holds an '@' and no space, because the tests send
        // that id back as reply_to_message_id. The reference points into folder->mails, so it
        // lives as long as the folder does.
        for (const auto& mail : folder->mails)
            if (mail.messageId && mail.file && mail.messageId->find('@') != std::string::npos &&
                mail.messageId->find(' ') == std::string::npos)
                return mail;
        // Throwing ends the test with a readable reason; there would be no mail to return a
        // reference to.
        throw std::runtime_error("no mail to answer");
    }
    nlohmann::json created(const testsupport::RawHttpResponse& response) const {
        // An EXPECT, since GoogleTest's ASSERT macros can't be used in a function that returns a
        // value. After a wrong status the body is still parsed, and a body that isn't JSON throws
        // and ends the test.
        EXPECT_EQ(response.status, 201) << response.body;
        return nlohmann::json::parse(response.body);
    }
    std::string errorCode(const testsupport::RawHttpResponse& response, int status) const {
        EXPECT_EQ(response.status, status) << response.body;
        // An answer without this member yields null here, and nlohmann::json throws when null is
        // converted to a string, so a malformed error body fails the test as well.
        return nlohmann::json::parse(response.body)["error"]["code"];
    }
    fs::path draftsFolder() const { return platform::paths::applicationSupportDir() / "MailDrafts"; }
    std::size_t draftCount() const {
        // Before the first draft the folder may not exist, and directory_iterator would throw on a
        // missing path. Each entry counts, not only .eml files, so a leftover of a refused draft
        // would show up in the number.
        if (!fs::exists(draftsFolder())) return 0;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(draftsFolder()), fs::directory_iterator()));
    }

    testsupport::TempHome scratchHome;
    testsupport::DesktopStandIns desktop{scratchHome.scratch() / "bin"};
};

TEST_F(MailDraftEndpointsTest, anUploadedFileGoesIntoAReplyDraftThatIsOpened) {
    // 9 + 5000 + 3 = 5012 bytes, most of them control characters, so the size and the hash below
    // show that the body is taken as raw bytes and not as text.
    const std::string pdf = "%PDF-1.4\n" + std::string(5000, '\x07') + "end";
    const auto upload = created(post("/api/v1/mail/attachments?filename=a.pdf", pdf));
    EXPECT_EQ(upload["filename"], "a.pdf");
    EXPECT_EQ(upload["bytes"], pdf.size());
    EXPECT_EQ(upload["sha256"], DocumentFileTransfer::sha256Hex(pdf));
    EXPECT_NE(upload["usage"].get<std::string>().find("{\"attachment_id\": \"" +
                                                      upload["attachment_id"].get<std::string>() + "\"}"),
              std::string::npos);
    EXPECT_TRUE(upload["expires_at"].get<std::string>().ends_with("Z"));

    const auto& mail = answerable();
    // The three brace levels of `attachments` make an array with one object in it; with two,
    // nlohmann::json would build the object itself and the route would get no list.
    nlohmann::json body{{"reply_to_message_id", *mail.messageId},
                        {"body", "Thanks"},
                        {"attachments", {{{"attachment_id", upload["attachment_id"]}}}},
                        {"open", nullptr}};
    const auto draft = created(post("/api/v1/mail/draft", body.dump()));
    // The request names no format. "html" stands for the route that writes a draft file, not for
    // the content: the checks below find a text/plain part and no text/html.
    EXPECT_EQ(draft["format"], "html");
    EXPECT_EQ(draft["sent"], false);
    // `open` was sent as null, and the draft is opened all the same: null isn't read as false.
    EXPECT_EQ(draft["opened"], true);
    EXPECT_EQ(draft["attachments_attached"], nlohmann::json::array({"a.pdf"}));
    ASSERT_TRUE(draft.contains("draft_id"));
    const auto file = draftsFolder() / (draft["draft_id"].get<std::string>() + ".eml");
    EXPECT_TRUE(fs::exists(file));
    // Compares the whole list of runs, so the opener must have run exactly once, with the draft's
    // path as its single argument.
    EXPECT_EQ(desktop.openerRuns(), std::vector<std::vector<std::string>>{{file.string()}});
    // The note says what the file holds: both thread headers, one text part
    // with the quote marked '>', no HTML part.
    const auto note = draft["note"].get<std::string>();
    for (const char* said : {"<draft_id>.eml", "In-Reply-To and References", "marked '>'", "no HTML part"})
        EXPECT_NE(note.find(said), std::string::npos) << note;
    const auto bytes = testsupport::fileBytes(file);
    // The leading line break ties each header name and the quote mark to the start of a line; the
    // same words in the middle of a line wouldn't match.
    for (const char* held : {"\r\nIn-Reply-To: <", "\r\nReferences: <", "\r\n>", "Content-Type: text/plain"})
        EXPECT_NE(bytes.find(held), std::string::npos) << held;
    EXPECT_EQ(bytes.find("text/html"), std::string::npos);

    // The upload was used up by that draft.
    body["reply_to_message_id"] = *mail.messageId;
    // The reply id and the text are those that were just answered with 201, so the spent
    // attachment_id is what turns the same request into a 400.
    EXPECT_EQ(errorCode(post("/api/v1/mail/draft", body.dump()), 400), "bad_request");
}

/// The sidebar the document routes know, set before the server starts.
struct SidebarOfTheTest {
    // Held by a shared_ptr that is also handed to the server's options, so entries the test sets
    // later on this object are seen through the server's copy of the pointer.
    std::shared_ptr<testing::RecordingDocumentHost> sidebar = std::make_shared<testing::RecordingDocumentHost>();
};

/// The draft route with a registered folder in the sidebar.
class MailDraftAttachmentFoldersTest : protected SidebarOfTheTest, public MailDraftEndpointsTest {
protected:
    // SidebarOfTheTest is the first base, so `sidebar` is already built when the base constructor
    // of the server fixture calls the lambda. As an ordinary member of this class it would be
    // constructed only after that base, and the lambda would read a pointer that doesn't exist
    // yet.
    MailDraftAttachmentFoldersTest()
        : MailDraftEndpointsTest([this](ApiServerOptions& options) { options.documentHost = sidebar; }) {
        // Set in the body because `registered` is a member and gets its value only after both
        // bases are constructed.
        sidebar->setEntries({{registered.string(), SearchFolderEntry::Kind::searchableFolder}});
    }
    // The temporary stream is flushed and closed at the end of the statement, so the bytes are in
    // the file before the next request looks at it.
    static void write(const fs::path& file, const std::string& bytes) { std::ofstream(file) << bytes; }

    static std::string draftWith(const fs::path& attachment) {
        // A single string in braces becomes an array of one element, which gives `to` and
        // `attachments` the list form the route asks for. All other fields are valid, so only the
        // place of the attachment can decide the status.
        return nlohmann::json{
            {"to", {"a@x.de"}}, {"subject", "s"}, {"body", "b"}, {"attachments", {attachment.string()}}}
            .dump();
    }

    fs::path registered = scratchHome.scratch() / "Ablage";
};

TEST_F(MailDraftAttachmentFoldersTest, aPathAttachmentComesOnlyFromTheFoldersAttachmentsAreTakenFrom) {
    const fs::path home = platform::paths::home();
    // A sibling of the registered folder that isn't registered itself: one is taken and the other
    // refused, so the sidebar entry makes the difference and not the common parent.
    const fs::path outside = scratchHome.scratch() / "Fremd";
    for (const auto& folder : {registered, home / ".ssh", home / "Briefe", outside}) fs::create_directories(folder);
    write(registered / "Beleg.pdf", "%PDF-1.4 Beleg");
    write(home / "Briefe" / "Brief.pdf", "%PDF-1.4 Brief");
    write(home / ".ssh" / "id_test", "Geheimschluessel");
    write(outside / "x.pdf", "%PDF-1.4 fremd");
    // The link lies in the registered folder but leads to a file in the hidden .ssh folder. It is
    // refused below, because the place that counts is the one reached after following links.
    fs::create_symlink(home / ".ssh" / "id_test", registered / "Verweis.pdf");

    struct Case {
        fs::path attachment;
        bool taken;
    };
    const std::vector<Case> cases{
        {registered / "Beleg.pdf", true},
        {home / "Briefe" / "Brief.pdf", true},
        {*folder->mail(1).file, true}, // in the Mail folder
        {home / ".ssh" / "id_test", false},
        {"/etc/passwd", false},
        {outside / "x.pdf", false},
        {registered / "Verweis.pdf", false},
    };
    for (const auto& c : cases) {
        const auto response = post("/api/v1/mail/draft", draftWith(c.attachment));
        if (c.taken) {
            // A path attachment is reported with its full path, whereas an uploaded one is
            // reported with its file name.
            EXPECT_EQ(created(response)["attachments_attached"], nlohmann::json::array({c.attachment.string()}));
            continue;
        }
        // The message quotes the path as the request gave it. For Verweis.pdf that is the link's
        // own path, so the answer doesn't tell where the link leads.
        EXPECT_EQ(errorMessage(response, 400),
                  "Attachment lies outside the folders attachments are taken from: '" + c.attachment.string() +
                      "'. A path attachment must lie, links followed, in a search folder, the Mail folder or the "
                      "home folder (not in a hidden folder). For any other file, upload it first with POST "
                      "/api/v1/mail/attachments?filename=<name> (raw bytes as the body, e.g. curl --data-binary "
                      "@file) and pass {\"attachment_id\": ...} instead of the path. No draft was created.");
    }
    // Three of the seven rows are taken; the four refused ones must leave no file behind.
    EXPECT_EQ(draftCount(), 3u) << "only for the files taken";
}

TEST_F(MailDraftEndpointsTest, uploadsAnswer413OnlyForTheirTwoSizeCases) {
    EXPECT_NE(errorMessage(post("/api/v1/mail/attachments"), 400).find("Missing query parameter `filename`"),
              std::string::npos);
    EXPECT_EQ(errorMessage(post("/api/v1/mail/attachments?filename=a.pdf"), 400),
              mail::MailDraftError::uploadEmpty().message());
    // A body is present here, so the refusal is about the name: ".." is no file name.
    EXPECT_EQ(errorCode(post("/api/v1/mail/attachments?filename=..", "x"), 400), "bad_request");
    // Pending uploads of this process: fill up to 60 MiB, then one byte more.
    const std::string twentyMiB(20971520, 'x');
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        const auto response = post("/api/v1/mail/attachments?filename=f", twentyMiB);
        // A refused upload has no attachment_id, and reading one from its error body would throw.
        if (response.status != 201) break;
        ids.push_back(nlohmann::json::parse(response.body)["attachment_id"]);
    }
    // One byte can't exceed a limit for a single file, so this 413 comes from the sum of the
    // pending uploads.
    EXPECT_EQ(errorCode(post("/api/v1/mail/attachments?filename=g", "x"), 413), "payload_too_large");
    // The store is shared by the whole process. Without taking these uploads out, later tests in
    // the same run would find it full.
    mail::MailDraftUploadStore::shared().take(ids);
}

TEST_F(MailDraftEndpointsTest, eachDraftFailureHasItsStatus) {
    const auto& mail = answerable();
    struct Case {
        std::string body;
        int status;
        std::string code;
    };
    // Each row breaks one rule: no body, no recipient, `to` as a plain string, two bodies, an
    // unknown format, an attachment with both id and content, and one that is a number. The last
    // row is well formed but answers an unknown mail, and its upper-case "HTML" doesn't turn the
    // 404 into a 400.
    const std::vector<Case> cases{
        {"", 400, "bad_request"},
        {"{}", 400, "bad_request"},
        {R"({"to":"a@x.de","subject":"s","body":"b"})", 400, "bad_request"},
        {R"({"to":["a@x.de"],"subject":"s","body":"b","body_html":"<b>x</b>"})", 400, "bad_request"},
        {R"({"to":["a@x.de"],"subject":"s","body":"b","format":"rich"})", 400, "bad_request"},
        {R"({"to":["a@x.de"],"subject":"s","body":"b","attachments":[{"attachment_id":"x","content":"eA=="}]})", 400,
         "bad_request"},
        {R"({"to":["a@x.de"],"subject":"s","body":"b","attachments":[3]})", 400, "bad_request"},
        {R"({"reply_to_message_id":"unknown@nowhere.example","body":"b","format":"HTML"})", 404, "not_found"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorCode(post("/api/v1/mail/draft", c.body), c.status), c.code) << c.body;
    EXPECT_EQ(
        errorMessage(post("/api/v1/mail/draft", R"({"to":["a@x.de"],"subject":"s","body":"b","format":"rich"})"), 400),
        "format must be 'plain' or 'html', got 'rich'.");
    EXPECT_EQ(
        errorMessage(post("/api/v1/mail/draft", R"({"to":["a@x.de"],"subject":"s","body":"b","attachments":[true]})"),
                     400),
        "Invalid JSON body: field `attachments[0]`: expected a path string, an object with `filename` and "
        "`content`, or an object with `attachment_id`.");
    // With both an id and a file name the message points to the `attachment_id` member, while a
    // wrong type above is reported for the list element as a whole.
    EXPECT_EQ(
        errorMessage(
            post("/api/v1/mail/draft",
                 R"({"to":["a@x.de"],"subject":"s","body":"b","attachments":[{"attachment_id":"x","filename":"f"}]})"),
            400),
        "Invalid JSON body: field `attachments[0].attachment_id`: use either `attachment_id` or `filename` "
        "with `content`, not both.");

    // No mail program for mailto: links.
    desktop.setDefaultMailProgram("");
    EXPECT_EQ(errorCode(post("/api/v1/mail/draft", R"({"to":["a@x.de"],"subject":"s","body":"b"})"), 500),
              "internal_error");
    // Restored before the opener is made to fail; otherwise the missing mail program could still
    // be the cause of the next 500.
    desktop.setDefaultMailProgram("mail.desktop");
    // The opener fails on the plain route.
    desktop.setOpenerExitStatus(1);
    EXPECT_EQ(errorCode(post("/api/v1/mail/draft", R"({"to":["a@x.de"],"subject":"s","body":"b"})"), 500),
              "internal_error");
    // On the rich route a failing opener is no error: the draft stays.
    const auto draft =
        created(post("/api/v1/mail/draft", R"({"to":["a@x.de"],"subject":"s","body":"b","format":"html"})"));
    EXPECT_EQ(draft["opened"], false);
    // Counts over all requests so far: neither the refused ones nor the two 500s left a file, only
    // the rich draft did.
    EXPECT_EQ(draftCount(), 1u);

    desktop.setOpenerExitStatus(0);
    nlohmann::json plainReply{{"reply_to_message_id", *mail.messageId}, {"body", "b"}, {"format", "plain"}};
    const auto plain = created(post("/api/v1/mail/draft", plainReply.dump()));
    EXPECT_EQ(plain["format"], "plain");
    EXPECT_EQ(plain["format_requested"], "plain");
    // The plain route hands a mailto: link to the opener and writes no file, so there is no
    // draft_id to report.
    EXPECT_FALSE(plain.contains("draft_id"));
    EXPECT_TRUE(plain["note"].get<std::string>().starts_with("Plain-text reply draft"));
    EXPECT_TRUE(desktop.openerRuns().back().front().starts_with("mailto:"));
}

TEST_F(MailDraftEndpointsTest, eachEntryIsOneAddressWrittenInAscii) {
    struct Case {
        const char* field;
        std::string entry;
        std::string written; ///< Python's reading of the header ("name|address"); "" when refused
        // Empty for an accepted entry. The loop below tells the two kinds of rows apart by this
        // member, so a refused row must name a part of its message here.
        std::string refusal = {};
    };
    // Two pairs show the borders: a domain label of 63 characters passes and one of 64 doesn't,
    // and john..doe is refused bare but taken in quotes. A double dot in an ASCII domain is
    // reported as two dots in a row, while the same mistake next to an umlaut is reported for the
    // internationalised domain.
    const std::vector<Case> cases{
        {"to", "a@example.com, evil@attacker.example", "", "one address"},
        {"to", "a@example.com; evil@attacker.example", "", "one address"},
        {"cc", "Anna <a@x.de>, evil@attacker.example", "", "one address"},
        {"bcc", "Anna <a@x.de> <evil@attacker.example>", "", "more than one '<'"},
        {"to", "<a@x.de> evil@attacker.example", "", "nothing may follow"},
        {"to", "\"Anna <a@x.de>", "", "not closed"},
        {"to", "a b@x.de", "", "a space"},
        {"to", "Bob <bö@exämple.de>", "", "non-ASCII"},
        {"to", "bob@exa mple.de", "", "a space"},
        {"to", "bob@ex\u00E4mple..de", "", "internationalised domain"},
        {"account", "me@x.de, boss@x.de", "", "one address"},
        // An address readers take as written: a dot-atom before the '@',
        // labels of 1 to 63 octets after it.
        {"to", "a@example..com", "", "hold two in a row"},
        {"to", "a@.example.com", "", "begin or end with a '.'"},
        {"cc", "john..doe@example.com", "", "hold two in a row unless it is quoted"},
        {"bcc", ".john@example.com", "", "begin or end with a '.'"},
        {"to", "Anna <anna.@example.com>", "", "begin or end with a '.'"},
        {"to", "a@example.com.", "", "begin or end with a '.'"},
        {"to", "a@" + std::string(64, 'l') + ".example.com", "", "longer than 63 characters"},
        {"account", "me@b\u00FCcher..example", "", "internationalised domain"},
        {"to", "\"Berg, Anna\" <anna@example.org>", "Berg, Anna|anna@example.org"},
        {"to", "Bob <bob@exämple.de>", "Bob|bob@xn--exmple-cua.de"},
        {"cc", "Jörg Weiß <joerg@bücher.example>", "Jörg Weiß|joerg@xn--bcher-kva.example"},
        {"to", "Dr. Bob (Work) <bob@example.org>", "Dr. Bob (Work)|bob@example.org"},
        {"bcc", "\"a,b\"@example.org", "|\"a,b\"@example.org"},
        {"account", "Me <me@exämple.de>", "Me|me@xn--exmple-cua.de"},
        {"to", "\"john..doe\"@example.com", "|john..doe@example.com"}, // Python shows its local part unquoted
        {"cc", "a@" + std::string(63, 'l') + ".example.com", "|a@" + std::string(63, 'l') + ".example.com"},
        // A name that holds an encoded word is itself encoded: readers show
        // it as written instead of decoding it.
        {"to", "\"=?utf-8?b?ZXZpbA==?=\" <a@example.com>", "=?utf-8?b?ZXZpbA==?=|a@example.com"},
        {"cc", "\"=?utf-8?q?x=0D=0ABcc:_y@attacker.example?=\" <a@example.com>",
         "=?utf-8?q?x=0D=0ABcc:_y@attacker.example?=|a@example.com"},
        {"account", "=?utf-8?b?ZXZpbA==?= <me@example.de>", "=?utf-8?b?ZXZpbA==?=|me@example.de"},
    };
    // Keeps pointers into `cases`, which is const and never reallocates, so they stay valid until
    // the headers are compared.
    std::vector<std::pair<const Case*, fs::path>> written;
    for (const auto& c : cases) {
        // A complete draft of its own, so a cc, bcc or account row still has a recipient. "html"
        // makes the route write a file that can be read back, and open=false keeps the opener idle
        // for the last check.
        nlohmann::json body{{"to", {"first@example.org"}}, {"subject", "s"}, {"body", "b"}, {"format", "html"},
                            {"open", false}};
        // `account` is a single string; the recipient fields are lists, so their entry is wrapped
        // in an array.
        if (std::string(c.field) == "account")
            body["account"] = c.entry;
        else if (std::string(c.field) == "to")
            body["to"] = {c.entry};
        else
            body[c.field] = {c.entry};
        const auto response = post("/api/v1/mail/draft", body.dump());
        if (!c.refusal.empty()) {
            const auto message = errorMessage(response, 400);
            EXPECT_NE(message.find("'" + c.entry + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
            continue;
        }
        const auto draft = created(response);
        written.emplace_back(&c, draftsFolder() / (draft["draft_id"].get<std::string>() + ".eml"));
    }
    // 11 of the 30 rows are accepted, so 11 files are expected.
    EXPECT_EQ(draftCount(), written.size()) << "a refused entry leaves no draft";

    // Python's email package reads each header back: one address, the name
    // decoded, and only ASCII in the header block.
    std::vector<std::string> argv{"python3", "-c",
                                  "import sys, email, email.policy\n"
                                  "for path, field in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                                  "    raw = open(path, 'rb').read()\n"
                                  "    head = raw.split(b'\\r\\n\\r\\n')[0]\n"
                                  "    m = email.message_from_bytes(raw, policy=email.policy.default)\n"
                                  "    a = m[field].addresses\n"
                                  "    print(len(a), head.isascii(), a[0].display_name + '|' + a[0].addr_spec)\n"};
    std::string expected;
    for (const auto& [c, file] : written) {
        argv.push_back(file.string());
        argv.push_back(std::string(c->field) == "account" ? "From" : c->field);
        // Built in the order of the arguments, one line per file, such as "1 True
        // Bob|bob@xn--exmple-cua.de": one address, an ASCII header block, then name and address.
        expected += "1 True " + c->written + "\n";
    }
    const auto python = testsupport::runSubprocess(argv);
    ASSERT_EQ(python.exitCode, 0);
    EXPECT_EQ(python.output, expected);

    // The plain route takes the same rule: no mailto link with two addresses.
    EXPECT_NE(errorMessage(post("/api/v1/mail/draft",
                                R"({"to":["a@example.com, evil@attacker.example"],"subject":"s","body":"b"})"),
                           400)
                  .find("one address"),
              std::string::npos);
    // Holds for the whole test: the accepted drafts asked not to be opened, and the plain one was
    // refused before any link was handed over.
    EXPECT_TRUE(desktop.openerRuns().empty());
}

} // namespace
} // namespace trovix::api
