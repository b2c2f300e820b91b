// What a request body may cost the real server, over loopback: an upload its
// handler would refuse is refused from its head before a byte of its body is
// sent, the bodies in flight are bounded (in memory, and in the temporary
// files the uploads stream into), with 503 and Retry-After beyond, and a
// client holds room only for a body that an authorised handler reads.
#include "TestApi.hpp"
#include "TestDocumentHosts.hpp"

#include "TestSupport/FileBytes.hpp"
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/DocumentFileTransfer.hpp"
#include "Trovix/mail/drafts/MailDraftUploadStore.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace trovix::api {
namespace {

namespace fs = std::filesystem;
using testing::TestApi;
using testsupport::parseRawHttpResponse;
using testsupport::RawHttpConnection;

class RequestBodyBoundsTest : public ::testing::Test {
protected:
    RequestBodyBoundsTest() {
        fs::create_directories(folder);
        host->setEntries({{folder.string(), SearchFolderEntry::Kind::searchableFolder},
                          {"/daten/KI", SearchFolderEntry::Kind::aiFolder}});
        api.settings.set(SettingsKeys::apiFileTransferEnabledKey, true);
    }
    void start(ApiServerLimits limits = {}) {
        auto options = api.options();
        options.documentHost = host;
        options.limits = limits;
        api.start(std::move(options));
    }
    std::string uploadTarget(const std::string& name, const std::string& folderPath) const {
        return "/api/v1/documents/upload?folder_id=" + std::to_string(ApiDocumentLookup::folderId(folderPath)) +
               "&filename=" + name;
    }
    std::string uploadTarget(const std::string& name) const { return uploadTarget(name, folder.string()); }
    /// The head of a POST of `length` body bytes to `target`.
    std::string head(const std::string& target, std::size_t length, std::string_view extra = "") const {
        return api.request("POST", target, "Content-Length: " + std::to_string(length) + "\r\n" + std::string(extra));
    }
    /// The error answer to a head sent alone, the body never following (read
    /// up to the end of its error body: the connection stays open while the
    /// server waits for the client to finish).
    testsupport::RawHttpResponse answerToHead(const std::string& bytes) const {
        RawHttpConnection connection(api.port());
        connection.send(bytes);
        const auto answer = parseRawHttpResponse(connection.readUntil("}}"));
        return answer ? *answer : testsupport::RawHttpResponse{};
    }

