// get_document_file on a document of the real engine: inline up to the limit
// (the base64 once, in structuredContent), the too-large answer one byte
// above it, and save_to_path, which writes only where it may and never over
// anything.
#include "Trovix/mcp/McpToolExecutor.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TestSupport/FolderSwap.hpp"
#include "TestSupport/SpinWait.hpp"
#include "Trovix/api/documents/DocumentFileHandler.hpp"
#include "Trovix/api/documents/DocumentHandler.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/api/tests/IndexedFolders.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the executor in-process: its API requests go to a local router instead of a socket, while
// the documents come from a real index over a temporary home. Each test starts with one indexed
// file, a.txt, whose id is known.
class McpFileTransferToolsTest : public ::testing::Test {
protected:
    McpFileTransferToolsTest() {
        // The file has to exist before the folder is indexed, or the lookup of its id below would
        // find no item.
        api::testing::writeText(belege / "a.txt", "Kaffeemaschine Reparatur");
        manager = engine.index(belege);
        // Makes the folder one that files may be served from; a path outside such folders is
        // refused, as the /etc/hostname request shows.
        engine.showInSidebar({belege});
        engine.settings.set(SettingsKeys::apiFileTransferEnabledKey, true);
        // The one route these tests need: it turns a file path into a document when no id is
        // given.
        router.add(api::HttpMethod::get, "/api/v1/documents/by-path",
                   [documents = api::DocumentHandler{engine.context()}](const api::ApiRequest& r) {
                       return documents.documentByPath(r);
                   });
        // Tools take the document id as decimal text, so the item's hash is converted once here.
        id = std::to_string(manager->itemForUrl((belege / "a.txt").string())->combinedHash());
    }
    // The arguments must be a JSON object, because the decoded value's object is dereferenced
    // without a check.
    McpToolResult fetch(const json& arguments) {
        return executor.execute("get_document_file", *AnyCodableValue::decodeJson(arguments).object());
    }
    // Replaces the content without indexing again, so the id stays the same. The temporary stream
    // closes at the end of the statement, which puts all bytes on disk before the next fetch.
    void resize(std::size_t bytes) { std::ofstream(belege / "a.txt", std::ios::binary) << std::string(bytes, 'k'); }

    api::testing::IndexedFolders engine;
    // Built from engine, so it must be declared after it; the executor further down likewise takes
    // its context from engine.
    fs::path belege = engine.home.home() / "Belege";
    std::shared_ptr<indexing::BalancedDataManager> manager;
    api::ApiRouter router;
    McpToolExecutor executor{[this](const api::ApiRequest& r) { return router.handle(r); }, engine.context()};
    std::string id;
};

TEST_F(McpFileTransferToolsTest, filesComeInlineUpToTheLimitAndNeverAbove) {
    // An empty document_id counts as absent, so the path decides, and the answer reports the id
    // found for it.
    const auto byPath = fetch({{"document_id", ""}, {"file_path", (belege / "a.txt").string()}});
    ASSERT_FALSE(byPath.isError) << byPath.content[0].text.value_or("");
    EXPECT_EQ(byPath.structuredContent->object()->at("document_id"), AnyCodableValue(id));
    // The file's 24 bytes encode to 32 characters without padding.
    EXPECT_EQ(byPath.structuredContent->object()->at("base64"), AnyCodableValue("S2FmZmVlbWFzY2hpbmUgUmVwYXJhdHVy"));
    EXPECT_EQ(byPath.structuredContent->object()->at("content_type"), AnyCodableValue("text/plain"));

    resize(McpToolExecutor::inlineFileLimit);
    // When both are given the id wins; the path names nothing that exists and must not matter.
    const auto atLimit = fetch({{"document_id", id}, {"file_path", "/ignored"}});
    ASSERT_FALSE(atLimit.isError);
    EXPECT_EQ(atLimit.structuredContent->object()->at("size"),
              AnyCodableValue(static_cast<std::int64_t>(McpToolExecutor::inlineFileLimit)));
    // Base64 turns each started group of 3 bytes into 4 characters. For 5242880 bytes that is
    // 1747627 groups, or 6990508 characters.
    EXPECT_EQ(atLimit.structuredContent->object()->at("base64").string()->size(),
              (McpToolExecutor::inlineFileLimit + 2) / 3 * 4);
    // The payload goes out once, in structuredContent; the text carries the rest.
    ASSERT_EQ(atLimit.content.size(), 1u);
    EXPECT_LT(atLimit.content[0].text->size(), 1024u);
    auto shown = json::parse(*atLimit.content[0].text);
    EXPECT_EQ(shown["note"], "The base64 payload is not repeated in this text: it is in structuredContent.base64.");
    // Once the note is removed here and the payload there, text and structured content must agree
    // in every field.
    shown.erase("note");
    auto structured = atLimit.structuredContent->json();
    structured.erase("base64");
    EXPECT_EQ(shown, structured);

    // One byte more flips the outcome from a full answer to an error without structured content;
    // the message names both sizes and the other two ways to get the file.
    resize(McpToolExecutor::inlineFileLimit + 1);
    const auto above = fetch({{"document_id", id}});
    EXPECT_TRUE(above.isError);
    EXPECT_FALSE(above.structuredContent);
    EXPECT_EQ(above.content[0].text,
              "The file is 5242881 bytes, too large to return inline (limit 5242880). Pass save_to_path (a path on " +
                  api::localHostName() + ".local), or download it with GET /api/v1/documents/" + id +
                  "/file on this server and port (same Authorization header, e.g. curl -o file).");

    const auto outside = fetch({{"file_path", "/etc/hostname"}});
    EXPECT_TRUE(outside.isError);
    EXPECT_NE(outside.content[0].text->find("File is not inside a watched folder"), std::string::npos);
}

