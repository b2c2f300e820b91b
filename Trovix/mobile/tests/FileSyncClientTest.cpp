// The sync server client against the stand-in sync server on loopback: the
// status check, Retry-After, error texts, gzip bodies, multipart uploads, the
// structure probe, downloads with retries and redirects on the manual clock,
// which headers go where, and what the client refuses to send.
#include "Trovix/mobile/FileSyncClient.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <future>
#include <thread>

namespace trovix::mobile {
namespace {

namespace fs = std::filesystem;
using testsupport::StandInResponse;

// Creates missing parent directories and replaces the content of an existing file. Binary mode
// writes the bytes unchanged.
void writeFileSyncTestFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes a wall time as an HTTP date, which is in GMT and has whole seconds only. Expecting
// exactly 90 s from such a date therefore relies on a test clock that stands on a full second.
std::string retryAfterHttpDate(platform::WallTime time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    // %a and %b give the English names that HTTP needs in the "C" locale, which a program starts
    // with.
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// Fixture around a client that talks to a real loopback server but sleeps on the manual clock.
// Calls that wait run on another thread, and the test waits for their timer before it moves the
// time.
class FileSyncClientTest : public ::testing::Test {
protected:
    /// Waits until the client's thread sleeps on the manual clock.
    void awaitTimer() {
        while (time.scheduler.pending() == 0) std::this_thread::yield();
    }
    // Uploads build their body in this directory, so a count of zero after a call shows that it
    // cleaned up, on failure as on success.
    std::size_t tempFilesLeft() {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(platform::paths::privateTempDir())) {
            (void)entry;
            ++count;
        }
        return count;
    }

    // The client is declared last because its initializer asks the running server for its address.
    testsupport::TempHome home;
    testsupport::ManualTime time;
    testsupport::StandInSyncServer server;
    FileSyncClient client{server.baseUrl()};
};

// Runs one call through a table of statuses. Only 200 and 201 pass: 202 and 204 are errors too,
// and a 302 is not followed here, unlike in downloads.
TEST_F(FileSyncClientTest, StatusCheckTurnsEveryStatusIntoItsCase) {
    struct Case {
        int status;
        std::optional<FileSyncErrorCase> expected;
    };
    const Case cases[] = {{200, std::nullopt},
                          {201, std::nullopt},
                          {202, FileSyncErrorCase::serverError},
                          {204, FileSyncErrorCase::serverError},
                          {302, FileSyncErrorCase::serverError},
                          {400, FileSyncErrorCase::serverError},
                          {401, FileSyncErrorCase::unauthorized},
                          {403, FileSyncErrorCase::forbidden},
                          {404, FileSyncErrorCase::notFound},
                          {409, FileSyncErrorCase::serverError},
                          {410, FileSyncErrorCase::gone},
                          {412, FileSyncErrorCase::serverError},
                          {413, FileSyncErrorCase::fileTooLarge},
                          {422, FileSyncErrorCase::validationError},
                          {429, FileSyncErrorCase::rateLimited},
                          {503, FileSyncErrorCase::serverError}};
    for (const auto& c : cases) {
        // Each round scripts a single answer, which the call right after it uses up.
        server.script("DELETE", "/sync/folders/7/devices/3", {StandInResponse{c.status, {}, ""}});
        try {
            client.removeDevice("7", "token-7", 3);
            // Reached only when the call did not throw, so a case that expects an error fails
            // here.
            EXPECT_FALSE(c.expected) << c.status << " passed";
        } catch (const FileSyncError& error) {
            // An assertion rather than an expectation, since the next check dereferences the
            // optional.
            ASSERT_TRUE(c.expected) << c.status << " failed: " << error.what();
            EXPECT_EQ(error.errorCase, *c.expected) << c.status;
            // Many statuses share serverError, and callers tell them apart by the number, for
            // example 409 from 503.
            if (error.errorCase == FileSyncErrorCase::serverError) {
                EXPECT_EQ(error.statusCode, c.status);
            }
        }
    }
    // A base URL ending in "/" gives exactly one "/" before the path.
    EXPECT_EQ(server.requests().front().target, "/sync/folders/7/devices/3");
}

// The result is a number of seconds from 0 to 3600, or nothing when the header is absent or
// unreadable. Zero and nothing differ: zero is an answer, nothing leaves the wait to the caller.
TEST_F(FileSyncClientTest, RetryAfterIsReadAsSecondsOrDateAndBounded) {
    // The reference time is passed in, so dates are measured against the manual clock and not the
    // real one.
    const auto now = time.clock.wallNow();
    struct Case {
        std::optional<std::string> header;
        std::optional<double> seconds;
    };
    // Out-of-range values are clamped, not refused: "-5" gives 0, and both "86400" and "1e400",
    // which is too large for a double, give 3600. Spaces and tabs around the number are dropped,
    // but a newline makes the value unreadable, and hexadecimal is not accepted.
    const Case cases[] = {
        {"120", 120.0},
        {" 7 ", 7.0},
        {"\t7\t", 7.0},
        {"-5", 0.0},
        {"2.5", 2.5},
        {"1e2", 100.0},
        {"nan", 0.0},
        {"1e400", 3600.0},
        {"86400", 3600.0},
        {retryAfterHttpDate(now + std::chrono::seconds(90)), 90.0},
        {retryAfterHttpDate(now - std::chrono::seconds(90)), 0.0},
        // Years beyond the clock's reach; before, they overflowed into another date.
        {"Wed, 21 Oct 0206 07:28:00 GMT", 0.0},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 3600.0},
        {"soon", std::nullopt},
        {"0x10", std::nullopt},
        {"7\n", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = FileSyncClient::parseRetryAfter(c.header, now);
        EXPECT_EQ(got, c.seconds) << (c.header ? *c.header : "<none>");
    }

    server.script("POST", "/sync/folders/7/cache/plan", {StandInResponse{429, {{"Retry-After", "120"}}, ""}});
    try {
        client.cachePlan("7", "token-7");
        FAIL() << "429 passed";
    } catch (const FileSyncError& error) {
        // The same reading through a real 429: the error keeps the value as a number and puts it
        // in the text as whole seconds.
        EXPECT_EQ(error.retryAfter, 120.0);
        EXPECT_STREQ(error.what(), "Rate limit exceeded (retry after 120s)");
    }
}

// The seconds are cut, not rounded, so 12.7 reads as 12s, and without a value the bracket is left
// out.
TEST_F(FileSyncClientTest, ErrorTextsCarryTheirValues) {
    EXPECT_STREQ(FileSyncError::rateLimited(12.7).what(), "Rate limit exceeded (retry after 12s)");
    EXPECT_STREQ(FileSyncError::rateLimited(std::nullopt).what(), "Rate limit exceeded");
    EXPECT_STREQ(FileSyncError::serverError(409).what(), "Server error (409)");
    EXPECT_STREQ(FileSyncError::downloadFailed(503).what(), "File download failed (HTTP 503)");
    // Builds a 64-character hash, eight known characters and 56 times "b", of which the text shows
    // only the first eight.
    EXPECT_STREQ(FileSyncError::preconditionFailed(std::string(56, 'b').insert(0, "0123abcd")).what(),
                 "Structure hash mismatch (server at 0123abcd)");
    // A hash shorter than eight characters is shown whole, without reading past its end.
    EXPECT_STREQ(FileSyncError::preconditionFailed("abcde").what(), "Structure hash mismatch (server at abcde)");
    EXPECT_STREQ(FileSyncError(FileSyncErrorCase::fileTooLarge).what(), "File exceeds 25 MB limit");
}

// Bodies below 4096 bytes go out as they are, with no header; from 4096 on they are compressed and
// labelled. The test first checks the function alone, then a whole request.
TEST_F(FileSyncClientTest, BodiesFrom4096BytesGoOutGzipped) {
    // One byte below the limit, the limit itself, and 5 MiB for a body far beyond it.
    for (std::size_t size : {std::size_t{4095}, std::size_t{4096}, std::size_t{5} << 20}) {
        std::string body(size, 'x');
        // Changes every seventh byte, so the body is not one single run of the same letter.
        for (std::size_t i = 0; i < size; i += 7) body[i] = static_cast<char>('a' + i % 26);
        platform::http::Request request;
        const std::string sent = FileSyncClient::applyGzipBody(body, request);
        if (size < 4096) {
            EXPECT_EQ(sent, body);
            EXPECT_TRUE(request.headers.empty());
            continue;
        }
        ASSERT_EQ(request.headers.size(), 1u) << size;
        EXPECT_EQ(request.headers[0], (std::pair<std::string, std::string>("Content-Encoding", "gzip")));
        // The length is given because the literal contains zero bytes; without it the string would
        // end at the first of them.
        EXPECT_EQ(sent.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
        const auto length = static_cast<std::uint32_t>(size);
        // A gzip stream ends with the uncompressed size in four little-endian bytes. Comparing
        // them with the integer's own memory works on little-endian machines.
        EXPECT_EQ(sent.substr(sent.size() - 4), std::string(reinterpret_cast<const char*>(&length), 4));
        EXPECT_EQ(testsupport::gunzip(sent), body) << size;
    }

    // Through the wire: the server restores the structure the client put.
    std::vector<StructureFileEntry> entries;
    // Path and content type alone take over 30 characters per entry, so 200 entries come to more
    // than 6000 bytes and pass the limit.
    for (int i = 0; i < 200; ++i) {
        StructureFileEntry entry;
        entry.relative_path = "folder/file " + std::to_string(i) + ".pdf";
        entry.size_bytes = i;
        entry.content_type = "application/pdf";
        entries.push_back(entry);
    }
    server.script("PUT", "/sync/folders/7/structure",
                  {StandInResponse{200, {}, R"({"structure_hash":"h","file_count":200})"}});
    EXPECT_EQ(client.putStructure("7", "token-7", entries).file_count, 200);
    const auto request = server.requests().back();
    EXPECT_EQ(request.header("content-encoding"), "gzip");
    // decodedBody is the text after decompression; the raw body would not parse as JSON.
    const auto files = nlohmann::json::parse(request.decodedBody)["files"];
    ASSERT_EQ(files.size(), 200u);
    EXPECT_EQ(files[199]["relative_path"], "folder/file 199.pdf");
    // An id that was never set is left out of the JSON, not sent as null.
    EXPECT_FALSE(files[0].contains("file_id"));
}

// Both kinds of upload send the same multipart body. The cache kind adds a query parameter and the
// session header, which must not appear on the answer to a file request.
TEST_F(FileSyncClientTest, UploadsCarryTheFileAsOneMultipartPart) {
    std::string bytes;
    // 31 and 256 have no common factor, so all 256 byte values occur, among them zero, CR and LF.
    // Treating the content as text anywhere would show.
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 31 % 256);
    // The upper-case extension checks that the content type is found regardless of case.
    const fs::path scan = home.scratch() / "Scan 1.PDF";
    writeFileSyncTestFile(scan, bytes);
    const fs::path empty = home.scratch() / "empty";
    writeFileSyncTestFile(empty, "");
    // A quote or line break copied as it stands into the disposition header would end the name or
    // the header early.
    const fs::path odd = home.scratch() / "a\"b\r\nc.png";
    writeFileSyncTestFile(odd, "png");

    const auto requested = client.uploadFileContent("7", "token-7", 11, scan);
    const auto cached = client.uploadCacheContent("7", "token-7", 12, scan, "session-1");
    EXPECT_EQ(requested.sha256, testsupport::sha256Hex(bytes));
    EXPECT_EQ(cached.sha256, testsupport::sha256Hex(bytes));
    client.uploadCacheContent("7", "token-7", 13, empty, "session-1");
    client.uploadFileContent("7", "token-7", 14, odd);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].target, "/sync/folders/7/files/11/content");
    EXPECT_EQ(requests[1].target, "/sync/folders/7/files/12/content?upload_reason=cache");
    EXPECT_EQ(requests[1].header("x-cache-session"), "session-1");
    EXPECT_EQ(requests[0].header("x-cache-session"), "");
    // The two uploads of the same file must match in all of these points.
    for (int i : {0, 1}) {
        ASSERT_EQ(requests[i].parts.size(), 1u);
        EXPECT_EQ(requests[i].parts[0].disposition, R"(form-data; name="file"; filename="Scan 1.PDF")");
        EXPECT_EQ(requests[i].parts[0].contentType, "application/pdf");
        EXPECT_EQ(requests[i].parts[0].bytes, bytes);
        // rfind with start position 0 can only match at the beginning, so this is a prefix test.
        EXPECT_EQ(requests[i].header("content-type").rfind("multipart/form-data; boundary=", 0), 0u);
    }
    EXPECT_NE(requests[0].header("content-type"), requests[1].header("content-type")); // a new boundary each
    // An empty file still sends its one part, with no bytes in it. Without an extension the type
    // falls back to octet-stream.
    ASSERT_EQ(requests[2].parts.size(), 1u);
    EXPECT_EQ(requests[2].parts[0].bytes, "");
    EXPECT_EQ(requests[2].parts[0].contentType, "application/octet-stream");
    ASSERT_EQ(requests[3].parts.size(), 1u);
    // The quote becomes %22, CR %0D and LF %0A, while the rest of the name stays readable.
    EXPECT_EQ(requests[3].parts[0].disposition, R"(form-data; name="file"; filename="a%22b%0D%0Ac.png")");
    EXPECT_EQ(tempFilesLeft(), 0u);
}

