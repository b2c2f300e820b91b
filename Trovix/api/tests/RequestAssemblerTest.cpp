// Assembling one request from the bytes of a connection, the body limits, and
// when a connection that is still reading is given up.
#include "Trovix/api/internal/RequestAssembler.hpp"
#include "Trovix/api/internal/BodyBudget.hpp"
#include "Trovix/api/internal/RefusedRequestLog.hpp"
#include "Trovix/api/internal/TransferDeadline.hpp"

#include "Platform/Paths.hpp"
#include "Platform/Scheduler.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/api/server/ApiRouter.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace trovix::api {
namespace {

// Feeds byte strings straight into a RequestAssembler, with no socket, and checks the step it
// returns: read more, route, respond or close. A fresh assembler stands for each connection, while
// router, token check and body budget are shared by the fixture, so the room an assembler holds
// shows in the budget. The constructor creates the token before head() writes it into a request.
// The deadline test at the end needs no fixture and passes its own instants instead of reading a
// clock.
class RequestAssemblerTest : public ::testing::Test {
protected:
    using Kind = RequestAssembler::Step::Kind;

    RequestAssemblerTest() {
        token = *vault.replaceToken();
        // No test runs this handler. The routes are there so that the assembler can look up
        // whether a method and path are served and take a body.
        const auto ok = [](const ApiRequest&) { return ApiResponse::json(200, nlohmann::ordered_json::object()); };
        router.add(HttpMethod::get, "/api/v1/health", ok);
        for (const char* path : {"/a", "/api/v1/search", "/api/v1/documents/upload"})
            router.add(HttpMethod::post, path, ok).body = RouteBody::inMemory();
    }

    RequestAssembler assembler() {
        // The same budget fills both budget places, so inFlight() shows room held through either
        // of them.
        return RequestAssembler(
            AssemblerContext{router, auth, diagnostics, [] { return false; }, budget, budget, refusals});
    }
    // Adds the blank line that ends the head, so each extra header passed in must bring its own
    // line break.
    std::string head(std::string_view line, std::string_view headers = "") const {
        return std::string(line) + "\r\nHost: localhost\r\nAuthorization: Bearer " + token + "\r\n" +
               std::string(headers) + "\r\n";
    }