    TestApi api;
    std::shared_ptr<testing::RecordingDocumentHost> host = std::make_shared<testing::RecordingDocumentHost>();
    fs::path folder = api.home.home() / "Belege";
};

std::string messageOf(const testsupport::RawHttpResponse& response) {
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    return body.is_object() && body.contains("error") ? body["error"]["message"].get<std::string>() : response.body;
}

TEST_F(RequestBodyBoundsTest, anUploadIsRefusedFromItsHeadBeforeItsBodyIsSent) {
    start();
    // Room for nothing more in the mail upload store: three of the largest are pending.
    auto& uploads = mail::MailDraftUploadStore::shared();
    std::vector<std::string> pending;
    for (int i = 0; i < 3; ++i)
        pending.push_back(uploads.store(std::string(mail::MailDraftUploadStore::perUploadLimit, 'x'), "p.pdf").id);

    struct Case {
        std::string name;
        std::string target;
        std::size_t length;
        int status;
        std::string message; // its start
    };
    const std::size_t large = 100 * 1024 * 1024;
    const std::vector<Case> cases{
        {"a type the index doesn't handle", uploadTarget("archiv.bin"), large, 400, "Trovix does not index files with extension .bin."},
        {"a hidden name", uploadTarget(".notiz.txt"), large, 400, "Unusable filename '.notiz.txt'"},
        {"a folder that is not registered", uploadTarget("a.txt", "/daten/Fremd"), large, 404, "Search folder "},
        {"an AI folder", uploadTarget("a.txt", "/daten/KI"), large, 400, "Folder "},
        {"a subpath out of the folder", uploadTarget("a.txt") + "&subpath=../x", large, 400, "Unusable subpath '../x'"},
        {"no filename", "/api/v1/documents/upload?folder_id=1", large, 400, "Missing query parameter `filename`"},
        {"an attachment without filename", "/api/v1/mail/attachments", 1024, 400, "Missing query parameter `filename`"},
        {"an attachment named with a slash", "/api/v1/mail/attachments?filename=a/b.pdf", 1024, 400, ""},
        {"an attachment beyond the pending uploads' room", "/api/v1/mail/attachments?filename=a.pdf", 1024, 413,
         "Pending uploads would add up to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = answerToHead(head(c.target, c.length));
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(messageOf(answer).rfind(c.message, 0), 0u) << messageOf(answer);
    }
    uploads.take(pending);

    api.settings.set(SettingsKeys::apiFileTransferEnabledKey, false);
    const auto closed = answerToHead(head(uploadTarget("a.txt"), large));
    EXPECT_EQ(closed.status, 403);
    EXPECT_EQ(messageOf(closed), DocumentFileTransfer::disabledMessage());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(RequestBodyBoundsTest, theBodiesInFlightAreBoundedInMemoryAndInFilesAndRefusedBusyBeyond) {
    ApiServerLimits limits;
    limits.maxBodyBytesInMemory = 1000;
    limits.maxBodyBytesInFiles = 3000;
    start(limits);
    const std::string search = "/api/v1/search";
    const std::string expect = "Expect: 100-continue\r\n";

    // A search body of 600 bytes being received holds 600 of the 1000 in memory.
    RawHttpConnection first(api.port());
    first.send(head(search, 600, expect));
    ASSERT_NE(first.readUntil("100 Continue").find("100 Continue"), std::string::npos);

    const auto busy = api.exchange(head(search, 600) + std::string(600, ' '));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.header("retry-after"), "5");
    EXPECT_EQ(messageOf(busy), "Too many request bodies are being received at once; try again in 5 seconds");
    EXPECT_EQ(api.exchange(head(search, 400) + std::string(400, ' ')).status, 400) << "what fits is read and handled";

    // Uploads stream into files: they take nothing of the memory's room.
    const std::string content(2500, 'u');
    const auto stored = api.exchange(head(uploadTarget("gross.txt"), content.size()) + content);
    ASSERT_EQ(stored.status, 201) << stored.body;
    EXPECT_EQ(testsupport::fileBytes(folder / "gross.txt"), content);
    EXPECT_EQ(nlohmann::json::parse(stored.body)["sha256"], DocumentFileTransfer::sha256Hex(content));
    RawHttpConnection upload(api.port());
    upload.send(head(uploadTarget("zwei.txt"), 2500, expect));
    ASSERT_NE(upload.readUntil("100 Continue").find("100 Continue"), std::string::npos);
    EXPECT_EQ(api.exchange(head(uploadTarget("drei.txt"), 2500) + content).status, 503);

    // Once answered, a body gives its room back.
    first.send(std::string(600, ' '));
    EXPECT_EQ(parseRawHttpResponse(first.readToEnd())->status, 400);
    EXPECT_EQ(api.exchange(head(search, 600) + std::string(600, ' ')).status, 400);
    upload.send(content);
    EXPECT_EQ(parseRawHttpResponse(upload.readToEnd())->status, 201);
    EXPECT_EQ(api.exchange(head(uploadTarget("drei.txt"), 2500) + content).status, 201);
}

TEST_F(RequestBodyBoundsTest, noRoomIsHeldForABodyThatNoAuthorisedHandlerReads) {
    ApiServerLimits limits;
    limits.maxBodyBytesInMemory = 1000;
    start(limits);
    // Each head announces a body as large as the whole budget, sends one byte
    // of it and keeps its connection open.
    const std::string framing = "Host: 127.0.0.1\r\nContent-Length: 1000\r\nExpect: 100-continue\r\n\r\nx";
    struct Case {
        std::string name;
        std::string bytes;
        int status;
    };
    const std::vector<Case> cases{
        {"a route that needs no token and reads no body", "GET /api/v1/health HTTP/1.1\r\n" + framing, 200},
        {"a method the path doesn't serve", "POST /api/v1/health HTTP/1.1\r\n" + framing, 405},
        {"a route that reads a body, without the token", "POST /api/v1/search HTTP/1.1\r\n" + framing, 401},
        {"a route that reads a body, with a wrong token",
         "POST /api/v1/search HTTP/1.1\r\nAuthorization: Bearer 0123\r\n" + framing, 401},
        {"a path no route serves, with the token",
         "POST /api/v1/nowhere HTTP/1.1\r\nAuthorization: Bearer " + api.token + "\r\n" + framing, 404},
    };
    std::vector<std::unique_ptr<RawHttpConnection>> held;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        held.push_back(std::make_unique<RawHttpConnection>(api.port()));
        held.back()->send(c.bytes);
        const std::string answer = held.back()->readToEnd();
        EXPECT_FALSE(answer.starts_with("HTTP/1.1 100")) << "the body is not asked for";
        const auto parsed = parseRawHttpResponse(answer);
        EXPECT_EQ(parsed ? parsed->status : 0, c.status) << answer;
    }
    const auto search = api.exchange(head("/api/v1/search", 1000) + std::string(1000, ' '));
    EXPECT_EQ(search.status, 400) << "the whole budget is there for an authorised body: " << search.body;
}

} // namespace
} // namespace trovix::api
