// Which connection of the LAN receiver starts its handshake, waits or goes:
// the groups addresses count in, the order of free slots, the places at the
// limit, the budget of failed handshakes all groups share, the groups that
// proved a key, and the back-off of a group whose handshakes fail, on small
// limits and given times.
#include "Trovix/mobile/internal/LanAdmission.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace trovix::mobile::detail {
namespace {

using Outcome = LanAdmission::Outcome;
using Ids = std::vector<LanAdmission::Id>;

const platform::Instant t0{};

LanAdmission::Limits smallLimits() {
    return {.maxConnections = 6,
            .maxHandshakes = 2,
            .maxHandshakesPerPeer = 2,
            .trustedSlots = 0,
            .freeFailures = 2,
            .firstBackoff = platform::seconds(1),
            .maxBackoff = platform::seconds(4),
            .maxRememberedPeers = 8,
            .maxTrustedPeers = 2,
            .failureBurst = 100,
            .failuresPerSecond = 100};
}

TEST(LanAdmissionTest, anIpv6AddressCountsAsItsSlash64AndAMappedIpv4AddressAsItself) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"192.168.1.5", "192.168.1.5"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
        {"fe80::1", "fe80::/64"},
        {"::1", "::/64"},
        {"?", "?"},
    };
    for (const auto& [address, group] : cases) EXPECT_EQ(lanPeerGroup(address), group) << address;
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
    EXPECT_EQ(admission.handshakeEnded(1, Outcome::cut, t0).started, Ids{5});
    // a and c run none now, neither has failed, and c holds less.
    EXPECT_EQ(admission.handshakeEnded(2, Outcome::cut, t0).started, Ids{6});
    // Only a waits: its oldest.
    EXPECT_EQ(admission.handshakeEnded(5, Outcome::failed, t0).started, Ids{3});
    EXPECT_EQ(admission.failures("b"), 1u);
    EXPECT_EQ(admission.failures("a"), 0u) << "a connection the receiver closed is no failure";
    // b runs none, a one; then b proves the key: its next connection goes
    // before a's, which waited longer.
    admission.arrive(7, "b", t0);
    EXPECT_EQ(admission.handshakeEnded(6, Outcome::failed, t0).started, Ids{7});
    EXPECT_EQ(admission.handshakeEnded(7, Outcome::proven, t0).started, Ids{4});
    EXPECT_TRUE(admission.trusted("b"));
    admission.arrive(8, "a", t0);
    admission.arrive(9, "b", t0);
    EXPECT_EQ(admission.handshakeEnded(3, Outcome::failed, t0).started, Ids{9});
    EXPECT_EQ(admission.ended(7, t0).started, Ids{}) << "a proven session frees no slot, only its place";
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

// All groups without the key share one budget of failed handshakes: a
// burst, then so many a second, however many groups there are. A proven
// handshake gives its token back; a failed one, or one closed to make room,
// has spent it.
TEST(LanAdmissionTest, groupsWithoutTheKeyShareOneBudgetOfFailedHandshakes) {
    auto limits = smallLimits();
    limits.maxConnections = 50;
    limits.maxHandshakes = 4;
    limits.failureBurst = 3;
    limits.failuresPerSecond = 2;
    LanAdmission admission(limits);
    platform::Instant now = t0;
    LanAdmission::Id next = 1;
    const auto fresh = [&] { return "peer" + std::to_string(next); };

    // Three start at once (the burst); the fourth of four free slots waits for a token.
    for (int i = 0; i < 3; ++i, ++next) EXPECT_EQ(admission.arrive(next, fresh(), now).started, Ids{next});
    EXPECT_TRUE(admission.arrive(next++, fresh(), now).started.empty());
    EXPECT_EQ(admission.nextWake(now), now + platform::seconds(0.5));
    // A failure gives nothing back; a proven handshake gives its token back.
    EXPECT_TRUE(admission.handshakeEnded(1, Outcome::failed, now).started.empty());
    EXPECT_EQ(admission.handshakeEnded(2, Outcome::proven, now).started, Ids{4});
    EXPECT_TRUE(admission.arrive(next++, fresh(), now).started.empty());
    // Half a second brings one, whichever group waits.
    EXPECT_TRUE(admission.wake(now + platform::seconds(0.4)).started.empty());
    now += platform::seconds(0.5);
    EXPECT_EQ(admission.wake(now).started, Ids{5});

    // Many groups failing as fast as they may: two a second, not more.
    for (LanAdmission::Id id : {3, 4, 5}) admission.handshakeEnded(id, Outcome::failed, now);
    std::size_t failed = 0;
    for (int tick = 0; tick < 40; ++tick) {
        now += platform::seconds(0.25);
        Ids begun;
        const auto take = [&](const Ids& started) { begun.insert(begun.end(), started.begin(), started.end()); };
        for (int i = 0; i < 4; ++i, ++next) take(admission.arrive(next, fresh(), now).started);
        take(admission.wake(now).started);
        while (!begun.empty()) {
            const auto id = begun.back();
            begun.pop_back();
            ++failed;
            take(admission.handshakeEnded(id, Outcome::failed, now).started);
        }
    }
    EXPECT_EQ(failed, 20u) << "ten seconds, two a second";

    // A handshake closed to make room has spent its token as well.
    auto tight = smallLimits();
    tight.maxConnections = 2;
    tight.failureBurst = 2;
    tight.failuresPerSecond = 1;
    LanAdmission small(tight);
    EXPECT_EQ(small.arrive(1, "x", t0).started, Ids{1});
    EXPECT_EQ(small.arrive(2, "x", t0).started, Ids{2});
    const auto room = small.arrive(3, "y", t0);
    EXPECT_EQ(room.closed, 2u);
    EXPECT_TRUE(room.started.empty()) << "no token is left for it";
    EXPECT_EQ(small.nextWake(t0), t0 + platform::seconds(1));
}

