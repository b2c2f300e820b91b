#include "OrvFeedbackKit/FeedbackClient.hpp"

#include "TestSupport/StandInSupportService.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Route = testsupport::StandInSupportService::Route;

orv::FeedbackConfiguration clientTestConfiguration(const std::string& base) {
    // The same base fills both address arguments, so all traffic reaches one service.
    // "trovix-linux/2.1" is the text the submit test expects back in the x-orv-client header.
    return orv::FeedbackConfiguration("trovix", "Trovix", base, base, "trovix-linux/2.1", "direct",
                                      "support@example.org");
}

orv::FeedbackContext clientTestContext() {
    return {"trovix", "Trovix", "2.1", "210", "linux", "Debian GNU/Linux 12 (bookworm)", "direct", "de"};
}

// This is 2027-01-15 08:00:00 UTC. The HTTP date in the 429 cases is written to fall 20 seconds
// after it, so changing one means changing the other.
const platform::WallTime clientTestNow{std::chrono::seconds(1'800'000'000)};

// Only the base URL is taken from the service, so the service has to outlive the client's calls.
// The tests declare it first, which destroys it last.
orv::FeedbackClient clientFor(const testsupport::StandInSupportService& service) {
    return orv::FeedbackClient(clientTestConfiguration(service.baseUrl()),
                               std::make_shared<orv::HttpFeedbackTransport>(), 10, [] { return clientTestNow; });
}

// Gives the thrown error as a value, so a table can compare it, and nullopt when the call returns
// normally. Other exception types pass through and fail the test.
template <class F> std::optional<orv::FeedbackError> clientTestErrorOf(F&& call) {
    try {
        call();
    } catch (const orv::FeedbackError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(FeedbackClientTest, SubmitSendsTheBodyHeadersAndDraftIdAsIdempotencyKey) {
    testsupport::StandInSupportService service;
    service.setNextTicketID(42);
    const auto client = clientFor(service);
    const auto draft = ula::Uuid::random();
    const orv::FeedbackSubmission submission(draft, orv::FeedbackCategory::featureRequest, "Bitte mehr Filter.",
                                             "anna@example.org", clientTestContext());

    const auto receipt = client.submit(submission);
    // Sending the same submission again repeats its draft id as the key. Both requests reach the
    // service, as the count of two below shows, and both receipts name ticket 42.
    const auto again = client.submit(submission);

    EXPECT_EQ(receipt.ticketID, 42);
    EXPECT_EQ(receipt.accessToken, "ticket-token-42");
    EXPECT_EQ(again.ticketID, 42) << "the same idempotency key opens no second ticket";
    const auto posts = service.requests("POST", "/feedback");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].header("idempotency-key"), draft.toString());
    EXPECT_EQ(posts[0].header("x-orv-client"), "trovix-linux/2.1");
    EXPECT_EQ(posts[0].header("content-type"), "application/json");
    EXPECT_EQ(posts[0].header("accept"), "application/json");
    // Comparing parsed JSON ignores key order and spacing but is strict about the set of fields:
    // one more or one less fails. The context's display name "Trovix" and its language "de" are
    // therefore shown not to be sent.
    EXPECT_EQ(nlohmann::json::parse(posts[0].body),
              (nlohmann::json{{"product_id", "trovix"},
                              {"category", "feature_request"},
                              {"body", "Bitte mehr Filter."},
                              {"email", "anna@example.org"},
                              {"app_version", "2.1"},
                              {"build", "210"},
                              {"platform", "linux"},
                              {"os_version", "Debian GNU/Linux 12 (bookworm)"},
                              {"channel", "direct"}}));
}

TEST(FeedbackClientTest, FailedAnswersBecomeFeedbackErrors) {
    testsupport::StandInSupportService service;
    const auto client = clientFor(service);
    const orv::FeedbackSubmission submission(ula::Uuid::random(), orv::FeedbackCategory::bug, "x", std::nullopt,
                                             clientTestContext());
    using E = orv::FeedbackError;
    struct Case {
        int status;
        std::optional<std::string> retryAfter;
        E expected;
    };
    // The 429 rows show that a wait is held between zero and 86400 seconds from now. "-5" and the
    // year 206 give now itself, "1e12" and the year 9999 give one day later, and "soon", neither
    // number nor date, gives no time. The 400 and 302 rows carry the service's own text into the
    // error.
    const Case cases[] = {
        {400, std::nullopt, E::invalid(400, "scripted")},
        {503, std::nullopt, E::serverUnavailable(503)},
        {429, "120", E::rateLimited(clientTestNow + std::chrono::seconds(120))},
        {429, "Fri, 15 Jan 2027 08:00:20 GMT", E::rateLimited(clientTestNow + std::chrono::seconds(20))},
        // Dates beyond the clock's reach; before, they overflowed into another date.
        {429, "Wed, 21 Oct 0206 07:28:00 GMT", E::rateLimited(clientTestNow)},
        {429, "Fri, 31 Dec 9999 23:59:59 GMT", E::rateLimited(clientTestNow + std::chrono::seconds(86400))},
        {429, "-5", E::rateLimited(clientTestNow)},
        {429, "1e12", E::rateLimited(clientTestNow + std::chrono::seconds(86400))},
        {429, "soon", E::rateLimited(std::nullopt)},
        {302, std::nullopt, E::unknown(302, "scripted")},
    };
    for (const auto& c : cases) {
        service.script(Route::feedback, c.status, c.retryAfter);
        EXPECT_EQ(clientTestErrorOf([&] { client.submit(submission); }), c.expected) << c.status;
    }
    // Nothing is expected to listen on port 1, so the connection fails before any HTTP status
    // exists. That is what separates offline from the answered failures above.
    const orv::FeedbackClient nowhere(clientTestConfiguration("http://127.0.0.1:1/"),
                                      std::make_shared<orv::HttpFeedbackTransport>(), 5);
    EXPECT_EQ(clientTestErrorOf([&] { nowhere.submit(submission); }), E::offline());

    // A ticket whose messages run over the 16 MiB cap: the service answered, so it is no offline.
    service.putTicket({.id = 7, .accessToken = "t7"});
    // Each message is 9 MiB and would fit under the cap alone; only the two together, 18 MiB,
    // exceed it. The error keeps status 200 because the service did answer.
    service.addAgentMessage(7, std::string(9u << 20, 'a'), "2026-12-17T09:30:00Z");
    service.addAgentMessage(7, std::string(9u << 20, 'b'), "2026-12-17T09:31:00Z");
    EXPECT_EQ(clientTestErrorOf([&] { client.fetchMessages(7, "t7"); }),
              E::unknown(200, "The support service's answer is too large to be read."));
}

TEST(FeedbackClientTest, TicketUpdatesGoInSlicesOfFiftyAndJoinTheirAnswers) {
    testsupport::StandInSupportService service;
    std::vector<orv::FeedbackTicketReference> references;
    for (std::int64_t id = 1; id <= 120; ++id) {
        service.putTicket({.id = id, .accessToken = "t" + std::to_string(id)});
        // Ticket 7 gets a present but empty token. It sits at index 6, which is the index checked
        // below both in the first request and in the joined answer.
        references.push_back({id, id == 7 ? std::optional<std::string>("") : "t" + std::to_string(id)});
    }
    service.setPollAfter(1200);
    const auto client = clientFor(service);

    const auto batch = client.ticketUpdates(references, std::nullopt);

    const auto posts = service.requests("POST", "/tickets/updates");
    // 120 references make slices of 50, 50 and 20.
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(posts[0].body)["tickets"].size(), 50u);
    EXPECT_EQ(nlohmann::json::parse(posts[2].body)["tickets"].size(), 20u);
    EXPECT_FALSE(nlohmann::json::parse(posts[0].body)["tickets"][6].contains("access_token"))
        << "an empty token is sent as absent";
    // The joined answers keep the order of the references, so ticket 120 is at index 119. A ticket
    // refused for its missing token still takes its place, with an error, and doesn't fail the
    // batch.
    ASSERT_EQ(batch.tickets.size(), 120u);
    EXPECT_EQ(batch.tickets[119].id, 120);
    EXPECT_TRUE(batch.tickets[6].error.has_value());
    // The interval comes through the join as 1200 and isn't added up over the three answers.
    EXPECT_EQ(batch.pollAfter, 1200);
    EXPECT_TRUE(client.ticketUpdates({}, std::nullopt).tickets.empty());
    EXPECT_EQ(service.requests("POST", "/tickets/updates").size(), 3u) << "no request for no references";
}

TEST(FeedbackClientTest, PollAfterThatIsNoIntegerReadsAsAbsent) {
    testsupport::StandInSupportService service;
    service.putTicket({.id = 1, .accessToken = "t1"});
    const auto client = clientFor(service);
    // A numeric string, a null and a fraction: none is converted or rounded, and none makes the
    // call throw.
    for (const auto& value : {nlohmann::json("600"), nlohmann::json(nullptr), nlohmann::json(12.5)}) {
        service.setPollAfter(value);
        EXPECT_EQ(client.ticketUpdates({{1, "t1"}}, std::nullopt).pollAfter, std::nullopt) << value.dump();
    }
}

TEST(FeedbackClientTest, TicketAndMessagesAreReadWithTheTicketsToken) {
    testsupport::StandInSupportService service;
    // The + and / in the token would be changed by careless encoding. Both reads must deliver it
    // intact, since a token that doesn't match is answered with 404, as the last check shows.
    service.putTicket({.id = 42, .accessToken = "tok+/42", .status = "in_progress", .subject = "Filter"});
    const auto replyID = service.addAgentMessage(42, "Danke!", "2026-12-17T08:15:00Z");
    const auto client = clientFor(service);

    const auto ticket = client.fetchTicket(42, "tok+/42");
    const auto messages = client.fetchMessages(42, "tok+/42");

    EXPECT_EQ(ticket.status, "in_progress");
    // The ticket was put without an update time; the expected value is the time of the agent's
    // message added after it.
    EXPECT_EQ(ticket.updatedAt, "2026-12-17T08:15:00Z");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], (orv::FeedbackMessage{replyID, "Danke!", "2026-12-17T08:15:00Z"}));
    EXPECT_EQ(clientTestErrorOf([&] { client.fetchMessages(42, "wrong"); }), orv::FeedbackError::invalid(404, "ticket not found"));
}
