/*
 * Queues connections and picks, one at a time, which may begin a handshake, from counts kept per
 * group and a shared token budget. A connection enters through arrive, waits until startWhatMay
 * picks it, and leaves through handshakeEnded, ended or by being displaced in arrive. Once such a
 * call has changed the books it runs startWhatMay, so a freed slot is used at once. A group's
 * counts must change together with its connections' states, and releaseToken must run before
 * remove, which settles no token.
 */
#include "Trovix/mobile/internal/LanAdmission.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>

namespace trovix::mobile::detail {

std::string lanPeerGroup(const std::string& address) {
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address; // IPv4 (or no address at all)
    char text[INET6_ADDRSTRLEN];
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        // The last four of the sixteen bytes hold the IPv4 address, so a peer counts in the same
        // group whichever way its address is written.
        in_addr v4{};
        std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
        return ::inet_ntop(AF_INET, &v4, text, sizeof text) ? std::string(text) : address;
    }
    std::memset(v6.s6_addr + 8, 0, 8);
    return ::inet_ntop(AF_INET6, &v6, text, sizeof text) ? std::string(text) + "/64" : address;
}

LanAdmission::LanAdmission(Limits limits) : limits(limits), tokens(static_cast<double>(limits.failureBurst)) {}

unsigned LanAdmission::failures(const std::string& group) const {
    const auto found = peers.find(group);
    return found == peers.end() ? 0 : found->second.failures;
}

bool LanAdmission::trusted(const std::string& group) const {
    const auto found = peers.find(group);
    // A group's record goes with its last connection, but its entry in trustedSince stays, so
    // trust outlives the sessions.
    return found == peers.end() ? trustedSince.contains(group) : isTrusted(found->second);
}

bool LanAdmission::heldBack(const Peer& peer, platform::Instant now) const {
    return peer.failures > limits.freeFailures && (peer.handshaking > 0 || now < peer.notBefore);
}

void LanAdmission::refill(platform::Instant now) {
    // The first call only sets the mark. A time at or before the mark adds nothing and doesn't
    // move it back, or the same span would be paid twice. Fractions are kept: at 2 tokens a
    // second, 0.25 s adds 0.5.
    if (refilledAt && now > *refilledAt)
        tokens = std::min(static_cast<double>(limits.failureBurst),
                          tokens + limits.failuresPerSecond * platform::toSeconds(now - *refilledAt));
    if (!refilledAt || now > *refilledAt) refilledAt = now;
}

void LanAdmission::releaseToken(Connection& connection, bool giveBack) {
    // Goes by what was taken at the start, not by isTrusted, since the group may gain or lose
    // trust while the handshake runs. Clearing the flag makes a second call do nothing, so
    // untrustedHandshakes falls once per token.
    if (!connection.tookToken) return;
    connection.tookToken = false;
    --untrustedHandshakes;
    if (giveBack) tokens = std::min(static_cast<double>(limits.failureBurst), tokens + 1);
}

std::optional<platform::Instant> LanAdmission::nextWake(platform::Instant now) {
    refill(now);
    std::optional<platform::Instant> earliest;
    const auto consider = [&](platform::Instant at) {
        if (!earliest || at < *earliest) earliest = at;
    };
    bool wantsToken = false;
    for (const auto& [id, connection] : waitingIds) {
        const Peer& peer = connection->second.peer->second;
        // While another handshake of the group runs, notBefore isn't reported: the end of that
        // handshake looks for starts itself.
        if (peer.handshaking == 0 && heldBack(peer, now)) consider(peer.notBefore);
        else if (!isTrusted(peer)) wantsToken = true;
    }
    // With 0.25 tokens and 0.5 coming back a second, the wait is 0.75 / 0.5 = 1.5 s. At a rate of
    // zero no time is given, which also avoids the division.
    if (wantsToken && tokens < 1 && limits.failuresPerSecond > 0)
        consider(now + platform::seconds((1 - tokens) / limits.failuresPerSecond));
    return earliest;
}