// A group that proved the key takes no token and may use slots kept for
// such groups, so a phone gets its handshake at once whatever the others
// hold; more failures in a row than are free end its trust. The groups that
// proved it last are remembered.
TEST(LanAdmissionTest, aGroupThatProvedTheKeyNeedsNoTokenAndHasSlotsOfItsOwn) {
    auto limits = smallLimits();
    limits.maxConnections = 20;
    limits.maxHandshakes = 3;
    limits.maxHandshakesPerPeer = 3;
    limits.trustedSlots = 1;
    limits.failureBurst = 2;
    limits.failuresPerSecond = 1;
    LanAdmission admission(limits);
    EXPECT_EQ(admission.arrive(1, "phone", t0).started, Ids{1});
    admission.handshakeEnded(1, Outcome::proven, t0);
    admission.ended(1, t0);
    EXPECT_TRUE(admission.trusted("phone")) << "remembered without connections";

    // Others take the two slots that are not kept, and the budget.
    EXPECT_EQ(admission.arrive(2, "x", t0).started, Ids{2});
    EXPECT_EQ(admission.arrive(3, "y", t0).started, Ids{3});
    EXPECT_TRUE(admission.arrive(4, "z", t0).started.empty()) << "the kept slot is not for z";
    EXPECT_EQ(admission.arrive(5, "phone", t0).started, Ids{5}) << "the phone takes the kept slot, without a token";
    EXPECT_TRUE(admission.handshakeEnded(2, Outcome::failed, t0).started.empty()) << "no token for z";
    EXPECT_EQ(admission.arrive(6, "phone", t0).started, Ids{6}) << "a free slot, without a token";

    // Free failures keep its trust; one more ends it.
    EXPECT_TRUE(admission.handshakeEnded(5, Outcome::failed, t0).started.empty());
    admission.handshakeEnded(6, Outcome::failed, t0);
    EXPECT_TRUE(admission.trusted("phone"));
    EXPECT_EQ(admission.arrive(7, "phone", t0).started, Ids{7});
    EXPECT_TRUE(admission.handshakeEnded(7, Outcome::failed, t0).slowed);
    EXPECT_FALSE(admission.trusted("phone"));

    // Two groups are remembered: a third that proves the key pushes out the one that proved it first.
    LanAdmission few(smallLimits());
    LanAdmission::Id id = 1;
    for (const char* group : {"p", "q", "r"}) {
        few.arrive(id, group, t0 + platform::seconds(static_cast<double>(id)));
        few.handshakeEnded(id, Outcome::proven, t0 + platform::seconds(static_cast<double>(id)));
        few.ended(id, t0);
        ++id;
    }
    EXPECT_FALSE(few.trusted("p"));
    EXPECT_TRUE(few.trusted("q"));
    EXPECT_TRUE(few.trusted("r"));
}

TEST(LanAdmissionTest, anAddressWhoseHandshakesFailIsSlowedUntilOneProvesTheKey) {
    LanAdmission admission(smallLimits());
    platform::Instant now = t0;
    LanAdmission::Id next = 1;
    // Two failures are free, and so is the handshake after them.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(admission.arrive(next, "a", now).started, Ids{next});
        EXPECT_EQ(admission.handshakeEnded(next++, Outcome::failed, now).slowed, i == 2);
    }
    // From then on one at a time, 1, 2, 4 and then 4 s after the last failure.
    for (const double wait : {1.0, 2.0, 4.0, 4.0}) {
        SCOPED_TRACE(wait);
        EXPECT_TRUE(admission.arrive(next, "a", now).started.empty());
        EXPECT_EQ(admission.arrive(next + 1, "b", now).started, Ids{next + 1}) << "another address is not held back";
        admission.handshakeEnded(next + 1, Outcome::cut, now);
        EXPECT_EQ(admission.nextWake(now), now + platform::seconds(wait));
        EXPECT_TRUE(admission.wake(now + platform::seconds(wait) - platform::seconds(0.001)).started.empty());
        now += platform::seconds(wait);
        EXPECT_EQ(admission.wake(now).started, Ids{next});
        EXPECT_TRUE(admission.arrive(next + 2, "a", now).started.empty()) << "one at a time";
        const auto failed = admission.handshakeEnded(next, Outcome::failed, now);
        EXPECT_TRUE(failed.started.empty());
        EXPECT_FALSE(failed.slowed) << "said once, when it began";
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
