/*
 * Tests how support tickets kept under an old settings key move into the feedback history, and on
 * which thread the dock badge is refreshed. The migration tests plant a value under the key, run
 * the migration and then look at three places: the history's entries, the token store and whether
 * the key is still set. The fixture gives every history it builds the same file and token store,
 * so a second history stands for the next start of the program.
 */
#include "Trovix/state/FeedbackSupport.hpp"

#include "Platform/Executor.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/state/tests/ShellTestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <thread>

namespace {

/// Ticket tokens in memory.
class FeedbackSupportTokens final : public orv::FeedbackTokenStoring {
public:
    std::optional<std::string> token(std::int64_t ticketID) const override {
        auto it = tokens.find(ticketID);
        if (it == tokens.end()) return std::nullopt;
        return it->second;
    }
    void setToken(std::int64_t ticketID, const std::string& token) override { tokens[ticketID] = token; }
    void removeToken(std::int64_t ticketID) override { tokens.erase(ticketID); }
    std::map<std::int64_t, std::string> tokens;
};

class FeedbackSupportTest : public ::testing::Test {
protected:
    std::shared_ptr<orv::FeedbackHistory> history() {
        // A new object on each call, over the same file and tokens, so entries can pass from one
        // history to the next only through these.
        return std::make_shared<orv::FeedbackHistory>(home.scratch() / "feedback-history.json", tokens);
    }
    static nlohmann::json legacyTicket(std::int64_t id, const std::string& token, const std::string& subject) {
        // A complete ticket; the cases below make one unusable by leaving out createdAt or passing
        // an empty token.
        return {{"id", id}, {"accessToken", token}, {"subject", subject}, {"lastStatus", "waiting_user"},
                {"createdAt", 700000000.5}};
    }

    // Declared first, so the temporary home exists before the settings store is fetched and is
    // destroyed after the other members.
    testsupport::TempHome home;
    platform::SettingsStore& settings = platform::SettingsStore::standard();
    std::shared_ptr<FeedbackSupportTokens> tokens = std::make_shared<FeedbackSupportTokens>();
};

} // namespace

TEST_F(FeedbackSupportTest, MovesStoredTicketsIntoTheHistory) {
    auto planted = history();
    const orv::FeedbackSubmission earlier(ula::Uuid::random(), orv::FeedbackCategory::bug, "Earlier", std::nullopt,
                                          {"trovix", "Trovix", "1", "1", "linux", "x", "direct", "en"});
    planted->recordSent(earlier, 5, "t5");

    settings.set(trovix::state::legacySupportTicketsKey,
                 nlohmann::json::array({legacyTicket(11, "t11", "First"), legacyTicket(12, "t12", "Second")}));
    trovix::state::migrateLegacySupportTickets(*planted, settings);
    ASSERT_EQ(planted->entries().size(), 3u);
    // Moved tickets stand ahead of the entry already there and keep their stored order: 11, 12,
    // then 5. The old subject becomes the body.
    EXPECT_EQ(planted->entries()[0].ticketID, 11);
    EXPECT_EQ(planted->entries()[0].body, "First");
    EXPECT_EQ(planted->entries()[0].category, "other");
    EXPECT_EQ(planted->entries()[0].status, "waiting_user");
    EXPECT_EQ(planted->entries()[1].ticketID, 12);
    EXPECT_EQ(planted->entries()[2].ticketID, 5);
    EXPECT_EQ(tokens->token(12), "t12");
    EXPECT_FALSE(settings.hasValue(trovix::state::legacySupportTicketsKey));
}

TEST_F(FeedbackSupportTest, DropsUnreadableListsAndKeepsIncompleteMoves) {
    auto planted = history();
    const struct {
        nlohmann::json stored;
    } dropped[] = {
        {nlohmann::json::array()},
        {nlohmann::json::array({{{"id", 3}, {"accessToken", "t"}, {"subject", "s"}, {"lastStatus", "open"}}})},
        {"not json"},
        {nlohmann::json::array({legacyTicket(4, "t", "s")}).dump()},
    };
    // All cases run against one history, so the entry count after the loop shows what they added
    // together. The key must go each time, even when nothing could be read, as with the ticket
    // lacking createdAt.
    for (const auto& c : dropped) {
        settings.set(trovix::state::legacySupportTicketsKey, c.stored);
        trovix::state::migrateLegacySupportTickets(*planted, settings);
        EXPECT_FALSE(settings.hasValue(trovix::state::legacySupportTicketsKey)) << c.stored.dump();
    }
    // Only the stored list given as JSON text named a complete ticket.
    ASSERT_EQ(planted->entries().size(), 1u);
    EXPECT_EQ(planted->entries()[0].ticketID, 4);

    // With an empty token the move counts as incomplete: the ticket is listed, but the key stays
    // for another attempt.
    settings.set(trovix::state::legacySupportTicketsKey, nlohmann::json::array({legacyTicket(9, "", "No token")}));
    trovix::state::migrateLegacySupportTickets(*planted, settings);
    EXPECT_TRUE(settings.hasValue(trovix::state::legacySupportTicketsKey));
    auto nextStart = history();
    trovix::state::migrateLegacySupportTickets(*nextStart, settings);
    // Tickets 4 and 9: the repeated migration did not add 9 a second time.
    EXPECT_EQ(nextStart->entries().size(), 2u);
    EXPECT_TRUE(settings.hasValue(trovix::state::legacySupportTicketsKey));
}

TEST_F(FeedbackSupportTest, RefreshFromAWorkerRunsOnTheMainThread) {
    // The refresh from the worker arrives through the main thread's event loop, which needs the
    // application object.
    trovix::state::testing::application();
    std::atomic<int> refreshes = 0;
    std::atomic<bool> onMain = false;
    trovix::state::setDockBadgeRefresher([&] {
        onMain = platform::isMainThread();
        ++refreshes;
    });
    std::thread worker([] { trovix::state::refreshDockBadge(); });
    worker.join();
    // The worker has ended, yet nothing ran: its call was only queued until the main thread pumps.
    EXPECT_EQ(refreshes, 0);
    EXPECT_TRUE(trovix::state::testing::pumpUntil([&] { return refreshes == 1; }));
    EXPECT_TRUE(onMain);
    trovix::state::refreshDockBadge();
    // Called on the main thread, the refresher runs before the call returns, so no pumping is
    // needed.
    EXPECT_EQ(refreshes, 2);
    // The refresher captures this test's locals by reference and must not outlive them.
    trovix::state::setDockBadgeRefresher({});
}
