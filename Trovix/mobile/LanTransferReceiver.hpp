#pragma once
// LanTransferReceiver — this computer's side of LanTransferProtocol: one TLS
// listener on any free port for the folders shared with the phone, announced
// as "_trxxfer._tcp" when an avahi daemon runs, one session per connection,
// each storing one file below its shared folder and handing it to onReceived.
//
// Folder set: updateFolders (the connection manager's folder listener) turns
// the HTTP folders into identity/key/root triples and hands them to the
// receiver's queue. Its signature (sorted "identity|root|sha256(key)") decides:
// the same set (in any order) changes nothing while a listener exists; any
// other set stops the listener and starts a new one (new keys, new
// announcement); an empty set leaves none. Running sessions keep the folder
// copy they took when accepted.
//
// Session: TLS handshake (the pre-shared key found by identity) within 5 s of
// its start → challenge → request → checks → "ready" → bytes → "done". A
// watchdog every 15 s closes a connection idle for more than 60 s. Both
// timers run on the scheduler, so tests step a manual clock.
//
// Storing (a received file never replaces another and is never seen half
// written): the folders above the target are reached from the shared folder's
// root through directory handles that never follow a symbolic link (missing
// ones are created); the bytes go to an unnamed O_TMPFILE file in the target
// folder (or, where the file system lacks it, a hidden temporary file), are
// synced and then linked (renamed without replacing) under the first free
// name of "name.ext", "name 1.ext", "name 2.ext", … (a base shortened where a
// numbered name would be too long). Nothing is created before the request has
// passed every check (a name longer than the shared folder's file system
// holds is refused as "path", and so, before "ready", is a file whose every
// name is taken); a failed session leaves nothing behind.
//
// Bounds: only a peer that finished the handshake holds the folder's key, so
// the limits fall on connections before it, for all peers together and shared
// out by peer group, an IPv4 address or an IPv6 /64 (internal/LanAdmission.hpp):
// at most maxConnections held in all, a new one at the limit taking the place
// of the newest connection before its handshake of the group that holds most
// (or closed, when its own holds as many); at most maxHandshakes handshakes
// at once and maxHandshakesPerPeer of one group, a free slot going first to a
// group that proved a key before (trustedHandshakeSlots are kept for such
// groups), then to the group with the fewest running; handshakes of the
// other groups take a token each of handshakeFailureBurst, given back when
// the handshake proves the key and else renewed at handshakeFailuresPerSecond,
// so peers without the key fail at most that many handshakes a second
// however many addresses they use; and from the (handshakeFailuresAllowed +
// 1)-th failed handshake in a row of a group on, its handshakes run one at a
// time, each firstHandshakeBackoff (doubling up to maxHandshakeBackoff) after
// its last failure. Sessions past the handshake are not limited otherwise. A
// request of at most 64 KiB; one 1 MiB buffer per session.
//
// Log: a connection is logged ("[LAN] connection from <address>:<port>") once
// its handshake proved a key, and so is everything that session does.
// Connections that prove none are counted, not logged one by one: the first
// of them starts an interval of summaryInterval, after which one line says
// how many failed their handshake, did not finish it in time, were closed to
// make room or refused at the limit, waited for a slot, and how many groups
// were slowed down:
//   "[LAN] connections without a proven key in the last 60 s: F failed their
//    handshake, T did not finish it within 5 s, C closed to make room, R
//    refused at the limit; W waited for a handshake slot, S addresses slowed down"
//
// Threading: updateFolders and the queries from any thread. The listener
// lives on the receiver's own queue thread; each session runs on a thread of
// its own; onReceived is called on the session's thread after the session
// ended. The destructor closes every connection and waits for the sessions.

#include "Platform/Scheduler.hpp"
#include "Trovix/mobile/LanTransferProtocol.hpp"
#include "Trovix/mobile/MobileSharedFolders.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace trovix::mobile {

namespace detail {
class LanAdmission;
}
struct LanSession;

class LanTransferReceiver {
public:
    /// The TLS handshake of a connection, from its start.
    static constexpr double handshakeTimeout = 5.0;
    static constexpr double watchdogInterval = 15.0;
    static constexpr double idleLimit = 60.0;
    /// Room kept free on the shared folder's volume beyond the file.
    static constexpr std::uint64_t freeSpaceReserve = 200ull * 1024 * 1024;
    /// Names tried for a received file ("name", "name 1", …) before it is refused.
    static constexpr unsigned maxNumberedNames = 100'000;
    /// The most bytes read (and held) at once while receiving a file.
    static constexpr std::size_t chunkSize = 1024 * 1024;
    /// A flood of connections must not exhaust descriptors, threads or memory,
    /// nor keep the phone out.
    static constexpr std::size_t maxHandshakesPerPeer = 8;
    static constexpr std::size_t maxHandshakes = 32;
    static constexpr std::size_t maxConnections = 256;
    /// Handshake slots only groups that proved a key before may take.
    static constexpr std::size_t trustedHandshakeSlots = 4;
    /// Failed handshakes cost a key exchange each: a group that fails
    /// more often than this in a row is slowed down.
    static constexpr unsigned handshakeFailuresAllowed = 3;
    static constexpr double firstHandshakeBackoff = 1.0;
    static constexpr double maxHandshakeBackoff = 16.0;
    /// Groups remembered with their failures, at least maxConnections: the
    /// addresses of a /18 subnet.
    static constexpr std::size_t maxRememberedPeers = 16384;
    /// Groups remembered as having proved a key.
    static constexpr std::size_t maxTrustedPeers = 256;
    /// The failed handshakes all peers without the key together may cost: a
    /// burst, then so many a second (a key exchange is well under a
    /// millisecond of one core).
    static constexpr std::size_t handshakeFailureBurst = 32;
    static constexpr double handshakeFailuresPerSecond = 16;
    /// At the limit each accepted connection is refused or closes another:
    /// at most so many such accepts a window, the rest wait in the listen
    /// queue, so a flood costs a bounded share of a core however fast its
    /// peers re-open (a phone waits in the queue for at most its length).
    static constexpr std::size_t maxCrowdedAccepts = 200;
    static constexpr double crowdedAcceptWindow = 0.1;
    /// Connections that prove no key are summarised once per interval.
    static constexpr double summaryInterval = 60.0;

