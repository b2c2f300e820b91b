// The bridge's HTTP transfer against a stand-in that trickles or stalls its
// answer: the idle limit ends a stalled transfer when the limit has passed
// since the last byte, not seconds later, and never one whose bytes keep coming.
#include "trovix-mcp/HttpTransfer.hpp"

#include "TestSupport/StandInHttpServer.hpp"

#include <gtest/gtest.h>

namespace trovix::bridge {
namespace {

using namespace std::chrono;
using testsupport::StandInRequest;
using testsupport::StandInResponse;

TEST(HttpTransferTest, theIdleLimitCountsFromTheLastByte) {
    // Real time, because the limit runs on the transfer's own clock; each case
    // lasts about two seconds, and the margins are wide.
    struct Case {
        std::string what;
        std::string body;
        milliseconds pause;
        bool completes;
    };
    const Case cases[] = {
        {"bytes keep coming for 2 s, each within the limit", std::string(6, 'a'), milliseconds(400), true},
        {"nothing comes after the first byte", "ab", hours(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::StandInHttpServer server([&](const StandInRequest&) {
            return StandInResponse{200, {}, c.body, c.pause};
        });
        HttpRequest request;
        request.method = "POST"; // as the bridge posts a message: bytes sent count as bytes moved
        request.url = server.baseUrl();
        request.body = std::string(1000, '{');
        request.idleTimeout = seconds(1);
        const auto started = steady_clock::now();
        const auto result = HttpTransfer(request).perform();
        const auto took = steady_clock::now() - started;
        if (c.completes) {
            EXPECT_EQ(result.kind, HttpResult::Kind::response);
            EXPECT_EQ(result.body, c.body);
            continue;
        }
        EXPECT_EQ(result.kind, HttpResult::Kind::failed);
        EXPECT_EQ(result.error, "Operation timed out: no data for 1 seconds");
        EXPECT_TRUE(result.requestSent);
        EXPECT_GE(took, seconds(1));
        EXPECT_LT(took, milliseconds(2500)) << "averaged low-speed limits end it seconds late";
    }
}

} // namespace
} // namespace trovix::bridge