// Of all the attempts here only the first reaches the server. The others fail while the file or
// the session id is checked, before a request is made.
TEST_F(FileSyncClientTest, FailedUploadsSendNothingOrLeaveNoBodyFile) {
    const fs::path file = home.scratch() / "a.pdf";
    writeFileSyncTestFile(file, "content");
    server.script("PUT", "/sync/folders/7/files/12/content?upload_reason=cache", {StandInResponse{409, {}, ""}});
    try {
        client.uploadCacheContent("7", "token-7", 12, file, "session-1");
        FAIL() << "409 passed";
    } catch (const FileSyncError& error) {
        // The status has to survive in the error: a 409 is how a cache session learns that it lost
        // its slot.
        EXPECT_EQ(error.statusCode, 409);
    }
    EXPECT_THROW(client.uploadCacheContent("7", "token-7", 12, home.scratch() / "missing.pdf", "session-1"),
                 fs::filesystem_error);
    // A file whose bytes don't match its size (as one that grows while read):
    // /proc files announce 0 bytes and yield more.
    EXPECT_THROW(client.uploadCacheContent("7", "token-7", 12, "/proc/self/status", "session-1"),
                 fs::filesystem_error);
    // The session id goes into a header, where its line break would start a second one, so the
    // call is refused.
    EXPECT_THROW(client.uploadCacheContent("7", "token-7", 12, file, "session\r\nX-Evil: 1"), FileSyncRefused);
    // The answer to a file request never sends what a link leads to.
    fs::create_symlink(file, home.scratch() / "link.pdf");
    EXPECT_THROW(client.uploadFileContent("7", "token-7", 12, home.scratch() / "link.pdf"), fs::filesystem_error);
    EXPECT_THROW(client.uploadFileContent("7", "token-7", 12, "/proc/self/status"), fs::filesystem_error);
    // Nor waits on a pipe put in its place (no writer ever opens it).
    ASSERT_EQ(::mkfifo((home.scratch() / "pipe.pdf").c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer comes, so the test would hang here
    // instead of failing if the client opened it that way.
    EXPECT_THROW(client.uploadFileContent("7", "token-7", 12, home.scratch() / "pipe.pdf"), fs::filesystem_error);
    // The one request is the 409 from the start; the six failed calls after it sent nothing.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(tempFilesLeft(), 0u);
}

// The probe reads the hash from the ETag without its quotes. In this table only 410 throws: even a
// 500 gives its hash, and a missing ETag gives an empty text.
TEST_F(FileSyncClientTest, StructureProbeAnswersTheETag) {
    struct Case {
        StandInResponse answer;
        std::optional<std::string> hash;
    };
    const Case cases[] = {{{200, {{"ETag", "\"abc123\""}}, ""}, "abc123"},
                          {{200, {}, ""}, ""},
                          {{500, {{"ETag", "\"h5\""}}, ""}, "h5"},
                          {{412, {}, ""}, ""},
                          {{410, {{"ETag", "\"x\""}}, ""}, std::nullopt}};
    for (const auto& c : cases) {
        server.script("HEAD", "/sync/folders/7/structure", {c.answer});
        // A case without a hash is the one that must throw.
        if (c.hash) {
            EXPECT_EQ(client.headStructure("7", "token-7"), *c.hash) << c.answer.status;
        } else {
            try {
                client.headStructure("7", "token-7");
                FAIL() << "410 passed";
            } catch (const FileSyncError& error) {
                EXPECT_EQ(error.errorCase, FileSyncErrorCase::gone);
            }
        }
    }
}

// Two retries mean up to three attempts with a wait between them: 503, 3 s, 503, 3 s, then 200.
TEST_F(FileSyncClientTest, DownloadRetriesRefusedAnswersAfterWaits) {
    // Neither "new" nor "deep" exists yet; the download has to create them.
    const fs::path destination = home.scratch() / "new" / "deep" / "scan.pdf";
    server.script(
        "GET", "/file/1",
        {StandInResponse{503, {}, "busy"}, StandInResponse{503, {}, "busy"}, StandInResponse{200, {}, "the scan"}});
    const auto start = time.clock.now();
    auto download =
        std::async(std::launch::async, [&] { client.downloadFile(server.baseUrl() + "file/1", destination, 2, 3.0); });
    // The timer must be pending before the clock moves. An advance made too early would not count
    // for a sleep that starts later, and the download would then never wake.
    for (int wait = 0; wait < 2; ++wait) {
        awaitTimer();
        time.advance(3.0);
    }
    download.get();
    EXPECT_EQ(time.clock.now() - start, std::chrono::seconds(6));
    EXPECT_EQ(testsupport::fileBytes(destination), "the scan");
    EXPECT_EQ(fs::directory_iterator(destination.parent_path())->path(), destination); // nothing else left
}

// When all attempts are refused, the error carries the last status and the file already at the
// destination stays untouched.
TEST_F(FileSyncClientTest, ThreeRefusalsFailAndKeepTheOldFile) {
    const fs::path destination = home.scratch() / "scan.pdf";
    writeFileSyncTestFile(destination, "old copy");
    // Unlike the scripted lists, this answer holds for all three attempts.
    server.answer("GET", "/file/2", StandInResponse{404, {}, "gone"});
    auto download =
        std::async(std::launch::async, [&] { client.downloadFile(server.baseUrl() + "file/2", destination, 2, 3.0); });
    for (int wait = 0; wait < 2; ++wait) {
        awaitTimer();
        time.advance(3.0);
    }
    try {
        download.get();
        FAIL() << "404 passed";
    } catch (const FileSyncError& error) {
        // A 404 gives downloadFailed here, not the notFound of the other calls, and is retried
        // like a 503.
        EXPECT_EQ(error.errorCase, FileSyncErrorCase::downloadFailed);
        EXPECT_EQ(error.statusCode, 404);
    }
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(testsupport::fileBytes(destination), "old copy");
    std::size_t entries = 0;
    // Adds 1 for each regular file, so a partial download left beside the destination would raise
    // the count to 2.
    for (const auto& entry : fs::directory_iterator(home.scratch())) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1u);
}

// Redirects are followed only to permitted addresses, and unlike a refused status, a failed
// connection is not retried. The destination keeps its last good content through each failure.
TEST_F(FileSyncClientTest, DownloadFollowsOnlySafeRedirectsAndFailsTransportAtOnce) {
    const fs::path destination = home.scratch() / "scan.pdf";
    writeFileSyncTestFile(destination, "old copy");
    const std::string address = server.addDownload("new content");
    server.addRedirect("/hop", address, 302);
    // The final 11 is the announced size, exactly the length of "new content".
    client.downloadFile(server.baseUrl() + "hop", destination, 2, 3.0, 11);
    EXPECT_EQ(testsupport::fileBytes(destination), "new content");

    // Refused before anything is read: a file address, a redirect to plain http elsewhere.
    server.addRedirect("/away", "http://example.invalid/file");
    EXPECT_THROW(client.downloadFile("file:///etc/passwd", destination, 2, 3.0), FileSyncRefused);
    EXPECT_THROW(client.downloadFile(server.baseUrl() + "away", destination, 2, 3.0), FileSyncRefused);
    EXPECT_EQ(testsupport::fileBytes(destination), "new content");

    // More than the announced size is not written.
    EXPECT_THROW(client.downloadFile(address, destination, 0, 3.0, 4), platform::http::TransportError);

    // A transport error ends at once, without a wait.
    std::uint16_t closedPort = 0;
    {
        // Starting a server and letting it go out of scope yields a port that was just in use and
        // now has no listener, so the connection is refused.
        testsupport::StandInSyncServer gone;
        closedPort = gone.port();
    }
    EXPECT_THROW(client.downloadFile("http://127.0.0.1:" + std::to_string(closedPort) + "/f", destination, 2, 3.0),
                 platform::http::TransportError);
    // Two retries were allowed, but no sleep was started. One would have hung the call, since
    // nothing else moves the clock.
    EXPECT_EQ(time.scheduler.pending(), 0u);
    EXPECT_EQ(testsupport::fileBytes(destination), "new content");

    // Download addresses can lead to other hosts, so nothing that identifies the folder may go
    // along. The loop covers the redirect hops as well as the final requests.
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.header("x-folder-token"), "") << request.target;
        for (const auto& [name, value] : request.headers)
            EXPECT_TRUE(name == "host" || name == "accept") << "download sent " << name;
    }
}

