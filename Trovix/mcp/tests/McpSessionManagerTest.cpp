// Sessions: ids, the idle limit, touching, expiry at the next creation, removal
// and what the log shows of them.
#include "Trovix/mcp/McpSessionManager.hpp"

#include "Trovix/api/server/ApiLog.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace trovix::mcp {
namespace {

/// 8-4-4-4-12 upper-case hex digits, version 4, RFC 4122 variant.
bool isUpperCaseUuidV4(const std::string& text) {
    // 32 hex digits and four hyphens. Checking the length first also keeps the fixed positions 14
    // and 19 below inside the string.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The groups of 8, 4, 4 and 4 digits put the hyphens at 8, 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    // Position 14 opens the third group and holds the version. Position 19 opens the fourth, whose
    // two highest bits must be 10, which leaves the digits 8, 9, A and B.
    return text[14] == '4' && std::string("89AB").find(text[19]) != std::string::npos;
}

class McpSessionManagerTest : public ::testing::Test {
protected:
    // Collects log lines as "category: text" for the tests to compare. The sink keeps a pointer to
    // this fixture.
    McpSessionManagerTest() {
        api::setApiLogSink([this](api::ApiLogLevel, std::string_view category, std::string_view text) {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(category) + ": " + std::string(text));
        });
    }
    // The sink must be taken out before the members go, or a later log line would be written into
    // a destroyed vector. The destructor's body runs before the members are destroyed.
    ~McpSessionManagerTest() override { api::setApiLogSink({}); }

    void advance(double seconds) { clock.advance(platform::seconds(seconds)); }
    std::vector<std::string> logs() {
        std::lock_guard lock(mutex);
        return lines;
    }

    // Declared before the session manager, which is given this clock. Time moves only through
    // `advance`, so an hour passes without waiting.
    platform::ManualClock clock;
    McpSessionManager sessions{clock};
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(McpSessionManagerTest, idsAreFreshUpperCaseUuids) {
    const std::string a = sessions.createSession();
    const std::string b = sessions.createSession();
    EXPECT_TRUE(isUpperCaseUuidV4(a)) << a;
    EXPECT_TRUE(isUpperCaseUuidV4(b)) << b;
    EXPECT_NE(a, b);
    EXPECT_TRUE(sessions.isValid(a));
    EXPECT_TRUE(sessions.isValid(b));
    EXPECT_FALSE(sessions.isValid(std::nullopt));
    EXPECT_FALSE(sessions.isValid(std::string("never-issued")));
    // The log shows the first eight characters of an id and an ellipsis, not the whole id.
    EXPECT_EQ(logs().front(), "mcp: Session erstellt: " + a.substr(0, 8) + "…");
}

TEST_F(McpSessionManagerTest, aSessionLivesFor3600SecondsAfterItsLastTouch) {
    const std::string id = sessions.createSession();
    // The limit is exclusive: at 3599 seconds the session is valid, at 3600 it is not. Had the
    // check in between renewed it, it would still be valid one second later.
    advance(3599);
    EXPECT_TRUE(sessions.isValid(id));
    advance(1);
    EXPECT_FALSE(sessions.isValid(id)) << "checking never extends a session";

    const std::string touched = sessions.createSession();
    advance(3000);
    // Touched at 3000, the session now lasts until 6600 seconds after its creation; the next two
    // steps reach 6599 and 6600.
    sessions.touch(touched);
    advance(3599);
    EXPECT_TRUE(sessions.isValid(touched));
    advance(1);
    EXPECT_FALSE(sessions.isValid(touched));
}

TEST_F(McpSessionManagerTest, staleSessionsLeaveAtTheNextCreation) {
    const std::string stale = sessions.createSession();
    advance(3600);
    EXPECT_FALSE(sessions.isValid(stale));
    // The one line is the creation. Finding a session too old neither removes nor logs it.
    EXPECT_EQ(logs().size(), 1u) << "nothing sweeps the map before the next creation";

    const std::string fresh = sessions.createSession();
    const auto lines = logs();
    ASSERT_EQ(lines.size(), 3u);
    // The stale session is removed before the new one is reported, which fixes the order of these
    // two lines.
    EXPECT_EQ(lines[1], "mcp: Session abgelaufen: " + stale.substr(0, 8) + "…");
    EXPECT_EQ(lines[2], "mcp: Session erstellt: " + fresh.substr(0, 8) + "…");
}

TEST_F(McpSessionManagerTest, removalEndsALiveSessionAndIsLoggedEvenForUnknownIds) {
    const std::string id = sessions.createSession();
    sessions.removeSession(id);
    EXPECT_FALSE(sessions.isValid(id));
    // An id that was never issued, made of seven two-byte letters before the "x". Eight characters
    // are therefore 15 bytes, and a cut after eight bytes would keep just four letters.
    sessions.removeSession("ÄÖÜäöüßxyz-unknown");
    // Touching an unknown id neither creates a session nor writes a line, so the total stays at
    // three.
    sessions.touch("unknown");
    const auto lines = logs();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "mcp: Session entfernt: " + id.substr(0, 8) + "…");
    EXPECT_EQ(lines[2], "mcp: Session entfernt: ÄÖÜäöüßx…") << "eight characters, not bytes";
}

} // namespace
} // namespace trovix::mcp
