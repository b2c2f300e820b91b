#include "Trovix/mobile/internal/LanAdmission.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace trovix::mobile::detail {

LanAdmission::LanAdmission(Limits limits) : limits(limits) {}

unsigned LanAdmission::failures(const std::string& peer) const {
    const auto found = peers.find(peer);
    return found == peers.end() ? 0 : found->second.failures;
}

bool LanAdmission::heldBack(const Peer& peer, platform::Instant now) const {
    return peer.failures > limits.freeFailures && (peer.handshaking > 0 || now < peer.notBefore);
}

std::optional<platform::Instant> LanAdmission::nextWake(platform::Instant now) const {
    std::optional<platform::Instant> earliest;
    for (const auto& [address, peer] : peers) {
        if (peer.waiting == 0 || peer.handshaking > 0 || !heldBack(peer, now)) continue;
        if (!earliest || peer.notBefore < *earliest) earliest = peer.notBefore;
    }
    return earliest;
}

std::vector<LanAdmission::Id> LanAdmission::startWhatMay(platform::Instant now) {
    std::vector<Id> started;
    while (handshakes < limits.maxHandshakes) {
        auto best = waitingIds.end();
        std::tuple<std::size_t, unsigned, std::size_t> bestRank;
        for (auto it = waitingIds.begin(); it != waitingIds.end(); ++it) {
            const Peer& peer = connections.at(*it).peer->second;
            if (peer.handshaking >= limits.maxHandshakesPerPeer || heldBack(peer, now)) continue;
            const auto rank = std::make_tuple(peer.handshaking, peer.failures, peer.unproven());
            // Strictly lower: among equals the one that came first keeps it.
            if (best == waitingIds.end() || rank < bestRank) {
                best = it;
                bestRank = rank;
            }
        }
        if (best == waitingIds.end()) break;
        Connection& connection = connections.at(*best);
        Peer& peer = connection.peer->second;
        connection.state = State::handshaking;
        --peer.waiting;
        ++peer.handshaking;
        ++handshakes;
        started.push_back(*best);
        waitingIds.erase(best);
    }
    return started;
}

LanAdmission::Decision LanAdmission::arrive(Id id, const std::string& address, platform::Instant now) {
    Decision decision;
    if (connections.size() >= limits.maxConnections) {
        const auto own = peers.find(address);
        const std::size_t ownHeld = own == peers.end() ? 0 : own->second.unproven();
        // The address holding most connections before their handshake, and its newest one.
        const Peer* top = nullptr;
        for (const auto& entry : connections) {
            const Peer& peer = entry.second.peer->second;
            if (!top || peer.unproven() > top->unproven()) top = &peer;
        }
        if (!top || top->unproven() <= ownHeld) {
            decision.accepted = false;
            return decision;
        }
        for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
            if (it->second.state == State::proven || &it->second.peer->second != top) continue;
            decision.closed = it->first;
            remove(std::next(it).base());
            break;
        }
    }
    const auto peer = peers.try_emplace(address).first;
    ++peer->second.waiting;
    connections.emplace(id, Connection{peer, State::waiting});
    waitingIds.insert(id);
    decision.started = startWhatMay(now);
    return decision;
}

LanAdmission::Decision LanAdmission::handshakeEnded(Id id, Outcome outcome, platform::Instant now) {
    const auto connection = connections.find(id);
    if (connection == connections.end() || connection->second.state != State::handshaking) return {};
    Peer& peer = connection->second.peer->second;
    switch (outcome) {
    case Outcome::proven:
        --peer.handshaking;
        ++peer.proven;
        --handshakes;
        peer.failures = 0;
        connection->second.state = State::proven;
        break;
    case Outcome::failed:
        ++peer.failures;
        peer.lastFailure = now;
        if (peer.failures > limits.freeFailures) {
            platform::Duration backoff = limits.firstBackoff;
            for (unsigned n = limits.freeFailures + 1; n < peer.failures && backoff < limits.maxBackoff; ++n)
                backoff *= 2;
            peer.notBefore = now + std::min(backoff, limits.maxBackoff);
        }
        remove(connection);
        break;
    case Outcome::cut:
        remove(connection);
        break;
    }
    return Decision{true, std::nullopt, startWhatMay(now)};
}

LanAdmission::Decision LanAdmission::ended(Id id, platform::Instant now) {
    const auto connection = connections.find(id);
    if (connection == connections.end()) return {};
    remove(connection);
    return Decision{true, std::nullopt, startWhatMay(now)};
}

void LanAdmission::remove(std::map<Id, Connection>::iterator connection) {
    const auto peer = connection->second.peer;
    switch (connection->second.state) {
    case State::waiting:
        --peer->second.waiting;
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
    if (peer->second.unproven() > 0 || peer->second.proven > 0) return;
    if (peer->second.failures == 0) {
        peers.erase(peer);
        return;
    }
    // Kept for its failures; beyond the bound the record that failed longest ago goes.
    if (peers.size() <= limits.maxRememberedPeers) return;
    auto oldest = peers.end();
    for (auto it = peers.begin(); it != peers.end(); ++it)
        if (it->second.unproven() + it->second.proven == 0 &&
            (oldest == peers.end() || it->second.lastFailure < oldest->second.lastFailure))
            oldest = it;
    if (oldest != peers.end()) peers.erase(oldest);
}

} // namespace trovix::mobile::detail
