#pragma once
// LanAdmission — which connection of the LAN transfer receiver starts its TLS
// handshake when, which waits, and which is closed; private to the mobile
// module. Only a peer that completes the handshake has proven a folder's
// key, so what connections cost before it is bounded and shared out by the
// peer's address:
//
//   (1) Held: every connection from its acceptance until it ends, at most
//       maxConnections in all. One that comes when all places are held
//       takes the place of the newest connection, not yet past its
//       handshake, of the address that holds most such connections; when
//       its own address holds as many, it is the one closed. A session past
//       its handshake is never closed to make room.
//   (2) Handshakes: at most maxHandshakes at once, maxHandshakesPerPeer from
//       one address. A free slot goes to the waiting connection whose
//       address has the fewest handshakes running, then the fewest failed,
//       then the fewest connections held, then the one that came first; so
//       a phone beside addresses that hold many waits at most until the
//       first running handshake ends (its time limit).
//   (3) Back-off: from the (freeFailures + 1)-th failed handshake in a row
//       of an address (a wrong key, none within the time limit, a peer that
//       closes), its handshakes run one at a time and each starts no sooner
//       than firstBackoff after the last failure, doubled with each further
//       failure up to maxBackoff. A proven handshake clears the count. At
//       most maxRememberedPeers addresses are remembered (at least as many
//       as connections may be held); beyond, the one without connections
//       whose last failure is oldest is forgotten.
// A connection closed to make room, or when the receiver ends, counts as
// no failure.
//
// Pure bookkeeping on the times it is given: the receiver reports what
// happened and carries out what each call returns. Not thread-safe (the
// receiver calls it under its lock).

#include "Platform/Clock.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace trovix::mobile::detail {

class LanAdmission {
public:
    using Id = std::uint64_t;

    /// The receiver's are LanTransferReceiver's constants.
    struct Limits {
        std::size_t maxConnections;
        std::size_t maxHandshakes;
        std::size_t maxHandshakesPerPeer;
        unsigned freeFailures;
        platform::Duration firstBackoff;
        platform::Duration maxBackoff;
        std::size_t maxRememberedPeers;
    };

    /// What the receiver does now.
    struct Decision {
        /// arrive() only: false when the new connection is closed at once.
        bool accepted = true;
        /// A connection that is closed to make room for the new one.
        std::optional<Id> closed;
        /// Connections whose handshake starts now, in this order.
        std::vector<Id> started;
    };

    enum class Outcome {
        proven, ///< the handshake completed: the peer holds a folder's key
        failed, ///< it failed, timed out or the peer went
        cut,    ///< the receiver closed it (to make room, or ending)
    };

    explicit LanAdmission(Limits limits);

    /// A connection accepted from `peer` at `now`. `id` is new and larger
    /// than every earlier one.
    Decision arrive(Id id, const std::string& peer, platform::Instant now);
    /// The handshake of `id` (started) ended. A proven connection stays held
    /// until ended(); any other is gone.
    Decision handshakeEnded(Id id, Outcome outcome, platform::Instant now);
    /// `id` is gone (nothing when it is no longer held).
    Decision ended(Id id, platform::Instant now);
    /// Starts what a back-off that ended by `now` lets start.
    Decision wake(platform::Instant now) { return Decision{true, std::nullopt, startWhatMay(now)}; }
    /// When the earliest back-off of an address with a waiting connection
    /// ends; nothing when none waits for one.
    std::optional<platform::Instant> nextWake(platform::Instant now) const;

    std::size_t held() const { return connections.size(); }
    std::size_t waiting() const { return waitingIds.size(); }
    /// Failed handshakes in a row of `peer` (0 when it is not remembered).
    unsigned failures(const std::string& peer) const;

private:
    enum class State { waiting, handshaking, proven };
    struct Peer {
        std::size_t waiting = 0;
        std::size_t handshaking = 0;
        std::size_t proven = 0;
        unsigned failures = 0;
        platform::Instant lastFailure{};
        platform::Instant notBefore{};
        std::size_t unproven() const { return waiting + handshaking; }
    };
    using Peers = std::map<std::string, Peer>;
    struct Connection {
        Peers::iterator peer; ///< stays valid: an address with connections is never forgotten
        State state = State::waiting;
    };

    /// Its back-off keeps `peer` from starting another handshake at `now`.
    bool heldBack(const Peer& peer, platform::Instant now) const;
    /// Starts handshakes while slots are free, in the order of (2).
    std::vector<Id> startWhatMay(platform::Instant now);
    /// Forgets `id`; its address too when nothing of it is left to remember.
    void remove(std::map<Id, Connection>::iterator connection);
    void forgetIfIdle(Peers::iterator peer);

    const Limits limits;
    std::map<Id, Connection> connections; // every held connection, oldest first
    std::set<Id> waitingIds;              // those that wait for a slot, oldest first
    Peers peers;                          // addresses with connections or failures
    std::size_t handshakes = 0;
};

} // namespace trovix::mobile::detail
