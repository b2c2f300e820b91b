#include "OrvDirectContact/DirectContactClient.hpp"
#include "TestSupport/StandInSupportService.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

class DirectContactClientTest : public ::testing::Test {
protected:
    // Builds a new client for each use, so no state of one call can influence the next. The base
    // address is a parameter so that a test can also aim at a port where nothing answers.
    orv::DirectContactClient client(const std::string& base) const {
        return orv::DirectContactClient(orv::FeedbackConfiguration("trovix", "Trovix", base, base, "trovix-linux/test",
                                                                   "direct", "support@example.org"),
                                        std::make_shared<orv::HttpFeedbackTransport>(), 15);
    }
    // Sets only the wish, the phone and the app context; the remaining optional fields stay empty.
    orv::DirectContactRequest request(orv::DirectContactWish wish, std::optional<std::string> phone = {}) const {
        return {wish, std::nullopt, std::move(phone), std::nullopt, std::nullopt,
                {"trovix", "Trovix", "2.1", "210", "linux", "Debian 12", "direct", "en"}};
    }

    // GoogleTest creates a new fixture object per test, so recorded requests and configured
    // answers don't carry over.
    testsupport::StandInSupportService service;
};

} // namespace

TEST_F(DirectContactClientTest, AvailabilityFallsBackOnEveryFailure) {
    const auto fallback = orv::DirectContactStatus::fallback();
    const auto full = client(service.baseUrl()).fetchStatus();
    EXPECT_EQ(full.availability, orv::DirectContactAvailability::available);
    EXPECT_EQ(full.number, "+4930123456789");
    EXPECT_EQ(full.bookingURL, "https://book.example.org/t");

    using A = orv::DirectContactAvailability;
    // A readable answer is used key by key: an unfamiliar status word gives unknown but keeps the
    // number sent with it. A status of the wrong type, a body that isn't JSON or an HTTP 500
    // discards the whole answer, even when the 500 carries a valid body.
    const struct {
        int status;
        const char* body;
        orv::DirectContactStatus expected;
    } cases[] = {
        {200, R"({"status":"aus"})", {A::off, fallback.number, std::nullopt}},
        {200, R"({"status":"neu","number":"+4930"})", {A::unknown, "+4930", std::nullopt}},
        {200, R"({"status":12})", fallback},
        {500, R"({"status":"aus"})", fallback},
        {200, "<html>", fallback},
        {200, "{}", {A::unknown, fallback.number, std::nullopt}},
    };
    for (const auto& c : cases) {
        service.setAvailabilityAnswer(c.status, c.body);
        EXPECT_EQ(client(service.baseUrl()).fetchStatus(), c.expected) << c.status << " " << c.body;
    }
    // With nothing listening on port 1 the connection is refused; fetchStatus() still returns a
    // status and doesn't throw.
    EXPECT_EQ(client("http://127.0.0.1:1/").fetchStatus(), fallback);

    const auto asked = service.requests("GET", "/direct-contact/availability");
    // Stops the test here if nothing was recorded, since front() on an empty vector is undefined.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front().header("x-orv-client"), "trovix-linux/test");
    EXPECT_EQ(asked.front().header("accept"), "application/json");
}

TEST_F(DirectContactClientTest, ContactRequestCarriesKeyAndMapsRefusals) {
    const auto key = ula::Uuid::random();
    service.setDirectContactAnswer("ABC123", "klingelt");
    service.setAcceptedBearer("user-token");
    const auto receipt = client(service.baseUrl())
                             .submit(request(orv::DirectContactWish::callback, "+491711234567"), key, "user-token");
    EXPECT_EQ(receipt.code, "ABC123");
    EXPECT_EQ(receipt.callback, orv::DirectContactCallbackState::ringing);
    ASSERT_TRUE(receipt.ticketID);
    const auto sent = service.requests("POST", "/direct-contact");
    ASSERT_EQ(sent.size(), 1u);
    // The header must carry the caller's key unchanged, because the service recognises a repeated
    // request by it.
    EXPECT_EQ(sent[0].header("idempotency-key"), key.toString());
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer user-token");
    EXPECT_EQ(nlohmann::json::parse(sent[0].body)["phone"], "+491711234567");

    using E = orv::DirectContactError;
    using R = testsupport::StandInSupportService::Route;
    // The same phone number goes into every row, so the wish alone separates the two 422 rows: a
    // callback reports an invalid phone, a call just the failed status. A 429 is a rate limit
    // whatever the wish.
    const struct {
        int status;
        orv::DirectContactWish wish;
        E expected;
    } refusals[] = {
        {422, orv::DirectContactWish::call, E::failed(422)},
        {422, orv::DirectContactWish::callback, E::invalidPhone()},
        {429, orv::DirectContactWish::appointment, E::rateLimited()},
        {429, orv::DirectContactWish::callback, E::rateLimited()},
        {500, orv::DirectContactWish::call, E::failed(500)},
    };
    for (const auto& c : refusals) {
        service.script(R::directContact, c.status);
        try {
            client(service.baseUrl()).submit(request(c.wish, "+491711234567"), ula::Uuid::random());
            // Reached only if submit() returned normally. ADD_FAILURE doesn't end the test, so the
            // remaining rows still run.
            ADD_FAILURE() << c.status << " did not fail";
        } catch (const E& error) {
            EXPECT_EQ(error, c.expected) << c.status;
        }
    }
    try {
        client("http://127.0.0.1:1/").submit(request(orv::DirectContactWish::call), key);
        ADD_FAILURE() << "no connection did not fail";
    } catch (const E& error) {
        EXPECT_EQ(error.errorCase, E::Case::offline);
    }
    // An answer over the client's cap came over a working connection: it is no offline.
    service.setDirectContactAnswer(std::string(17u << 20, 'x'), std::nullopt);
    // The code alone is 17u << 20 = 17,825,792 characters long. The expected 201 is the status
    // that came with this answer, which shows that the client keeps the status although it gives
    // up on the body.
    try {
        client(service.baseUrl()).submit(request(orv::DirectContactWish::call), ula::Uuid::random());
        ADD_FAILURE() << "an over-large answer did not fail";
    } catch (const E& error) {
        EXPECT_EQ(error, E::failed(201)) << "the status of the answer that came";
    }
}
