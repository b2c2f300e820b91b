// Which connection of the LAN receiver starts its handshake, waits or goes:
// the order of free slots, the places at the limit, and the back-off of an
// address whose handshakes fail, on small limits and given times.
#include "Trovix/mobile/internal/LanAdmission.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace trovix::mobile::detail {
namespace {

using Outcome = LanAdmission::Outcome;
using Ids = std::vector<LanAdmission::Id>;

const platform::Instant t0{};

LanAdmission::Limits smallLimits() {
    return {/*maxConnections*/ 6, /*maxHandshakes*/ 2, /*maxHandshakesPerPeer*/ 2, /*freeFailures*/ 2,
            platform::seconds(1), platform::seconds(4), /*maxRememberedPeers*/ 8};
}

TEST(LanAdmissionTest, aFreeSlotGoesToTheAddressWithFewestHandshakesRunningThenFailedThenHeld) {
    LanAdmission admission(smallLimits());
    EXPECT_EQ(admission.arrive(1, "a", t0).started, Ids{1});
    EXPECT_EQ(admission.arrive(2, "a", t0).started, Ids{2});
    for (LanAdmission::Id id : {3, 4}) EXPECT_TRUE(admission.arrive(id, "a", t0).started.empty());
    EXPECT_TRUE(admission.arrive(5, "b", t0).started.empty());
    EXPECT_TRUE(admission.arrive(6, "c", t0).started.empty());
    EXPECT_EQ(admission.waiting(), 4u);

    // b and c run none, a one: b came first.
    EXPECT_EQ(admission.handshakeEnded(1, Outcome::proven, t0).started, Ids{5});
    // a and c run none now, neither has failed, and c holds less.
    EXPECT_EQ(admission.handshakeEnded(2, Outcome::proven, t0).started, Ids{6});
    // Only a waits: its oldest.
    EXPECT_EQ(admission.handshakeEnded(5, Outcome::failed, t0).started, Ids{3});
    EXPECT_EQ(admission.failures("b"), 1u);
    EXPECT_EQ(admission.ended(1, t0).started, Ids{}) << "a proven session frees no slot, only its place";
    EXPECT_EQ(admission.held(), 4u);
}

TEST(LanAdmissionTest, atTheLimitTheNewestBeforeItsHandshakeOfTheAddressHoldingMostGivesWay) {
    LanAdmission admission(smallLimits());
    admission.arrive(1, "a", t0);
    admission.handshakeEnded(1, Outcome::proven, t0);
    for (LanAdmission::Id id = 2; id <= 5; ++id) admission.arrive(id, "a", t0);
    admission.arrive(6, "b", t0);
    ASSERT_EQ(admission.held(), 6u);

    struct Case {
        LanAdmission::Id id;
        const char* peer;
        bool accepted;
        std::optional<LanAdmission::Id> closed;
    };
    const std::vector<Case> cases{
        {7, "c", true, 5},              // a holds four before their handshake: its newest goes
        {8, "a", false, std::nullopt},  // a, with three, holds most itself
        {9, "c", true, 4},              // c holds one, a three
        {10, "c", false, std::nullopt}, // c holds as many as a: two
        {11, "b", true, 3},             // b holds one: a's newest goes, though its handshake runs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto decision = admission.arrive(c.id, c.peer, t0);
        EXPECT_EQ(decision.accepted, c.accepted);
        EXPECT_EQ(decision.closed, c.closed);
        EXPECT_EQ(admission.held(), 6u);
    }
    // Of a, what is left is its proven session and the handshake of 2.
    EXPECT_EQ(admission.handshakeEnded(2, Outcome::cut, t0).started.size(), 1u);
    EXPECT_EQ(admission.failures("a"), 0u) << "a connection the receiver closed is no failure";
}

TEST(LanAdmissionTest, anAddressWhoseHandshakesFailIsSlowedUntilOneProvesTheKey) {
    LanAdmission admission(smallLimits());
    platform::Instant now = t0;
    LanAdmission::Id next = 1;
    // Two failures are free, and so is the handshake after them.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(admission.arrive(next, "a", now).started, Ids{next});
        admission.handshakeEnded(next++, Outcome::failed, now);
    }
    // From then on one at a time, 1, 2, 4 and then 4 s after the last failure.
    for (const double wait : {1.0, 2.0, 4.0, 4.0}) {
        SCOPED_TRACE(wait);
        EXPECT_TRUE(admission.arrive(next, "a", now).started.empty());
        EXPECT_EQ(admission.arrive(next + 1, "b", now).started, Ids{next + 1}) << "another address is not held back";
        admission.ended(next + 1, now);
        EXPECT_EQ(admission.nextWake(now), now + platform::seconds(wait));
        EXPECT_TRUE(admission.wake(now + platform::seconds(wait) - platform::seconds(0.001)).started.empty());
        now += platform::seconds(wait);
        EXPECT_EQ(admission.wake(now).started, Ids{next});
        EXPECT_TRUE(admission.arrive(next + 2, "a", now).started.empty()) << "one at a time";
        EXPECT_TRUE(admission.handshakeEnded(next, Outcome::failed, now).started.empty());
        admission.ended(next + 2, now);
        next += 3;
    }
    EXPECT_EQ(admission.failures("a"), 7u);

    // A proven handshake clears it: both slots at once again.
    now += platform::seconds(4);
    ASSERT_EQ(admission.arrive(next, "a", now).started, Ids{next});
    admission.handshakeEnded(next, Outcome::proven, now);
    EXPECT_EQ(admission.failures("a"), 0u);
    EXPECT_EQ(admission.arrive(next + 1, "a", now).started, Ids{next + 1});
    EXPECT_EQ(admission.arrive(next + 2, "a", now).started, Ids{next + 2});
    EXPECT_FALSE(admission.nextWake(now));
}

TEST(LanAdmissionTest, theFailuresOfAddressesWithoutConnectionsAreForgottenOldestFirstBeyondTheBound) {
    LanAdmission admission(smallLimits());
    for (LanAdmission::Id id = 1; id <= 10; ++id) {
        const platform::Instant at = t0 + platform::seconds(static_cast<double>(id));
        admission.arrive(id, "peer" + std::to_string(id), at);
        admission.handshakeEnded(id, Outcome::failed, at);
    }
    EXPECT_EQ(admission.failures("peer1"), 0u);
    EXPECT_EQ(admission.failures("peer2"), 0u);
    for (int n = 3; n <= 10; ++n) EXPECT_EQ(admission.failures("peer" + std::to_string(n)), 1u) << n;
}

} // namespace
} // namespace trovix::mobile::detail
