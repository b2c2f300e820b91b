#pragma once
// LanAdmission — which connection of the LAN transfer receiver starts its TLS
// handshake when, which waits, and which is closed; private to the mobile
// module. Only a peer that completes the handshake has proven a folder's
// key, so what connections cost before it is bounded for all peers together
// and shared out by the peer's group: its IPv4 address, or the /64 of its
// IPv6 address (a host has a whole /64 to choose from), lanPeerGroup().
//
//   (1) Held: every connection from its acceptance until it ends, at most
//       maxConnections in all. One that comes when all places are held
//       takes the place of the newest connection, not yet past its
//       handshake, of the group that holds most such connections; when its
//       own group holds as many, it is the one closed. A session past its
//       handshake is never closed to make room.
//   (2) Handshakes: at most maxHandshakes at once, maxHandshakesPerPeer of
//       one group; trustedSlots of them only for trusted groups (4). A free
//       slot goes to the waiting connection of a trusted group first, then
//       to the one whose group has the fewest handshakes running, then the
//       fewest failed, then the fewest connections held, then the one that
//       came first.
//   (3) Budget: a handshake of a group that is not trusted takes one of
//       failureBurst tokens, which come back at failuresPerSecond; one that
//       proves the key gives its token back (one closed to make room has
//       cost a start all the same).
//       So all peers without the key together fail at most failureBurst
//       handshakes, and failuresPerSecond a second after that, however
//       many addresses they come from; their connections wait meanwhile.
//   (4) Back-off: from the (freeFailures + 1)-th failed handshake in a row
//       of a group (a wrong key, none within the time limit, a peer that
//       closes), its handshakes run one at a time and each starts no sooner
//       than firstBackoff after the last failure, doubled with each further
//       failure up to maxBackoff. A proven handshake clears the count. At
//       most maxRememberedPeers groups are remembered with failures (at
//       least as many as connections may be held); beyond, the one without
//       connections whose last failure is oldest is forgotten.
//   (5) Trusted: a group whose handshake proved the key, until more than
//       freeFailures of its handshakes failed in a row since; the
//       maxTrustedPeers that proved it last are remembered. A trusted
//       group's handshakes take no token and have slots of their own, so a
//       phone that proved its key before starts its handshake at once
//       whatever others hold.
// A connection closed to make room, or when the receiver ends, counts as
// no failure.
//
// Pure bookkeeping on the times it is given: the receiver reports what
// happened and carries out what each call returns. Not thread-safe (the
// receiver calls it under its lock). Every call costs at most a walk over
// the connections held, never one over the groups remembered.

#include "Platform/Clock.hpp"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trovix::mobile::detail {

/// The group a peer address counts in: an IPv4 address as it is (also one
/// written as an IPv4-mapped IPv6 address), an IPv6 address as its /64
/// ("2001:db8:1:2::/64"); any other text as it stands.
std::string lanPeerGroup(const std::string& address);

class LanAdmission {
public:
    using Id = std::uint64_t;

    /// The receiver's are LanTransferReceiver's constants.
    struct Limits {
        std::size_t maxConnections;
        std::size_t maxHandshakes;
        std::size_t maxHandshakesPerPeer;
        std::size_t trustedSlots;
        unsigned freeFailures;
        platform::Duration firstBackoff;
        platform::Duration maxBackoff;
        std::size_t maxRememberedPeers;
        std::size_t maxTrustedPeers;
        std::size_t failureBurst;
        double failuresPerSecond;
    };

    /// What the receiver does now.
    struct Decision {
        /// arrive() only: false when the new connection is closed at once.
        bool accepted = true;
        /// A connection that is closed to make room for the new one.
        std::optional<Id> closed;
        /// Connections whose handshake starts now, in this order.
        std::vector<Id> started;
        /// handshakeEnded() only: this failure began its group's back-off.
        bool slowed = false;
    };

    enum class Outcome {
        proven, ///< the handshake completed: the peer holds a folder's key
        failed, ///< it failed, timed out or the peer went
        cut,    ///< the receiver closed it (to make room, or ending)
    };

    explicit LanAdmission(Limits limits);

    /// A connection accepted from `group` at `now`. `id` is new and larger
    /// than every earlier one.
    Decision arrive(Id id, const std::string& group, platform::Instant now);
    /// The handshake of `id` (started) ended. A proven connection stays held
    /// until ended(); any other is gone.
    Decision handshakeEnded(Id id, Outcome outcome, platform::Instant now);
    /// `id` is gone (nothing when it is no longer held).
    Decision ended(Id id, platform::Instant now);
    /// Starts what an ended back-off or a returned token lets start.
    Decision wake(platform::Instant now) { return Decision{true, std::nullopt, startWhatMay(now), false}; }
    /// When a connection that waits may start next for want of a token or
    /// the end of its group's back-off; nothing when none waits for either.
    std::optional<platform::Instant> nextWake(platform::Instant now);

    std::size_t held() const { return connections.size(); }
    std::size_t waiting() const { return waitingIds.size(); }
    /// Failed handshakes in a row of `group` (0 when it is not remembered).
    unsigned failures(const std::string& group) const;
    bool trusted(const std::string& group) const;

private:
    enum class State { waiting, handshaking, proven };
    struct Peer {
        std::size_t waiting = 0;
        std::size_t handshaking = 0;
        std::size_t proven = 0;
        unsigned failures = 0;
        bool trusted = false; ///< its group is in trustedSince
        platform::Instant notBefore{};
        /// Its place in `failedOrder` while it has failures.
        std::optional<std::list<std::string>::iterator> failedAt;
        std::size_t unproven() const { return waiting + handshaking; }
        std::size_t held() const { return unproven() + proven; }
    };
    using Peers = std::map<std::string, Peer>;
    struct Connection {
        Peers::iterator peer; ///< stays valid: a group with connections is never forgotten
        State state = State::waiting;
        bool tookToken = false;
    };

    bool isTrusted(const Peer& peer) const { return peer.trusted && peer.failures <= limits.freeFailures; }
    /// Its back-off keeps `peer` from starting another handshake at `now`.
    bool heldBack(const Peer& peer, platform::Instant now) const;
    /// Adds the tokens that came back by `now`.
    void refill(platform::Instant now);
    /// The handshake of `connection` no longer holds its token; a proven
    /// one gives it back (`giveBack`), any other has spent it.
    void releaseToken(Connection& connection, bool giveBack);
    /// Starts handshakes while slots (and tokens) allow, in the order of (2).
    std::vector<Id> startWhatMay(platform::Instant now);
    /// Forgets `id`; its group too when nothing of it is left to remember.
    void remove(std::map<Id, Connection>::iterator connection);
    void forgetIfIdle(Peers::iterator peer);
    /// Forgets failure records, oldest failure first, beyond the bound.
    void trimFailures();
    /// Remembers `peer` as trusted, or forgets it.
    void setTrusted(Peers::iterator peer, bool trusted, platform::Instant now);

    const Limits limits;
    std::map<Id, Connection> connections; // every held connection, oldest first
    std::map<Id, std::map<Id, Connection>::iterator> waitingIds; // those that wait for a slot, oldest first
    Peers peers;                          // groups with connections or failures
    std::list<std::string> failedOrder;   // groups with failures, oldest last failure first
    std::map<std::string, platform::Instant> trustedSince; // groups that proved a key, when they last did
    std::size_t handshakes = 0;
    std::size_t untrustedHandshakes = 0;
    double tokens = 0;
    std::optional<platform::Instant> refilledAt;
};

} // namespace trovix::mobile::detail
