// The mail tools with bodies of their own, run by the executor the /mcp
// endpoint gets, over the real mail routes and a real mail index of a
// generated Mail folder: the tools that build their request (their argument
// rules and the handlers' answers), the metadata and the raw source of a
// message file, one attachment's bytes, save_to_path, and opening and
// revealing a mail through stand-ins of the desktop's programs.
#include "Trovix/mcp/McpToolExecutor.hpp"

#include "TestSupport/DesktopStandIns.hpp"
#include "TestSupport/SpinWait.hpp"
#include "Trovix/api/documents/DocumentFileTransfer.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/api/tests/MailApiFixture.hpp"
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/sources/StartupSources.hpp"
#include "Trovix/mcp/McpHandler.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace trovix::mcp {
namespace {

namespace fs = std::filesystem;
namespace transfer = api::DocumentFileTransfer;
using Json = nlohmann::json;

/// What the server hands to its MCP endpoint, kept for the test's executor.
/// A base of its own, so it is there before the server starts.
struct CapturedMcpContext {
    // The endpoint factory fills this while the MailApiTest base is being constructed. The
    // executor member of the fixture then takes its routes, documents and mail from here.
    api::McpEndpointContext context;
};

// Reads in binary, so CRLF line ends and bytes that are not UTF-8 survive unchanged for exact
// comparisons. A file that cannot be opened gives an empty string, not an error.
std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The order of the bases matters: C++ constructs them as listed, so the captured context exists
// before MailApiTest can call the factory that writes to it. The members, among them the executor,
// follow after both.
class McpMailToolsTest : protected CapturedMcpContext, public api::testing::MailApiTest {
protected:
    // The lambda captures this while the object is still being built. That holds because it
    // touches only the context of the first base, which is complete by then.
    McpMailToolsTest()
        : MailApiTest([this](api::ApiServerOptions& options) {
              // Keeps a copy of the context and still returns a real handler, so the server gets
              // its endpoint while the tests call their own executor directly.
              options.makeMcpEndpoint = [this](const api::McpEndpointContext& given) {
                  context = given;
                  return std::make_shared<McpHandler>(given, nullptr);
              };
          }) {}

    // Calls the executor without going through the endpoint. The arguments must be a JSON object,
    // because the result of object() is dereferenced unchecked.
    McpToolResult run(const std::string& tool, const Json& arguments) {
        return executor.execute(tool, *AnyCodableValue::decodeJson(arguments).object());
    }
    // Tool results carry exactly one content item here. With an empty list at(0) throws, which
    // fails the test, and an item without text yields a placeholder that the comparisons then
    // reject.
    static std::string text(const McpToolResult& result) {
        EXPECT_EQ(result.content.size(), 1u);
        return result.content.at(0).text.value_or("(no text)");
    }
    /// The answer of a tool that succeeded: its structured content, else its text as JSON.
    Json answer(const std::string& tool, const Json& arguments) {
        // The error check does not stop the helper. If the tool failed with plain text, the
        // message is recorded first and Json::parse then throws, which ends the test.
        const auto result = run(tool, arguments);
        EXPECT_FALSE(result.isError) << tool << " " << arguments << ": " << text(result);
        return result.structuredContent ? result.structuredContent->json() : Json::parse(text(result));
    }
    /// The text of a tool that failed, which carries no structured content.
    std::string failure(const std::string& tool, const Json& arguments) {
        // Both checks are non-fatal, so the text is returned even when the tool succeeded by
        // mistake, and the caller's comparison then shows what came back.
        const auto result = run(tool, arguments);
        EXPECT_TRUE(result.isError) << tool << " " << arguments;
        EXPECT_FALSE(result.structuredContent) << tool << " " << arguments;
        return text(result);
    }
    // Host name in the form the save_to_path refusals show it, built at run time so the expected
    // texts match on whichever machine runs the tests.
    static std::string hostText() { return api::localHostName() + ".local"; }