std::vector<LanAdmission::Id> LanAdmission::startWhatMay(platform::Instant now) {
    refill(now);
    std::vector<Id> started;
    // The inner min keeps the unsigned subtraction from wrapping: with 8 slots and 12 set aside
    // for trusted groups, 0 are left for the others.
    const std::size_t untrustedSlots = limits.maxHandshakes - std::min(limits.trustedSlots, limits.maxHandshakes);
    // The search starts over after each pick, because a start changes the group's counts, the
    // slots and the tokens that the next choice depends on.
    while (handshakes < limits.maxHandshakes) {
        const bool untrustedMay = untrustedHandshakes < untrustedSlots && tokens >= 1;
        auto best = waitingIds.end();
        std::tuple<bool, std::size_t, unsigned, std::size_t> bestRank;
        for (auto it = waitingIds.begin(); it != waitingIds.end(); ++it) {
            const Peer& peer = it->second->second.peer->second;
            const bool trustedPeer = isTrusted(peer);
            if ((!trustedPeer && !untrustedMay) || peer.handshaking >= limits.maxHandshakesPerPeer ||
                heldBack(peer, now))
                continue;
            // Compared from left to right, and false sorts before true: (false, 1, 0, 2) of a
            // trusted group beats (true, 0, 0, 1). Sessions past their handshake don't count here.
            const auto rank = std::make_tuple(!trustedPeer, peer.handshaking, peer.failures, peer.unproven());
            // Strictly lower: among equals the one that came first keeps it.
            if (best == waitingIds.end() || rank < bestRank) {
                best = it;
                bestRank = rank;
            }
        }
        if (best == waitingIds.end()) break;
        Connection& connection = best->second->second;
        Peer& peer = connection.peer->second;
        connection.state = State::handshaking;
        if (!isTrusted(peer)) {
            connection.tookToken = true;
            tokens -= 1;
            ++untrustedHandshakes;
        }
        --peer.waiting;
        ++peer.handshaking;
        ++handshakes;
        started.push_back(best->first);
        waitingIds.erase(best);
    }
    return started;
}

LanAdmission::Decision LanAdmission::arrive(Id id, const std::string& group, platform::Instant now) {
    Decision decision;
    if (connections.size() >= limits.maxConnections) {
        const auto own = peers.find(group);
        const std::size_t ownHeld = own == peers.end() ? 0 : own->second.unproven();
        // The group holding most connections before their handshake, and its newest one.
        const Peer* top = nullptr;
        // Walks the connections rather than peers, which may also hold many groups remembered only
        // for failures.
        for (const auto& entry : connections) {
            const Peer& peer = entry.second.peer->second;
            if (!top || peer.unproven() > top->unproven()) top = &peer;
        }
        // With 3 unproven connections in the newcomer's group, the top group must have at least 4
        // to lose one. If all held connections are proven, the top count is 0 and the newcomer is
        // refused, before any record is made for it.
        if (!top || top->unproven() <= ownHeld) {
            decision.accepted = false;
            return decision;
        }
        // Ids grow with each arrival, so the reverse walk meets the group's newest connection
        // first.
        for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
            if (it->second.state == State::proven || &it->second.peer->second != top) continue;
            decision.closed = it->first;
            releaseToken(it->second, false);
            // Turns the reverse iterator into a forward one to the same element. The erasure
            // invalidates the loop's iterator and may delete the record behind `top`, so neither
            // is used afterwards.
            remove(std::next(it).base());
            break;
        }
    }
    auto [peer, made] = peers.try_emplace(group);
    // Only a new record needs this copy; setTrusted keeps the flag of an existing one in step.
    if (made) peer->second.trusted = trustedSince.contains(group);
    ++peer->second.waiting;
    waitingIds.emplace(id, connections.emplace(id, Connection{peer, State::waiting, false}).first);
    decision.started = startWhatMay(now);
    return decision;
}