    // Declared before settings, whose file path is asked for during construction and should lie in
    // the temporary home.
    testsupport::TempHome home;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    ApiTokenVault vault{std::make_shared<InMemoryApiTokenStore>(), settings};
    ApiAuthManager auth{vault};
    DiagnosticsCollector diagnostics{platform::Clock::system()};
    ApiRouter router;
    // 256 MiB is more than the largest body limit of 100 MiB, so no single request here is turned
    // away for lack of room.
    BodyBudget budget{256 * 1024 * 1024};
    RefusedRequestLog refusals{platform::Scheduler::system()};
    std::string token;
};

TEST_F(RequestAssemblerTest, collectsTheAnnouncedBodyFromAnyNumberOfPieces) {
    auto a = assembler();
    const std::string bytes = head("POST /api/v1/search HTTP/1.1", "Content-Length: 11\r\n") + "hello world and more";
    RequestAssembler::Step step;
    std::size_t fed = 0;
    // One byte per call puts a split at every position, also inside the line breaks of the head.
    // The loop relies on a default Step saying readMore, and ends with the step that says
    // otherwise.
    for (; fed < bytes.size() && step.kind == Kind::readMore; ++fed) step = a.received(bytes.substr(fed, 1));
    ASSERT_EQ(step.kind, Kind::route);
    EXPECT_EQ(step.request.body, "hello world") << "bytes beyond the length are ignored";
    EXPECT_EQ(step.request.path, "/api/v1/search");
    EXPECT_TRUE(step.interim.empty());

    auto zero = assembler();
    const auto empty = zero.received(head("POST /a HTTP/1.1", "Content-Length: 0\r\n"));
    ASSERT_EQ(empty.kind, Kind::route);
    EXPECT_FALSE(empty.request.body) << "a request announcing 0 bytes has no body";

    auto noLength = assembler();
    // Without a Content-Length the request is complete at the end of its head, and what follows
    // isn't taken for a body.
    const auto unannounced = noLength.received(head("POST /a HTTP/1.1") + "ignored");
    ASSERT_EQ(unannounced.kind, Kind::route);
    EXPECT_FALSE(unannounced.request.body);

    auto noHeaders = assembler();
    EXPECT_EQ(noHeaders.received("GET /api/v1/info\r\n\r\n").kind, Kind::respond) << "the token check comes first";
}

TEST_F(RequestAssemblerTest, readsAndHoldsRoomForABodyOnlyWhereAnAuthorisedHandlerTakesIt) {
    // Each head announces the largest body it may and sends one byte of it.
    const std::size_t largest = 16 * 1024 * 1024;
    const std::string length = "Content-Length: " + std::to_string(largest) + "\r\n";
    struct Case {
        std::string name;
        std::string head;
        Kind kind;
        int status; // of a refusal, 0 when routed
    };
    // The first three are routed without their body, since no handler would read it, even where
    // the method or path isn't served. The last two name a route that takes a body and are refused
    // for their token before any room is held.
    const std::vector<Case> cases{
        {"a route without token that reads no body", "GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\n" + length + "\r\n",
         Kind::route, 0},
        {"a method the path doesn't serve", "POST /api/v1/health HTTP/1.1\r\nHost: localhost\r\n" + length + "\r\n",
         Kind::route, 0},
        {"a path no route serves", head("POST /api/v1/nowhere HTTP/1.1", length), Kind::route, 0},
        {"no token", "POST /api/v1/search HTTP/1.1\r\nHost: localhost\r\n" + length + "\r\n", Kind::respond, 401},
        {"a wrong token", "POST /api/v1/search HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer x\r\n" + length +
                              "\r\n",
         Kind::respond, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = assembler();
        const auto step = a.received(c.head + "x");
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.kind == Kind::respond ? step.response.statusCode : 0, c.status);
        EXPECT_FALSE(step.request.body);
        EXPECT_FALSE(step.hold);
        // Checked after each case, so that room wrongly held is reported under the case that took
        // it.
        EXPECT_EQ(budget.inFlight(), 0u);
    }
    auto authorised = assembler();
    EXPECT_EQ(authorised.received(head("POST /api/v1/search HTTP/1.1", length) + "x").kind, Kind::readMore);
    // The full 16 MiB are held from the head on, although one byte has arrived.
    EXPECT_EQ(budget.inFlight(), largest) << "an authorised request to a route that takes a body holds its length";
}

TEST_F(RequestAssemblerTest, asksForTheBodyWithAnInterimAnswerWhenTheClientExpectsOne) {
    auto a = assembler();
    // The capital C is deliberate input: the value of Expect is matched regardless of case.
    const auto first = a.received(head("POST /a HTTP/1.1", "Expect: 100-Continue\r\nContent-Length: 3\r\n"));
    EXPECT_EQ(first.kind, Kind::readMore);
    EXPECT_EQ(first.interim, "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_TRUE(a.readingBody());
    EXPECT_EQ(a.peerFinished().kind, Kind::close) << "a peer that stops early gets no answer";
    // Asking about the finished peer left the assembler's state alone, so the three announced
    // bytes still complete the request.
    const auto second = a.received("abc");
    ASSERT_EQ(second.kind, Kind::route);
    EXPECT_EQ(second.request.body, "abc");
}

TEST_F(RequestAssemblerTest, bodyLimitsAreLargerOnlyForThreePostRoutes) {
    struct Case {
        HttpMethod method;
        std::string path;
        std::size_t limit;
    };
    // The limits are 64, 20 and 100 MiB for the three routes and 16 MiB otherwise. Method and path
    // must both match exactly: a PUT to the upload path, or a trailing slash, falls back to 16
    // MiB.
    const std::vector<Case> cases{
        {HttpMethod::post, "/api/v1/mail/draft", 67108864},
        {HttpMethod::post, "/api/v1/mail/attachments", 20971520},
        {HttpMethod::post, "/api/v1/documents/upload", 104857600},
        {HttpMethod::put, "/api/v1/documents/upload", 16777216},
        {HttpMethod::post, "/api/v1/documents/upload/", 16777216},
        {HttpMethod::post, "/api/v1/search", 16777216},
    };
    for (const Case& c : cases) {
        ApiRequest request;
        request.method = c.method;
        request.path = c.path;
        EXPECT_EQ(bodyLimit(request), c.limit) << c.path;
    }
    auto exactly = assembler();
    EXPECT_EQ(exactly.received(head("POST /api/v1/documents/upload HTTP/1.1", "Content-Length: 104857600\r\n")).kind,
              Kind::readMore)
        << "a length equal to the limit is accepted";
}

TEST(TransferDeadlineTest, givesUpOnIdleClientsAndOnClientsThatTrickle) {
    using namespace std::chrono_literals;
    const platform::Instant t0{};
    struct Case {
        std::string name;
        std::vector<platform::Duration> readsAt; // while reading the head
        // Must equal one of readsAt, because the loop below reports the head complete only at a
        // read.
        std::optional<platform::Duration> headCompleteAt;
        platform::Duration checkedAt;
        bool expired;
    };
    // With 30 s idle, 30 s for the head and 300 s for the body: reads at 10 and 30 s let the idle
    // clock run to 60 s, so 55 s is in time. Reads up to 29 s would allow 59 s, but an unfinished
    // head ends at 30 s. In the last case the head is complete at 10 s, so the body ends at 310 s,
    // only 10 s after a read.
    const std::vector<Case> cases{
        {"quiet for less than 30 s", {}, std::nullopt, 29s, false},
        {"quiet for 30 s", {}, std::nullopt, 30s, true},
        {"a read re-arms the idle clock", {10s, 30s}, 10s, 55s, false},
        {"trickling keeps idle alive but not the head deadline", {10s, 20s, 29s}, std::nullopt, 30s, true},
        {"the body gets its own, longer deadline", {10s}, 10s, 35s, false},
        {"the body still needs steady reads", {10s}, 10s, 40s, true},
        {"trickling a body ends at its deadline", {10s, 30s, 60s, 90s, 120s, 150s, 180s, 210s, 240s, 270s, 300s},
         10s, 310s, true},
    };
    for (const Case& c : cases) {
        TransferDeadline deadline(30s, 30s, 300s, t0);
        for (auto at : c.readsAt) {
            // The read is reported before the end of the head that it completes, both with the
            // same instant.
            deadline.bytesMoved(t0 + at);
            if (c.headCompleteAt && at == *c.headCompleteAt) deadline.firstPhaseComplete(t0 + at);
        }
        // A limit counts as reached at its exact instant: 29 s passes and 30 s doesn't.
        EXPECT_EQ(deadline.expired(t0 + c.checkedAt), c.expired) << c.name;
        // 310 s is the latest end possible here, the head complete at 10 s plus 300 s for the
        // body, and the next check must not be set beyond it.
        EXPECT_LE(deadline.nextCheck(), t0 + 310s) << c.name;
    }
}

} // namespace
} // namespace trovix::api
