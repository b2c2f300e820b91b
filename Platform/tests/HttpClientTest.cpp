/*
 * Sends requests with http::send to a server run by the test and compares what each side saw. The
 * server's handler makes the answer from the request, and the client keeps the body in the
 * response, writes it to a file or hands it to a receiver. Broken connections, refused input,
 * oversized bodies, time limits and stop requests surface as exceptions, whereas an answer with
 * status 404 is returned like any other.
 */
#include "Platform/Http/HttpClient.hpp"

#include "TestSupport/StandInHttpServer.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
namespace http = platform::http;
using testsupport::StandInRequest;
using testsupport::StandInResponse;

TEST(HttpClientTest, StreamsBodySegmentsAndReturnsStatusAndHeaders) {
    testsupport::TempHome home;
    auto file = home.scratch() / "payload.bin";
    std::string payload(300'000, '\0');
    // Since 7 is odd, the bytes run through all 256 values, among them NUL, CR and LF, so any
    // handling of the body as text would show.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // send reads it.
    std::ofstream(file, std::ios::binary) << payload;

    testsupport::StandInHttpServer server([](const StandInRequest& r) {
        return StandInResponse{201, {{"Retry-After", " 12 "}}, "got " + std::to_string(r.body.size())};
    });
    http::Request request;
    request.method = "POST";
    request.url = server.baseUrl() + "upload";
    request.headers = {{"X-Test", "yes"}};
    // Strings are sent as they are and a path as the content of its file, in the order listed. The
    // two strings have five bytes each, hence the 10 added to the payload's size below.
    request.body = {std::string("head|"), file, std::string("|tail")};
    auto response = http::send(request);

    EXPECT_EQ(response.status, 201);
    // The name is matched without regard to case, and the spaces the server put around the value
    // are gone.
    EXPECT_EQ(response.header("retry-after"), "12");
    EXPECT_EQ(response.body, "got " + std::to_string(payload.size() + 10));
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/upload");
    EXPECT_EQ(seen.header("x-test"), "yes");
    EXPECT_EQ(seen.body, "head|" + payload + "|tail");
}

TEST(HttpClientTest, DownloadsToAFileAndRefusesBodiesOverTheCap) {
    testsupport::TempHome home;
    testsupport::StandInHttpServer server([](const StandInRequest&) { return StandInResponse{200, {}, std::string(5000, 'x')}; });
    http::Request request;
    request.url = server.baseUrl() + "file";
    request.downloadTo = home.scratch() / "out.bin";
    auto response = http::send(request);
    EXPECT_EQ(response.bodyBytes, 5000u);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(fs::file_size(*request.downloadTo), 5000u);

    // Only the cap changes: the same 5000 bytes now exceed 4000. The exception is caught rather
    // than just expected, so that its status and limit can be checked.
    request.maxBodyBytes = 4000;
    try {
        http::send(request);
        ADD_FAILURE() << "a body over the cap is refused";
    } catch (const http::ResponseTooLarge& error) {
        EXPECT_EQ(error.status, 200) << "the answer came: it is no failed connection";
        EXPECT_EQ(error.limit, 4000u);
    }
}

TEST(HttpClientTest, TransportFailuresAndUnsafeInputAreErrors) {
    testsupport::TempHome home;
    http::Request refused;
    {
        // The server ends with this block, which leaves a URL whose port was just given up.
        testsupport::StandInHttpServer server([](const StandInRequest&) { return StandInResponse{}; });
        refused.url = server.baseUrl();
    }
    // Bounds the wait in case the connection attempt hangs instead of being refused.
    refused.timeoutSeconds = 5;
    EXPECT_THROW(http::send(refused), http::TransportError);  // nobody listens any more

    http::Request fileScheme;
    fileScheme.url = "file:///etc/passwd";
    EXPECT_THROW(http::send(fileScheme), http::TransportError);

    http::Request injected;
    injected.url = "http://127.0.0.1:1/";
    // On the wire the CR LF would end this header and begin a second one, X-Evil.
    injected.headers = {{"X-Name", "a\r\nX-Evil: 1"}};
    EXPECT_THROW(http::send(injected), http::TransportError);

    http::Request missingFile;
    missingFile.method = "POST";
    missingFile.url = "http://127.0.0.1:1/";
    missingFile.body = {home.scratch() / "absent"};
    EXPECT_THROW(http::send(missingFile), http::TransportError);
}

TEST(HttpClientTest, UrlHelpers) {
    EXPECT_EQ(http::encodePathSegment("ab-1_2.~"), "ab-1_2.~");
    EXPECT_EQ(http::encodePathSegment("../x y/%"), "..%2Fx%20y%2F%25");
    // A segment of just one or two dots would be taken as a step in the path, so its dots are
    // encoded. Longer segments keep theirs, as "..%2F" above shows.
    EXPECT_EQ(http::encodePathSegment("."), "%2E");
    EXPECT_EQ(http::encodePathSegment(".."), "%2E%2E");
    EXPECT_EQ(http::encodePathSegment("..."), "...");
    // Plain http passes only for localhost, [::1] and 127 addresses with all four numbers. The
    // refused ones look similar: text before an @ is user information and not the host, a name may
    // merely begin with 127, 127.1 is a short form, and one bracket is never closed.
    struct Case {
        const char* url;
        bool ok;
    } cases[] = {
        {"https://convert.example.com/", true},  {"http://127.0.0.1:8080/", true},
        {"http://localhost/", true},             {"http://[::1]:9/", true},
        {"http://example.com/", false},          {"http://127.0.0.1@evil.com/", false},
        {"ftp://127.0.0.1/", false},             {"http://localhost.evil.com/", false},
        {"http://127.evil.example/", false},     {"http://127.0.0.1.evil.example:80/", false},
        {"http://127.9.8.7/", true},             {"http://[::2]/", false},
        {"http://[::1/", false},                 {"http://127.1/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(http::isSecureOrLoopback(c.url), c.ok) << c.url;
}

TEST(HttpClientTest, IdleAndWholeTransferLimits) {
    // Real time, because these limits are the transfer library's own clocks;
    // each case lasts a few seconds at most, and the margins are wide.
    using std::chrono::milliseconds;
    // The pause is the server's wait between the bytes of the body. Both limits are in seconds.
    struct Case {
        const char* what;
        std::string body;
        milliseconds pause;
        double idle, whole, bytesPerSecond;
        bool completes;
    };
    // In the first case 40 bytes at 50 ms take 2 s, and the limit is 1 + 40 / 5 = 9 s. In the
    // third, 40 bytes at 100 ms take 4 s against 1 + 40 / 1000 = 1.04 s; the gaps stay far below
    // the idle limit of 5 s, so the whole limit is what ends it.
    const Case cases[] = {
        {"bytes keep moving for 2 s: no idle end, and the size stretches the 1 s limit to 9 s",
         std::string(40, 'a'), milliseconds(50), 2, 1, 5, true},
        {"nothing moves after the first byte: the idle limit ends it long before the whole limit",
         "ab", std::chrono::hours(1), 1, 3600, 0, false},
        {"moving, but slower than the whole limit allows", std::string(40, 'a'), milliseconds(100), 5, 1, 1000, false},
    };
    for (const auto& c : cases) {
        testsupport::StandInHttpServer server(
            [&](const StandInRequest&) { return StandInResponse{200, {}, c.body, c.pause}; });
        http::Request request;
        request.url = server.baseUrl();
        request.idleTimeoutSeconds = c.idle;
        request.timeoutSeconds = c.whole;
        request.minimumBytesPerSecond = c.bytesPerSecond;
        if (c.completes) {
            EXPECT_EQ(http::send(request).body, c.body) << c.what;
        } else {
            EXPECT_THROW(http::send(request), http::TransportError) << c.what;
        }
    }
}

TEST(HttpClientTest, AStopRequestEndsAStalledTransfer) {
    // Declared before the server, because the handler refers to it and it must outlive the server.
    std::stop_source stop;
    testsupport::StandInHttpServer server([&](const StandInRequest&) {
        stop.request_stop();  // while the client waits for the answer
        return StandInResponse{200, {}, "ab", std::chrono::hours(1)};
    });
    http::Request request;
    request.url = server.baseUrl();
    // An hour away, so this limit can't be what ends the transfer.
    request.timeoutSeconds = 3600;
    request.stop = stop.get_token();
    EXPECT_THROW(http::send(request), http::TransportError);
}

TEST(HttpClientTest, BodyReceiverSeesTheHeadFirstThenChunksAndCanEndTheTransfer) {
    testsupport::StandInHttpServer server([](const StandInRequest& r) {
        if (r.target == "/missing") return StandInResponse{404, {}, "gone"};
        return StandInResponse{200, {{"X-Kind", "stream"}}, std::string(10'000, 'a') + "STOP" + std::string(90'000, 'b')};
    });
    struct Seen {
        long headStatus = 0;
        std::string kind;
        std::string body;
        int calls = 0;
    };
    // Makes a receiver that fills the given Seen by reference, so that object must outlive the
    // transfer. The receiver returns true to go on and false to end.
    auto receive = [](Seen& seen, bool stopAtMarker) {
        return [&seen, stopAtMarker](const http::Response& head, std::string_view chunk) {
            if (seen.calls++ == 0) {
                EXPECT_TRUE(chunk.empty()) << "the head comes alone, before any body byte";
                seen.headStatus = head.status;
                seen.kind = head.header("x-kind").value_or("");
            }
            seen.body += chunk;
            // The marker is sought in all the text gathered so far, since it may be split between
            // two chunks.
            return !(stopAtMarker && seen.body.find("STOP") != std::string::npos);
        };
    };
    Seen whole, stopped, missing;
    http::Request request;
    request.url = server.baseUrl() + "events";
    request.maxBodyBytes = 10; // not applied: nothing is kept
    request.receiveBody = receive(whole, false);
    auto response = http::send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(whole.headStatus, 200);
    EXPECT_EQ(whole.kind, "stream");
    EXPECT_EQ(whole.body.size(), 100'004u);

    request.receiveBody = receive(stopped, true);
    EXPECT_EQ(http::send(request).status, 200) << "ending from the receiver is no error";
    // The exact size depends on how the bytes were cut into chunks, so the test asks only that
    // some are missing.
    EXPECT_LT(stopped.body.size(), 100'004u);

    // An error status still reaches the receiver through the head.
    request.url = server.baseUrl() + "missing";
    request.receiveBody = receive(missing, false);
    EXPECT_EQ(http::send(request).status, 404);
    EXPECT_EQ(missing.headStatus, 404);
}