LanAdmission::Decision LanAdmission::handshakeEnded(Id id, Outcome outcome, platform::Instant now) {
    const auto connection = connections.find(id);
    // An id already displaced by arrive, or reported twice, changes nothing and starts nothing.
    if (connection == connections.end() || connection->second.state != State::handshaking) return {};
    const auto peerAt = connection->second.peer;
    Peer& peer = peerAt->second;
    bool slowed = false;
    switch (outcome) {
    // The connection stays held, so its counts are moved here by hand instead of through remove.
    // An old notBefore may remain, as heldBack ignores it once the failures are cleared.
    case Outcome::proven:
        releaseToken(connection->second, true);
        --peer.handshaking;
        ++peer.proven;
        --handshakes;
        peer.failures = 0;
        if (peer.failedAt) {
            failedOrder.erase(*peer.failedAt);
            peer.failedAt.reset();
        }
        setTrusted(peerAt, true, now);
        connection->second.state = State::proven;
        break;
    case Outcome::failed:
        releaseToken(connection->second, false);
        // Counted before remove, which would otherwise forget a group that has no other
        // connection.
        ++peer.failures;
        if (peer.failedAt) failedOrder.erase(*peer.failedAt);
        // Moving the group to the end keeps failedOrder sorted by last failure, with one entry per
        // group.
        peer.failedAt = failedOrder.insert(failedOrder.end(), peerAt->first);
        if (peer.failures > limits.freeFailures) {
            slowed = peer.failures == limits.freeFailures + 1;
            platform::Duration backoff = limits.firstBackoff;
            // With freeFailures 2, firstBackoff 1 s and maxBackoff 10 s, failures 3 to 7 give 1,
            // 2, 4, 8 and 10 s. Doubling stops at the maximum, so a long row of failures can't
            // overflow the duration.
            for (unsigned n = limits.freeFailures + 1; n < peer.failures && backoff < limits.maxBackoff; ++n)
                backoff *= 2;
            peer.notBefore = now + std::min(backoff, limits.maxBackoff);
            if (peer.trusted) setTrusted(peerAt, false, now);
        }
        remove(connection);
        trimFailures();
        break;
    case Outcome::cut:
        releaseToken(connection->second, false);
        remove(connection);
        break;
    }
    return Decision{true, std::nullopt, startWhatMay(now), slowed};
}

LanAdmission::Decision LanAdmission::ended(Id id, platform::Instant now) {
    const auto connection = connections.find(id);
    if (connection == connections.end()) return {};
    // Does nothing for a waiting or proven connection; one still handshaking loses its token, but
    // its group gains no failure.
    releaseToken(connection->second, false);
    remove(connection);
    return Decision{true, std::nullopt, startWhatMay(now), false};
}

void LanAdmission::setTrusted(Peers::iterator peer, bool trusted, platform::Instant now) {
    peer->second.trusted = trusted;
    if (!trusted) {
        trustedSince.erase(peer->first);
        return;
    }
    trustedSince[peer->first] = now;
    if (trustedSince.size() <= limits.maxTrustedPeers) return;
    // The group that proved its key longest ago is no longer trusted (a few
    // hundred at most: the walk stays small).
    auto oldest = trustedSince.begin();
    for (auto it = trustedSince.begin(); it != trustedSince.end(); ++it)
        if (it->second < oldest->second) oldest = it;
    // The displaced group may still have connections; without this its record would go on counting
    // as trusted with no entry in trustedSince.
    if (const auto record = peers.find(oldest->first); record != peers.end()) record->second.trusted = false;
    trustedSince.erase(oldest);
}

void LanAdmission::remove(std::map<Id, Connection>::iterator connection) {
    const auto peer = connection->second.peer;
    switch (connection->second.state) {
    case State::waiting:
        --peer->second.waiting;
        // Must precede the erasure from connections, since the waiting entry holds an iterator to
        // that element.
        waitingIds.erase(connection->first);
        break;
    case State::handshaking:
        --peer->second.handshaking;
        --handshakes;
        break;
    case State::proven:
        --peer->second.proven;
        break;
    }
    connections.erase(connection);
    forgetIfIdle(peer);
}

void LanAdmission::forgetIfIdle(Peers::iterator peer) {
    if (peer->second.held() > 0 || peer->second.failures > 0) return; // kept for its failures (trimFailures)
    // May leave references to the group dangling, so callers don't touch the group after remove
    // unless a failure keeps it.
    peers.erase(peer);
}

void LanAdmission::trimFailures() {
    // Groups with connections are kept: at most maxConnections are passed over.
    for (auto it = failedOrder.begin(); failedOrder.size() > limits.maxRememberedPeers && it != failedOrder.end();) {
        const auto peer = peers.find(*it);
        if (peer != peers.end() && peer->second.held() > 0) {
            ++it;
            continue;
        }
        // The name is looked up before its list entry goes. Erasing the record as well drops the
        // failure count and back-off, so the group starts again from zero.
        it = failedOrder.erase(it);
        if (peer != peers.end()) peers.erase(peer);
    }
}

} // namespace trovix::mobile::detail