    struct Folder {
        std::string identity;
        LanFolderKey key{};
        std::filesystem::path rootFolderUrl;
    };

    struct Environment {
        /// 0: any free port.
        std::uint16_t port = 0;
        /// Announce the service over avahi.
        bool advertise = false;
        /// After each stored file: the file and its shared folder's root.
        std::function<void(const std::filesystem::path& file, const std::filesystem::path& sharedRoot)> onReceived;
        /// Bytes available on the volume of a folder; nothing when unknown
        /// (counts as room). statvfs when unset.
        std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> freeSpace;
        /// One log line; ula::logMessage when unset.
        std::function<void(const std::string&)> log;
        /// The timers' scheduler; the shared one when unset.
        platform::Scheduler* scheduler = nullptr;
    };

    explicit LanTransferReceiver(Environment environment);
    ~LanTransferReceiver();
    LanTransferReceiver(const LanTransferReceiver&) = delete;
    LanTransferReceiver& operator=(const LanTransferReceiver&) = delete;

    /// The folders of `items` (identity and key from the item's credential),
    /// handed to the queue; returns at once.
    void updateFolders(const std::vector<SharedFolderSnapshot>& items);

    /// The port of the current listener; nothing without one.
    std::optional<std::uint16_t> readyPort() const;
    /// Sessions running now (handshakes included).
    std::size_t sessionCount() const;
    /// Connections waiting for their handshake to start.
    std::size_t waitingCount() const;

    /// What became of connections that proved no key (the log's summary).
    struct UnprovenCounts {
        std::size_t failed = 0;   ///< their handshake failed (a wrong key, a peer that went)
        std::size_t timedOut = 0; ///< not done within handshakeTimeout
        std::size_t madeRoom = 0; ///< closed for a newcomer at the limit
        std::size_t refused = 0;  ///< closed at once at the limit
        std::size_t waited = 0;   ///< waited for a handshake slot
        std::size_t slowed = 0;   ///< groups whose back-off began
    };
    /// Since the receiver was made.
    UnprovenCounts unprovenCounts() const;
    /// Waits until the queue has run what was handed to it so far. Not from
    /// onReceived or the log.
    void waitUntilIdle();

    /// "identity|root|sha256(key)" of every folder, sorted.
    static std::vector<std::string> folderSignature(const std::vector<Folder>& folders);

private:
    struct Native;
    void applyFolders(std::vector<Folder> list);
    void startListener();
    void stopListener();
    struct Waiting;
    struct Admitted;
    struct WakeGate;
    void acceptNext();
    /// Accepts the next connection now, or, after maxCrowdedAccepts crowded
    /// ones (refused or making room) in a window, once the window ended.
    void acceptAfter(bool crowded);
    /// Carries out what the admission decided: closes the connection it
    /// closes, makes sessions of those whose handshake starts, and arms the
    /// timer for the next end of a back-off. Requires mutex.
    Admitted carryOutLocked(const std::optional<std::uint64_t>& closed, const std::vector<std::uint64_t>& started);
    /// Starts the sessions that were admitted; without mutex.
    void finish(Admitted admitted);
    /// Makes the session of a waiting connection. Requires mutex.
    std::shared_ptr<LanSession> admitLocked(Waiting& connection, std::uint64_t id);
    /// Starts an admitted session's handshake timer and thread.
    void begin(std::shared_ptr<LanSession> session);
    /// Once per session: its handshake ended (proven: completed in time).
    void endHandshake(LanSession& session, bool proven);
    /// A back-off ended: what waited for it may start.
    void wake();
    /// Counts one; the first of an interval arms the summary. Requires mutex.
    void countLocked(std::size_t UnprovenCounts::*what);
    /// Writes the summary of the interval that ended.
    void sayUnproven();
    void runSession(std::shared_ptr<LanSession> session);
    void say(const std::string& line) const;

    Environment environment;
    platform::Scheduler& scheduler;

    mutable std::mutex mutex;
    std::optional<std::uint16_t> port;                 // guarded by mutex
    std::map<std::uint64_t, std::shared_ptr<LanSession>> sessions; // guarded by mutex
    std::uint64_t nextSessionId = 1;                   // guarded by mutex
    std::map<std::uint64_t, Waiting> waiting;          // guarded by mutex; emptied by the destructor
    std::unique_ptr<detail::LanAdmission> admission;   // guarded by mutex
    std::optional<platform::Scheduler::TimerId> wakeTimer; // guarded by mutex
    platform::Instant wakeAt{};                        // guarded by mutex; while wakeTimer is set
    UnprovenCounts tally;                              // guarded by mutex; this interval's
    UnprovenCounts totals;                             // guarded by mutex
    std::optional<platform::Scheduler::TimerId> summaryTimer; // guarded by mutex
    bool closing = false;                              // guarded by mutex
    std::condition_variable sessionsEnded;
    const std::shared_ptr<WakeGate> gate;

    // Queue thread only.
    std::shared_ptr<const std::map<std::string, Folder>> folders;
    std::vector<std::string> signature;

    // Last: the queue thread stops before the state above goes.
    std::unique_ptr<Native> native;
};

} // namespace trovix::mobile
