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
// the limits fall on connections before it, shared out by peer address
// (internal/LanAdmission.hpp): at most maxConnections held in all, a new one
// at the limit taking the place of the newest connection before its
// handshake of the address that holds most (or closed, when its own holds as
// many); at most maxHandshakes handshakes at once and maxHandshakesPerPeer
// from one address, a free slot going first to the address with the fewest
// running, so a phone gets one within handshakeTimeout whatever others hold;
// and from the (handshakeFailuresAllowed + 1)-th failed handshake in a row of
// an address on, its handshakes run one at a time, each firstHandshakeBackoff
// (doubling up to maxHandshakeBackoff) after its last failure. Sessions past
// the handshake are not limited otherwise. A request of at most 64 KiB; one
// 1 MiB buffer per session.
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
    /// Failed handshakes cost a key exchange each: an address that fails
    /// more often than this in a row is slowed down.
    static constexpr unsigned handshakeFailuresAllowed = 3;
    static constexpr double firstHandshakeBackoff = 1.0;
    static constexpr double maxHandshakeBackoff = 16.0;
    /// Addresses remembered with their failures, at least maxConnections.
    static constexpr std::size_t maxRememberedPeers = 4096;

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