    // Initialised after both bases, so the context has already been captured. Building the
    // executor any earlier would hand it an empty context.
    McpToolExecutor executor{
        context.internalRoutes, context.documents, McpManualStore::shared(), McpToolExecutor::systemPreferredLanguage,
        McpAppFacts{},          context.mail};
};

/// Replaces a message file for one test and puts the original back.
class ReplacedMessageFile {
public:
    // The parameter is moved from first, so the original is read through the member, not the
    // parameter. This relies on the file member being declared before original, since members are
    // initialised in that order.
    ReplacedMessageFile(fs::path file, const std::string& bytes)
        : file(std::move(file)), original(fileBytes(this->file)) {
        // The temporary stream closes at the end of the statement, so the new bytes are on disk
        // before the test runs a tool.
        std::ofstream(this->file, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Restoring in the destructor also covers a test that leaves early through a failed ASSERT, so
    // what runs after it in the same scope finds the original message.
    ~ReplacedMessageFile() { std::ofstream(file, std::ios::binary | std::ios::trunc) << original; }

private:
    fs::path file;
    std::string original;
};

TEST_F(McpMailToolsTest, requestBuildingToolsReadTheirArgumentsByTypeAndAnswerWhatTheMailRoutesAnswer) {
    // One table row: a tool, its arguments, and a check that receives the raw result, so that rows
    // for success and for failure can share one loop.
    struct Case {
        std::string tool;
        Json arguments;
        std::function<void(const McpToolResult&)> check;
    };
    // A refusal by the mail route arrives as the route's JSON body, with the message under
    // error.message. The tool passes it on as text, without structured content.
    const auto error = [](const std::string& message) {
        return [message](const McpToolResult& result) {
            EXPECT_TRUE(result.isError);
            EXPECT_FALSE(result.structuredContent);
            EXPECT_EQ(Json::parse(text(result))["error"]["message"], message);
        };
    };
    // A required argument that is absent or of the wrong type gives a plain sentence, not a JSON
    // body. This is how the table tells a refused argument from a refused request.
    const auto missing = [](const std::string& name) {
        return [name](const McpToolResult& result) {
            EXPECT_TRUE(result.isError);
            EXPECT_EQ(text(result), "Missing required parameter: " + name);
        };
    };
    // The text must parse as JSON in either case; the flag only says whether the tool adds
    // structured content as well. The ASSERT leaves just this lambda, which keeps a failure text
    // from reaching the parser.
    const auto answered = [](std::function<void(const Json&)> check, bool structured) {
        return [check, structured](const McpToolResult& result) {
            ASSERT_FALSE(result.isError) << text(result);
            EXPECT_EQ(result.structuredContent.has_value(), structured);
            check(Json::parse(text(result)));
        };
    };
    // Compares the count field only. With limit 5 it must be 5, and with a limit of the wrong type
    // it must be 20, the default.
    const auto count = [](std::int64_t expected) {
        return [expected](const Json& body) { EXPECT_EQ(body["count"], expected); };
    };
    // The index knows the generated mails by their document ids.
    const auto m1 = *folder->mail(1).documentId;
    const Case cases[] = {
        // A string "true" is no boolean and a double no integer: neither is sent, the defaults apply.
        {"search_mail",
         {{"query", "Rechnung"}, {"inbox_only", "true"}, {"limit", 10.5}},
         answered(
             [](const Json& body) {
                 // The answer repeats the flag the search used, so false here shows that the
                 // string was dropped and not read as true.
                 EXPECT_EQ(body["inbox_only"], false);
                 EXPECT_GT(body["count"], 0);
             },
             true)},
        {"search_mail",
         {{"query", "Rechnung"}, {"inbox_only", true}, {"limit", 1}},
         answered(
             [](const Json& body) {
                 EXPECT_EQ(body["inbox_only"], true);
                 // A real integer is passed on: with limit 1 the answer may hold one hit or none,
                 // but never two.
                 EXPECT_LE(body["count"], 1);
             },
             true)},
        {"search_mail", {{"query", " a "}}, error("Query 'q' must be at least 2 characters")},
        {"search_mail", {{"query", 42}}, missing("query")},
        {"get_mail_by_rowid", {{"rowid", "42"}}, missing("rowid")},
        {"get_mail_by_rowid", {{"rowid", 8}}, answered([](const Json& body) { EXPECT_EQ(body["rowid"], 8); }, false)},
        // The runner passes strings, integers and booleans as they are; the handler reads them.
        {"get_mail_recent", {{"limit", "5"}}, answered(count(5), true)},
        {"get_mail_recent", {{"limit", true}}, answered(count(20), true)},
        {"get_mail_recent", {{"limit", 2.5}, {"extra", Json::array({1})}}, answered(count(20), true)},
        {"list_mail_attachments", {{"message_id", ""}}, error("missing message_id")},
        {"list_mail_attachments", {{"message_id", 8}}, missing("message_id")},
        {"list_mail_attachments", {{"message_id", *folder->mail(8).documentId}}, answered(count(4), false)},
        {"get_mail_detail",
         {{"external_id", "<nobody@example.de>"}},
         answered([](const Json& body) { EXPECT_EQ(body["content_length"], -1); }, false)},
        {"get_mail_detail", Json::object(), missing("external_id")},
        {"get_mail_body",
         {{"external_id", m1}, {"max_chars", 5}, {"include_links", false}},
         answered(
             [](const Json& body) {
                 // With max_chars 5 the returned text is exactly five bytes long and marked as
                 // truncated. Switching the links off leaves the key out altogether, so a client
                 // cannot mistake it for a mail without links.
                 EXPECT_EQ(body["truncated"], true);
                 EXPECT_EQ(body["body_text"].get<std::string>().size(), 5u);
                 EXPECT_FALSE(body.contains("links"));
             },
             false)},
        {"get_mail_body", {{"external_id", m1}, {"max_chars", 0}}, error("max_chars must be greater than 0")},
        {"get_mail_body", {{"external_id", Json::array({"<m1@example.de>"})}}, missing("external_id")},
    };
    // The checks are shared lambdas, so a failure would point at the same line for many rows. The
    // trace adds the tool and its arguments.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.arguments.dump());
        c.check(run(c.tool, c.arguments));
    }
}

TEST_F(McpMailToolsTest, metadataNeedsTheMailSourceAndListsEveryHeaderOfTheMessageFile) {
    // Has to run before the setting is switched on below. Even a mail the index knows is refused
    // while the source is disabled.
    EXPECT_EQ(failure("get_mail_message_metadata", {{"message_id", "<m1@example.de>"}}),
              "Apple Mail indexing is disabled");
    // The executor was built before this line and is used unchanged after it, so the setting takes
    // effect without a new executor.
    settings().set(mail::mailSourceEnabledKey, true);

    const auto m1 = answer("get_mail_message_metadata", {{"message_id", "<m1@example.de>"}});
    EXPECT_EQ(m1["rowid"], 1);
    const auto& expected = folder->mail(1).headers;
    // Fatal on purpose: the loop below indexes the answer by position and must not run past its
    // end. Comparing by position also checks the order of the headers and keeps repeated names
    // apart.
    ASSERT_EQ(m1["headers"].size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(m1["headers"][i]["name"], expected[i].name);
    EXPECT_FALSE(m1.contains("headers_unavailable"));
    // Sorted keys, pretty-printed.
    const auto shown = text(run("get_mail_message_metadata", {{"message_id", "<m1@example.de>"}}));
    EXPECT_TRUE(shown.starts_with("{\n  \"date_received\"")) << shown.substr(0, 40);

    // Mail 30 is known but its headers cannot be had. That is still a success, with an empty list
    // and a reason in headers_unavailable, whereas an unknown id further down is a failure.
    const auto noFile = answer("get_mail_message_metadata", {{"message_id", *folder->mail(30).messageId}});
    EXPECT_EQ(noFile["headers"], Json::array());
    EXPECT_TRUE(noFile["headers_unavailable"].is_string());
    EXPECT_EQ(failure("get_mail_message_metadata", {{"message_id", "<nobody@example.de>"}}),
              "Message not found in Apple Mail: <nobody@example.de>");
}

TEST_F(McpMailToolsTest, rawSourceComesAsTextOrBase64WithItsFileFacts) {
    // The three flags vary independently of each other: partial and truncated are reported by the
    // tool, while utf8 decides under which key the source is returned.
    struct Case {
        std::int64_t rowid;
        bool partial;
        bool truncated;
        bool utf8;
    };
    const Case cases[] = {
        {1, false, false, true},
        {5, false, false, false}, // KOI8-R bytes
        {13, false, true, true},  // the count line announces more than the file holds
        {1234, true, false, true},
    };
    // Each row is looked up by row id in the generated folder, but the tool is asked by document
    // id, so the path and the flags in the answer must come from its own lookup.
    for (const auto& c : cases) {
        const auto& mail = folder->mail(c.rowid);
        SCOPED_TRACE(mail.label);
        const auto id = *mail.documentId;
        const auto raw = answer("get_mail_raw", {{"external_id", id}});
        EXPECT_EQ(raw["external_id"], id);
        EXPECT_EQ(raw["emlx_path"], folder->messageFiles.at(c.rowid).string());
        EXPECT_EQ(raw["partial"], c.partial);
        EXPECT_EQ(raw["truncated"], c.truncated);
        // Takes the bytes from whichever key the row expects, decoding base64 where needed, so the
        // checks on size and content below serve both forms.
        const auto source =
            c.utf8 ? raw["raw"].get<std::string>() : transfer::decodeBase64Content(raw["base64"].get<std::string>());
        // Exactly one of the two keys is present: text for valid UTF-8, base64 for the rest.
        EXPECT_EQ(raw.contains("raw"), c.utf8);
        EXPECT_EQ(raw.contains("base64"), !c.utf8);
        // The size counts the bytes of the message itself, not the longer base64 text that may
        // carry them.
        EXPECT_EQ(raw["size"], source.size());
        // The expected source is the message part parsed out of the file, so the count line in
        // front of it must not show up in the answer.
        EXPECT_EQ(source, mail::emlxMessageData(fileBytes(*mail.file)).message);
        // Only a complete message has the size its count line announces. For mail 13 the announced
        // number is larger than what was read, so the comparison would fail there.
        if (!c.truncated) {
            EXPECT_EQ(raw["size"], mail.bytecountPrefix);
        }
    }
    EXPECT_EQ(failure("get_mail_raw", {{"external_id", "<nobody@example.de>"}}),
              "mail not indexed: <nobody@example.de>");
    // The tool knows its mail only as external_id; message_id, which other tools take, is not
    // accepted in its place.
    EXPECT_EQ(failure("get_mail_raw", {{"message_id", "<m1@example.de>"}}), "Missing required parameter: external_id");
}

TEST_F(McpMailToolsTest, aMessageFileOrFolderSwappedForALinkAfterIndexingIsReadByNoTool) {
    settings().set(mail::mailSourceEnabledKey, true);
    const auto& mail = folder->mail(1);
    const fs::path file = *mail.file;
    // Below the home folder but outside the Mail folder, which makes it a place the mail tools
    // must not read even when a link inside the Mail folder leads there.
    const fs::path outside = platform::paths::home() / ".ssh";
    fs::create_directories(outside);
    const std::string secret = "Geheimschluessel";
    // The marker sits in a header and in a link target, so a leak through the metadata, the raw
    // source or the list of links would each be visible.
    const std::string message = "Subject: " + secret + "\r\n\r\n<a href=\"https://" + secret + ".example\">x</a>\r\n";
    // Bears the name of the message file, so that once the folder is swapped the unchanged path of
    // the mail leads to this file.
    std::ofstream(outside / "1.emlx", std::ios::binary) << testsupport::emlxFileBytes(message, true);
    // What takes the place of the message file or of its Messages folder, and
    // how the original comes back.
    const std::string notFound = "no .emlx found for " + *mail.documentId +
                                 " \u2014 not downloaded by Apple Mail or its mailbox store is unknown";
    // swapped is the path that gets replaced and link is where it then points. The two texts
    // differ by row because the tools notice the two swaps at different points.
    struct Case {
        const char* name;
        fs::path swapped;
        fs::path link;
        std::string rawFailure;
        std::string linksNote; // its start
    };
    // A linked message file counts as not found. Below a linked folder the path still names a
    // file, so the refusal comes from where that file really lies.
    const std::vector<Case> cases{
        {"the message file", file, outside / "1.emlx", notFound, "links unavailable: no .emlx found"},
        {"its Messages folder", file.parent_path(), outside,
         "Failed to read " + file.string() + ": it lies outside the Mail folder",
         "links unavailable: could not read 1.emlx"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set aside under a sibling name instead of being deleted. The second row needs the true
        // folder back before it can swap it.
        const fs::path kept = c.swapped.string() + ".kept";
        fs::rename(c.swapped, kept);
        // Asks the renamed original, since nothing exists at the swapped path at this moment. The
        // directory variant of the call is there for systems that tell the two kinds of link
        // apart.
        if (fs::is_directory(kept))
            fs::create_directory_symlink(c.link, c.swapped);
        else
            fs::create_symlink(c.link, c.swapped);

        const Json id = {{"external_id", *mail.documentId}};
        EXPECT_EQ(failure("get_mail_raw", id), c.rawFailure);
        // Unlike the raw source, the body still succeeds. Only the part that needs the message
        // file is left out, and links_note says why.
        const auto body = answer("get_mail_body", id);
        EXPECT_FALSE(body.contains("links"));
        EXPECT_TRUE(body["links_note"].get<std::string>().starts_with(c.linksNote)) << body["links_note"];
        const auto metadata = answer("get_mail_message_metadata", {{"message_id", *mail.messageId}});
        EXPECT_EQ(metadata["headers"], Json::array());
        // Searches the whole serialised answers and not chosen fields, so the marker is found
        // wherever it might appear.
        for (const auto& answered : {body.dump(), metadata.dump(), answer("get_mail_detail", id).dump()})
            EXPECT_EQ(answered.find(secret), std::string::npos) << answered.substr(0, 200);

        // Removes the link itself and not what it points to, so the outside folder stays for the
        // next row. It must go before the rename, because a directory cannot be renamed onto an
        // existing link.
        fs::remove(c.swapped);
        fs::rename(kept, c.swapped);
    }
    // Shows that the refusals came from the links and left nothing behind: once the original is
    // back, the same call succeeds.
    EXPECT_FALSE(run("get_mail_raw", {{"external_id", *mail.documentId}}).isError) << "the original reads again";
}

TEST_F(McpMailToolsTest, theBodyAndTheDetailGiveTheTextAsTheMailWroteIt) {
    const auto& mail = folder->mail(43);
    const Json id = {{"external_id", *mail.documentId}, {"include_links", false}};
    // Body and detail are compared with the complete generated text, so any change to spacing or
    // characters, or a preview cut short, would fail.
    EXPECT_EQ(answer("get_mail_body", id)["body_text"], *mail.text);
    EXPECT_EQ(answer("get_mail_detail", {{"external_id", *mail.documentId}})["content_preview"], *mail.text);
}

TEST_F(McpMailToolsTest, rawSourceInlineUpToTheLimitAndOtherwiseOnlyIntoANewFile) {
    const auto& mail = folder->mail(1);
    const std::string headers = "Message-ID: <m1@example.de>\r\nSubject: gross\r\n\r\n";
    // Builds a message of exactly the given size, headers included. The size must not be smaller
    // than the headers, or the unsigned subtraction wraps around to a huge count.
    const auto message = [&](std::size_t size) { return headers + std::string(size - headers.size(), 'x'); };
    const Json m1 = {{"external_id", *mail.documentId}};

    {
        // The inner block puts the original back before the next replacement takes its own copy.
        ReplacedMessageFile atLimit(*mail.file,
                                    testsupport::emlxFileBytes(message(McpToolExecutor::inlineFileLimit), true));
        const auto result = run("get_mail_raw", m1);
        ASSERT_FALSE(result.isError) << text(result);
        // The limit is inclusive: a message of exactly 5 * 1024 * 1024 = 5242880 bytes still comes
        // inline.
        EXPECT_EQ(result.structuredContent->json()["raw"].get<std::string>().size(), McpToolExecutor::inlineFileLimit);
    }
    // One byte above the limit, and in place until the test ends, so all the save_to_path calls
    // below work on a mail that could not be returned inline.
    ReplacedMessageFile above(*mail.file,
                              testsupport::emlxFileBytes(message(McpToolExecutor::inlineFileLimit + 1), true));
    EXPECT_EQ(failure("get_mail_raw", m1),
              "mail is 5242881 bytes, too large to return inline (limit 5242880) — pass save_to_path");

    const auto home = platform::paths::home();
    const auto existing = home / "there.eml";
    std::ofstream(existing) << "keep";
    struct SaveCase {
        std::string path;
        std::string text;
    };
    // The rows cover a relative path, an existing file, an existing folder and a missing parent
    // folder. Each refusal repeats the path, so the caller can correct it.
    const SaveCase refused[] = {
        {"mail.eml", "save_to_path must be an absolute path: mail.eml"},
        {existing.string(), "save_to_path already exists, refusing to overwrite: " + existing.string()},
        {home.string(), "save_to_path already exists, refusing to overwrite: " + home.string()},
        {(home / "nowhere" / "m.eml").string(), "Unusable save_to_path '" + (home / "nowhere" / "m.eml").string() +
                                                    "': the folder does not exist on " + hostText() +
                                                    ". Nothing was written."},
    };
    for (const auto& c : refused)
        EXPECT_EQ(failure("get_mail_raw", {{"external_id", *mail.documentId}, {"save_to_path", c.path}}), c.text);
    // A refusal must leave the disk as it was: the old content is kept and the missing parent
    // folder is not created.
    EXPECT_EQ(fileBytes(existing), "keep");
    EXPECT_FALSE(fs::exists(home / "nowhere"));

    const auto target = home / "gross.eml";
    const auto saved = answer("get_mail_raw", {{"external_id", *mail.documentId}, {"save_to_path", target.string()}});
    EXPECT_EQ(saved["saved_to"], target.string());
    // The inline limit does not apply to saving. The answer gives the full size and the path but
    // no copy of the content.
    EXPECT_EQ(saved["size"], McpToolExecutor::inlineFileLimit + 1);
    EXPECT_FALSE(saved.contains("raw"));
    EXPECT_FALSE(saved.contains("base64"));
    // The saved file holds the bare message, without the count line of the file it was taken from.
    EXPECT_EQ(fileBytes(target), message(McpToolExecutor::inlineFileLimit + 1));
}

TEST_F(McpMailToolsTest, anAttachmentIsChosenByPartIdOrUniqueNameAndComesInlineOrIntoANewFile) {
    // The three ways of choosing the attachment must give the same answer, so they share this
    // check. Size and hash refer to the decoded bytes, and part_id comes back as a string even
    // when it was passed as a number.
    const auto pdfOfM8 = [](const Json& body) {
        EXPECT_EQ(body["part_id"], "2");
        EXPECT_EQ(body["name"], "\xE2\x82\xAC Rechnung.pdf");
        EXPECT_EQ(body["content_type"], "application/pdf");
        const auto bytes = transfer::decodeBase64Content(body["base64"].get<std::string>());
        EXPECT_TRUE(bytes.starts_with("%PDF-1.4\n%fixture\n"));
        EXPECT_EQ(body["size"], bytes.size());
        EXPECT_EQ(body["sha256"], transfer::sha256Hex(bytes));
    };
    const auto m8 = *folder->mail(8).documentId;
    // An integer, a string with spaces around it and the name alone all select the same part.
    pdfOfM8(answer("get_mail_attachment", {{"message_id", m8}, {"part_id", 2}}));
    pdfOfM8(answer("get_mail_attachment", {{"message_id", m8}, {"part_id", " 2 "}}));
    pdfOfM8(answer("get_mail_attachment", {{"message_id", m8}, {"name", "\xE2\x82\xAC Rechnung.pdf"}}));

    // An attachment Mail stored beside a partial message file.
    const auto& contract = folder->mail(1234).attachments.at(0);
    const auto external =
        answer("get_mail_attachment", {{"message_id", *folder->mail(1234).documentId}, {"part_id", "2"}});
    EXPECT_EQ(external["sha256"], transfer::sha256Hex(fileBytes(contract.file)));

    struct Refused {
        Json arguments;
        std::string text;
    };
    // An empty part_id counts as not given, so without a name nothing is chosen. If both are given
    // they must agree; neither wins over the other.
    const Refused refused[] = {
        {{{"part_id", "2"}}, "Missing required parameter: message_id"},
        {{{"message_id", m8}, {"part_id", ""}}, "Pass part_id (from list_mail_attachments) or name."},
        {{{"message_id", m8}, {"part_id", 2}, {"name", "invite.ics"}},
         "part_id 2 is named '\xE2\x82\xAC Rechnung.pdf', not 'invite.ics'. Pass only part_id, or both matching."},
        {{{"message_id", "<nobody@example.de>"}, {"part_id", "2"}},
         "mail not indexed or has no attachments: <nobody@example.de>"},
        {{{"message_id", *folder->mail(1234).documentId}, {"part_id", "3"}},
         "attachment not downloaded by Apple Mail yet: Foto.jpg (part_id 3). Open the mail in Apple Mail to load "
         "it, then try again."},
    };
    for (const auto& c : refused) EXPECT_EQ(failure("get_mail_attachment", c.arguments), c.text) << c.arguments;

    const auto home = platform::paths::home();
    const auto nowhere = (home / "nowhere" / "a.pdf").string();
    EXPECT_EQ(failure("get_mail_attachment", {{"message_id", m8}, {"part_id", "2"}, {"save_to_path", nowhere}}),
              "Unusable save_to_path '" + nowhere + "': the folder does not exist on " + hostText() +
                  ". Nothing was written.");
    const auto target = home / "Rechnung.pdf";
    const auto saved =
        answer("get_mail_attachment", {{"message_id", m8}, {"part_id", "2"}, {"save_to_path", target.string()}});
    EXPECT_EQ(saved["saved_to"], target.string());
    EXPECT_FALSE(saved.contains("base64"));
    EXPECT_EQ(saved["sha256"], transfer::sha256Hex(fileBytes(target)));
    // Depends on the save just above, which created the target. Only the end of the message is
    // compared, as that part names the reason.
    EXPECT_TRUE(
        failure("get_mail_attachment", {{"message_id", m8}, {"part_id", "2"}, {"save_to_path", target.string()}})
            .ends_with("a file already exists there, refusing to overwrite. Nothing was written."));
}

TEST_F(McpMailToolsTest, openingHandsTheMessageToTheMailProgramAndRevealingShowsItsFolder) {
    // Records each run of the opener in order. The indexes used below therefore count over the
    // whole test and depend on the order of its calls.
    testsupport::DesktopStandIns desktop(platform::paths::home() / "bin");
    // No file manager answers on the session bus, so the reveal opens the folder.
    std::ofstream(platform::paths::home() / "bin" / "dbus-send") << "#!/bin/sh\nexit 1\n";
    // A freshly written file is normally not executable. Without this the script could not run and
    // return its failure status.
    fs::permissions(platform::paths::home() / "bin" / "dbus-send", fs::perms::owner_all);

    // The id is echoed as given, spaces included, while the URL is built from the trimmed id: <
    // becomes %3C, @ becomes %40, the dot %2E and > becomes %3E.
    const auto opened = answer("open_in_apple_mail", {{"message_id", " <m1@example.de> "}});
    EXPECT_EQ(
        opened,
        (Json{{"message_id", " <m1@example.de> "}, {"opened", true}, {"url", "message://%3Cm1%40example%2Ede%3E"}}));
    ASSERT_EQ(desktop.openerRuns().size(), 1u);
    // The program is handed a copy ending in .eml that holds just the message, not the stored file
    // with its count line.
    const auto copy = desktop.openerRuns()[0].at(0);
    EXPECT_TRUE(copy.ends_with(".eml")) << copy;
    EXPECT_EQ(fileBytes(copy), mail::emlxMessageData(fileBytes(*folder->mail(1).file)).message);

    // A mail that is not indexed is reported with opened false and is not a tool error, unlike the
    // blank id below.
    const auto notIndexed = answer("open_in_apple_mail", {{"message_id", "<nobody@example.de>"}});
    EXPECT_EQ(notIndexed["opened"], false);
    desktop.setOpenerExitStatus(1);
    EXPECT_EQ(answer("open_in_apple_mail", {{"message_id", "<m1@example.de>"}})["opened"], false)
        << "a mail program that fails to start opened nothing";
    desktop.setOpenerExitStatus(0);
    EXPECT_EQ(failure("open_in_apple_mail", {{"message_id", "   "}}), "Invalid message-id:    ");

    // The answer says revealed even for an unknown id, so it proves little by itself. The opener's
    // records further down show what was really opened.
    EXPECT_EQ(answer("reveal_mail_in_finder", {{"external_id", "<nobody@example.de>"}}),
              (Json{{"external_id", "<nobody@example.de>"}, {"revealed", true}}));
    EXPECT_EQ(answer("reveal_mail_in_finder", {{"external_id", *folder->mail(1).documentId}})["revealed"], true);
    // The stand-in creates its record before it writes it.
    ASSERT_TRUE(testsupport::eventually([&] {
        const auto runs = desktop.openerRuns();
        // Three runs in all: the first open, the open whose program failed, and the reveal of mail
        // 1. The unknown ids and the blank id must not have started anything.
        return runs.size() == 3 && !runs[2].empty();
    }));
    // The folder is compared in its canonical form, with links in the path resolved, and it must
    // be the only argument.
    EXPECT_EQ(desktop.openerRuns()[2], std::vector<std::string>{fs::canonical(folder->mail(1).file->parent_path())});
}

} // namespace
} // namespace trovix::mcp