// Follows the token through five calls: creating a folder has none yet, pairing sends it in the
// body, and the remaining three send it as a header.
TEST_F(FileSyncClientTest, FolderTokenGoesOnlyWhereItBelongs) {
    server.script("POST", "/sync/folders",
                  {StandInResponse{201, {}, R"({"id":9,"name":"Scans","status":"active","folder_token":"t9"})"}});
    EXPECT_EQ(client.createFolder("Scans", std::nullopt, std::nullopt).folder_token, "t9");
    client.confirmPairing("123456789", "9", "t9");
    server.script("GET", "/sync/folders/9/files", {StandInResponse{200, {}, R"({"files":[],"total":0})"}});
    server.script("GET", "/sync/folders/9/files?source=device",
                  {StandInResponse{200, {}, R"({"files":[],"total":0})"}});
    client.listFiles("9", "t9", std::nullopt);
    client.listFiles("9", "t9", "device");
    client.cacheAcquire("9", "t9", "laptop");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    // Comparing the whole object shows that the two absent arguments were left out, not sent as
    // null.
    EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"name", "Scans"}}));
    EXPECT_EQ(requests[0].header("x-folder-token"), "");
    EXPECT_EQ(requests[1].header("x-folder-token"), "");
    EXPECT_EQ(nlohmann::json::parse(requests[1].body),
              (nlohmann::json{{"code", "123456789"}, {"folder_id", "9"}, {"folder_token", "t9"}}));
    // From index 2 on come the two listings and the acquire, which act on a known folder.
    for (std::size_t i = 2; i < requests.size(); ++i) EXPECT_EQ(requests[i].header("x-folder-token"), "t9");
    EXPECT_EQ(requests[2].target, "/sync/folders/9/files");
    EXPECT_EQ(requests[3].target, "/sync/folders/9/files?source=device");
    EXPECT_EQ(nlohmann::json::parse(requests[4].body), (nlohmann::json{{"device_id", "laptop"}}));
}