TEST_F(McpFileTransferToolsTest, saveToPathWritesOnceAndNeverOverwrites) {
    const auto target = engine.home.home() / "Kopie.txt";
    const auto saved = fetch({{"document_id", id}, {"save_to_path", target.string()}});
    ASSERT_FALSE(saved.isError) << saved.content[0].text.value_or("");
    const auto& answer = *saved.structuredContent->object();
    EXPECT_EQ(answer.at("saved_to"), AnyCodableValue(target.string()));
    // A saved file is not sent inline as well.
    EXPECT_FALSE(answer.contains("base64"));
    EXPECT_EQ(testsupport::fileBytes(target), "Kaffeemaschine Reparatur");

    const std::string host = api::localHostName();
    // One path is taken by the file just saved, the other is relative. Both must be refused with
    // the path quoted and a statement that nothing was written.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {target.string(), "a file already exists there, refusing to overwrite"},
        {"out.txt", "must be an absolute path on " + host + ".local"},
    };
    for (const auto& [path, reason] : refusals) {
        const auto refused = fetch({{"document_id", id}, {"save_to_path", path}});
        EXPECT_TRUE(refused.isError);
        EXPECT_EQ(refused.content[0].text, "Unusable save_to_path '" + path + "': " + reason + ". Nothing was written.");
    }
    EXPECT_EQ(testsupport::fileBytes(target), "Kaffeemaschine Reparatur");
}

TEST_F(McpFileTransferToolsTest, aSaveIntoARegisteredFolderSwappedWithALinkNeverLandsOutsideIt) {
    // Ablage is registered; another program swaps it with a link to a folder
    // outside every allowed one, over and over.
    const auto ablage = engine.home.home() / "Ablage";
    const auto outside = engine.home.scratch() / "Fremd";
    fs::create_directories(ablage);
    fs::create_directories(outside);
    // The link is created beforehand so that the swapping has both names ready to exchange.
    fs::create_directory_symlink(outside, engine.home.home() / "Ablage-Link");
    engine.showInSidebar({belege, ablage});

    std::vector<std::string> saved;
    {
        testsupport::FolderSwap swap(ablage, engine.home.home() / "Ablage-Link");
        // Waits for the first swap, so that the saves really compete with the swapping and do not
        // finish before it begins.
        testsupport::waitUntil([&] { return swap.swaps() > 0; });
        for (int i = 0; i < 1500; ++i) {
            // A fresh name per attempt, since a file that already exists would be refused for that
            // reason alone.
            const std::string name = "n" + std::to_string(i) + ".txt";
            const auto result = fetch({{"document_id", id}, {"save_to_path", (ablage / name).string()}});
            // A refusal is an acceptable outcome of the race; what counts is where the successful
            // saves ended up.
            if (!result.isError) saved.push_back(name);
        }
    }
    EXPECT_TRUE(fs::is_empty(outside)) << "a save went into the folder the link leads to";
    // Every save reported as successful must be found complete in the real folder. The check runs
    // after the swapping has ended, because it reads through the Ablage path.
    for (const auto& name : saved) EXPECT_EQ(testsupport::fileBytes(ablage / name), "Kaffeemaschine Reparatur") << name;
}

} // namespace
} // namespace trovix::mcp