// Ids, tokens and filters end up in a path, a header or a query, so characters that have a meaning
// there are refused before anything is sent.
TEST_F(FileSyncClientTest, RefusesWhatWouldChangeTheRequest) {
    FileSyncClient plain("http://sync.example.com/");
    // Plain http is accepted for the loopback server of these tests but not for another host,
    // where the token would travel unencrypted.
    EXPECT_THROW(plain.listDevices("7", "t"), FileSyncRefused);
    EXPECT_THROW(plain.confirmPairing("123456789", "7", "t"), FileSyncRefused);
    // Slashes and dots in the id would turn the request towards another path.
    EXPECT_THROW(client.listDevices("7/../../admin", "t"), FileSyncRefused);
    EXPECT_THROW(client.listDevices("", "t"), FileSyncRefused);
    EXPECT_THROW(client.listDevices("7", "t\nX-Other: 1"), FileSyncRefused);
    // The "&" would add a second query parameter.
    EXPECT_THROW(client.listFiles("7", "t", "device&all=1"), FileSyncRefused);
    EXPECT_TRUE(server.requests().empty());

    // Text that is no URL gives the configured server.
    EXPECT_EQ(FileSyncClient("not a url").baseURL(), "https://sync.velmar.software/");
    // Folder ids are signed 64-bit integers with at most one sign in front. The lowest value,
    // -9223372036854775808, still fits, while the same digits without the minus are one above the
    // highest.
    EXPECT_TRUE(isServerFolderId("+42"));
    EXPECT_TRUE(isServerFolderId("-9223372036854775808"));
    EXPECT_FALSE(isServerFolderId("9223372036854775808"));
    EXPECT_FALSE(isServerFolderId("4 2"));
    EXPECT_FALSE(isServerFolderId("+-4"));
}

} // namespace
} // namespace trovix::mobile
