/*
 * Listens on a TLS port for the shared folders and stores the files that phones send. One io
 * thread accepts connections and replaces the listener when the folders change; an admission
 * object decides which connection waits, starts or is closed. A started session runs with blocking
 * calls on its own detached thread, while scheduler timers cut off slow handshakes and idle
 * connections. The receiver's mutex guards the sessions, waiting connections, counters and port;
 * listener state belongs to the io thread. Where locks nest, the order is gate, receiver, session.
 * The destructor shuts off timers, then the io thread, then waits for the sessions.
 */
#include "Trovix/mobile/LanTransferReceiver.hpp"

#include "Platform/DirectoryHandles.hpp"
#include "Platform/FreeName.hpp"
#include "Trovix/mobile/internal/FreeSpace.hpp"
#include "Trovix/mobile/internal/LanAdmission.hpp"
#include "Trovix/mobile/internal/LanAnnouncement.hpp"
#include "Trovix/mobile/internal/LanRequestCheck.hpp"
#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"
#include "UlaTools/Log.hpp"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <utility>

namespace trovix::mobile {

namespace {

using detail::LanAdmission;
using detail::LanFolderMap;

// The TLS set-up of one listener and the folder map its key callback reads;
// sessions keep it alive after the listener is replaced.
struct LanListenerTls {
    asio::ssl::context context{asio::ssl::context::tls_server};
    std::shared_ptr<const LanFolderMap> folders;
};

// Where a context keeps its LanListenerTls (asio owns the context's app data).
int lanTlsExDataIndex() {
    // The index is valid for the whole process and is requested once; the initialisation of a
    // local static is thread-safe, so sessions may arrive here together.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Called by OpenSSL during a handshake, on the session's thread. It returns the number of key
// bytes written to psk; 0 means no key, and the handshake fails. The pointer in the context is a
// plain one and holds because the session owns the LanListenerTls. The map is const, so parallel
// handshakes read it without a lock.
unsigned int lanPskServerCallback(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxLength) {
    const auto* tls =
        static_cast<const LanListenerTls*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), lanTlsExDataIndex()));
    if (!tls || !identity) return 0;
    const auto found = tls->folders->find(identity);
    if (found == tls->folders->end() || maxLength < found->second.key.size()) return 0;
    std::memcpy(psk, found->second.key.data(), found->second.key.size());
    return static_cast<unsigned int>(found->second.key.size());
}

std::optional<std::uint64_t> lanStatvfsFreeSpace(const std::filesystem::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1,000 blocks of
    // 4,096 bytes are 4,096,000 bytes. Both are widened first so that the product does not
    // overflow where the fields are 32 bits wide.
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On false, errno still holds the cause for the caller, and
// part of the data may be written.
bool lanWriteAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

std::runtime_error lanFileError(const std::string& what, int code) {
    return std::runtime_error(what + ": " + platform::errorText(code));
}

/// "address:port", an IPv4 address on the dual listener written as such.
std::string lanEndpointText(const asio::ip::tcp::endpoint& endpoint) {
    // A socket that serves both protocols reports an IPv4 peer as a mapped IPv6 address, which is
    // turned back before printing.
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string() + ":" + std::to_string(endpoint.port());
}

std::string handshakeTimeoutText() {
    return "TLS handshake not done within " +
           std::to_string(static_cast<int>(LanTransferReceiver::handshakeTimeout)) + " s";
}

} // namespace

// Apart from the thread and the work guard, the members are used on the io thread and need no
// lock. io is declared first, so it is destroyed last, after the acceptor that refers to it.
struct LanTransferReceiver::Native {
    asio::io_context io;
    // Keeps io.run() from returning while no accept is pending, for example before the first
    // folder is shared. The destructor resets it to let the thread end.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    std::uint64_t generation = 0; ///< counts listeners, so a replaced one's events are told apart
    std::shared_ptr<LanListenerTls> tls;
    std::unique_ptr<LanAnnouncement> announcement;
    std::thread thread;
    // Accepts that had to refuse a connection or close another in this window.
    platform::Instant crowdedSince{};
    std::size_t crowded = 0;
};

// An accepted connection that has no session or thread yet. It carries what admitLocked needs to
// make a session of it; destroying it closes the socket.
struct LanTransferReceiver::Waiting {
    asio::ip::tcp::socket socket;
    std::shared_ptr<LanListenerTls> tls;
    std::string peer;     ///< the remote address's group (detail::lanPeerGroup)
    std::string endpoint; ///< the remote address and port, for the log
};

// Sessions created under the receiver's mutex, handed out so that finish can start them after the
// mutex is released.
struct LanTransferReceiver::Admitted {
    std::vector<std::shared_ptr<LanSession>> sessions; ///< to begin
};

// Lets the receiver's timers (back-off, summary, paced accepts) reach it only
// while it exists.
struct LanTransferReceiver::WakeGate {
    std::mutex mutex;
    LanTransferReceiver* receiver = nullptr; // guarded by mutex
};

// One admitted connection. The session's thread does the reading and writing; timers and the
// receiver reach it through the flags and interruptLocked. tls is declared before stream because
// the stream is built from its context and must be destroyed before it.
struct LanSession : std::enable_shared_from_this<LanSession> {
    LanSession(std::uint64_t id, asio::ip::tcp::socket socket, std::shared_ptr<LanListenerTls> tls, std::string peer,
               std::string endpoint, platform::Instant accepted)
        : id(id), tls(std::move(tls)), peer(std::move(peer)), endpoint(std::move(endpoint)),
          stream(std::move(socket), this->tls->context), lastActivity(accepted) {}

    const std::uint64_t id;
    const std::shared_ptr<LanListenerTls> tls;
    const std::string peer;     ///< its group
    const std::string endpoint; ///< the remote address and port
    asio::ssl::stream<asio::ip::tcp::socket> stream;

    // Shared between the session's thread, the timers and the destructor.
    std::mutex mutex;
    // Set just before the socket is closed; from then on interruptLocked leaves the descriptor
    // alone, as its number may already belong to another file.
    bool finished = false;           // guarded by mutex
    // endHandshake clears it once, so that a handshake is reported to the admission a single time
    // although two places report its end.
    bool handshaking = true;         // guarded by mutex; counted in the receiver's handshakes
    bool cut = false;                // guarded by mutex; closed by the receiver to make room
    // The handshake succeeded in time, so the peer holds a folder key. ready and timedOut exclude
    // each other: each is set under the mutex after a look at the other.
    bool ready = false;              // guarded by mutex
    bool timedOut = false;           // guarded by mutex
    platform::Instant lastActivity;  // guarded by mutex
    std::optional<platform::Scheduler::TimerId> readinessTimer; // guarded by mutex
    std::optional<platform::Scheduler::TimerId> watchdogTimer;  // guarded by mutex

    /// Makes every pending and later read or write of the connection fail at
    /// once; the socket itself is closed by the session's thread. Requires mutex.
    void interruptLocked() {
        // shutdown wakes a thread blocked in a read or write but keeps the descriptor open, so its
        // number cannot be reused while that thread still works with it.
        if (!finished) ::shutdown(stream.lowest_layer().native_handle(), SHUT_RDWR);
    }
};

namespace {

// One session's conversation; everything it throws ends the session with
// "[LAN] transfer failed: " and the text.
class LanSessionRun {
public:
    using Session = LanSession;
    using Received = std::pair<std::filesystem::path, std::filesystem::path>;

    LanSessionRun(Session& session, const LanTransferReceiver::Environment& environment,
                  platform::Scheduler& scheduler, std::function<void(const std::string&)> say,
                  std::function<void(bool proven)> handshakeEnded)
        : session(session), environment(environment), scheduler(scheduler), say(std::move(say)),
          handshakeEnded(std::move(handshakeEnded)) {}

    std::optional<Received> run();

private:
    // Turns a failed read or write into the error to be logged. The timeout flag is looked at
    // first, because a connection shut down by the readiness timer fails like one closed by the
    // peer.
    [[noreturn]] void throwTransport(const asio::error_code& error) {
        {
            std::lock_guard lock(session.mutex);
            if (session.timedOut)
                throw LanTransferError(LanTransferErrorCase::timeout, handshakeTimeoutText());
        }
        if (error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
            error == asio::error::operation_aborted)
            throw LanTransferError(LanTransferErrorCase::closed, "connection closed");
        throw LanTransferError(LanTransferErrorCase::connection, error.message());
    }
    // Blocks until the whole length has arrived. It does not count as activity: touch is called
    // separately, so a request that trickles in does not put off the idle limit.
    void readExactly(void* data, std::size_t length) {
        asio::error_code error;
        asio::read(session.stream, asio::buffer(data, length), error);
        if (error) throwTransport(error);
    }
    void send(std::string_view bytes) {
        asio::error_code error;
        asio::write(session.stream, asio::buffer(bytes.data(), bytes.size()), error);
        if (error) throwTransport(error);
    }
    void touch() {
        std::lock_guard lock(session.mutex);
        session.lastActivity = scheduler.clock().now();
    }
    void open();
    void startWatchdog();
    LanTransferRequest receiveRequest();
    void reject(const std::string& reason);
    bool hasFreeSpace(const std::filesystem::path& root, std::uint64_t size) const;
    /// The folder that will hold `relativePath`, reached from `root` without
    /// following links and made where missing; throws on failure.
    void openTargetFolder(const std::filesystem::path& root, const std::string& relativePath);
    /// Gives the written file the first free name of `name`, `name 1`, …
    /// (at most maxNumberedNames); throws when none is free.
    std::string linkIntoPlace(const std::string& name);

    Session& session;
    const LanTransferReceiver::Environment& environment;
    platform::Scheduler& scheduler;
    const std::function<void(const std::string&)> say;
    const std::function<void(bool proven)> handshakeEnded;

    platform::UniqueFd directory; ///< the target folder
    /// The file received, until it is placed; declared after `directory`, so it goes first.
    std::optional<platform::PendingFile> file;
};

// Runs the handshake and settles the race with the readiness timer. Both decide under the
// session's mutex: if the timer came first, the handshake counts as timed out even when it
// succeeded; if ready is set first, the timer does nothing.
void LanSessionRun::open() {
    asio::error_code error;
    session.stream.handshake(asio::ssl::stream_base::server, error);
    bool timedOut = false;
    {
        std::lock_guard lock(session.mutex);
        timedOut = session.timedOut;
        if (!timedOut && !error) {
            session.ready = true;
            if (session.readinessTimer) scheduler.cancel(*session.readinessTimer);
            session.readinessTimer.reset();
        }
    }
    // Called after the mutex is released, because endHandshake locks it again, and before the
    // throws, so the handshake slot is free at once in either case.
    handshakeEnded(!timedOut && !error);
    // Connections that prove no key are only counted (the receiver's summary).
    if (!timedOut && !error) say("[LAN] connection from " + session.endpoint);
    if (timedOut) throw LanTransferError(LanTransferErrorCase::timeout, handshakeTimeoutText());
    if (error) throw LanTransferError(LanTransferErrorCase::connection, "TLS handshake: " + error.message());
}

// One watchdog tick: closes a connection idle for longer than the limit, else
// comes back one interval later. Holds the session weakly: a tick may still be
// on its way when the session ends.
void lanCheckIdle(const std::weak_ptr<LanSession>& weak, platform::Scheduler& scheduler,
                  const std::function<void(const std::string&)>& say) {
    // The shared pointer is declared before the lock, so the mutex is unlocked before this
    // reference to the session can go.
    const auto session = weak.lock();
    if (!session) return;
    std::lock_guard lock(session->mutex);
    // The session's thread sets finished and cancels the timer under this same mutex, so a late
    // tick neither touches the socket nor schedules another.
    if (session->finished) return;
    // Idle time is only looked at on a tick, so a connection may outlast the limit by about one
    // interval.
    if (scheduler.clock().now() - session->lastActivity > platform::seconds(LanTransferReceiver::idleLimit)) {
        say("[LAN] closing idle connection");
        session->interruptLocked();
        session->watchdogTimer.reset();
        return;
    }
    session->watchdogTimer = scheduler.after(platform::seconds(LanTransferReceiver::watchdogInterval),
                                             [weak, &scheduler, say] { lanCheckIdle(weak, scheduler, say); });
}

void LanSessionRun::startWatchdog() {
    // Held until the timer's id is stored. Otherwise a very early tick could store the id of its
    // successor and then have it overwritten by the older one.
    std::lock_guard lock(session.mutex);
    session.watchdogTimer =
        scheduler.after(platform::seconds(LanTransferReceiver::watchdogInterval),
                        [weak = session.weak_from_this(), &scheduler = scheduler, say = say] {
                            lanCheckIdle(weak, scheduler, say);
                        });
}

LanTransferRequest LanSessionRun::receiveRequest() {
    std::array<unsigned char, 4> prefix{};
    readExactly(prefix.data(), prefix.size());
    // lanFrameLength has refused anything above 65,536 before the string is allocated. A bad
    // length or payload throws, which ends the session without a response frame.
    std::string payload(lanFrameLength(prefix), '\0');
    readExactly(payload.data(), payload.size());
    return LanTransferRequest::decode(payload);
}

void LanSessionRun::reject(const std::string& reason) {
    say("[LAN] rejected: " + reason);
    asio::error_code ignored;
    const auto frame = lanResponseFrame(LanTransferResponse::rejected(reason));
    // The session ends after this whether or not the phone gets the reason, so a write error is
    // ignored.
    asio::write(session.stream, asio::buffer(frame), ignored);
}

bool LanSessionRun::hasFreeSpace(const std::filesystem::path& root, std::uint64_t size) const {
    // An environment can supply its own measure of free space; otherwise statvfs is asked. A
    // failed query is passed on as an empty optional, and fitsWithReserve judges it.
    const auto available = environment.freeSpace ? environment.freeSpace(root) : lanStatvfsFreeSpace(root);
    return detail::fitsWithReserve(available, size, LanTransferReceiver::freeSpaceReserve);
}

void LanSessionRun::openTargetFolder(const std::filesystem::path& root, const std::string& relativePath) {
    directory = detail::openSharedFolder(root);
    if (!directory) throw lanFileError("shared folder cannot be opened", errno);
    std::size_t start = 0;
    // Walks one component at a time, each opened relative to the handle of the one before. For
    // "a/b/c.txt" it opens "a", then "b", and stops with "c.txt" left, since no slash follows.
    for (auto slash = relativePath.find('/'); slash != std::string::npos; slash = relativePath.find('/', start)) {
        const std::string name = relativePath.substr(start, slash - start);
        start = slash + 1;
        auto next = platform::openSubdirectory(directory.get(), name);
        if (!next && errno == ENOENT) {
            // Another session may create the same folder between the failed open and this call, so
            // EEXIST is no error; the second open decides. The process's umask reduces the mode
            // 0777.
            if (::mkdirat(directory.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                throw lanFileError("folder " + name + " cannot be created", errno);
            next = platform::openSubdirectory(directory.get(), name);
        }
        if (!next) throw lanFileError("folder " + name + " cannot be opened", errno);
        directory = std::move(next);
    }
}

std::string LanSessionRun::linkIntoPlace(const std::string& name) {
    // The first callback names the candidate for an attempt; the second tries to place the file
    // there and returns 0 or errno. The check made before the transfer reserves nothing, so the
    // final name is settled only here.
    const auto placed = platform::claimFreeName(
        [&](unsigned attempt) { return detail::SharedFolderDirectory::numberedNameIn(directory.get(), name, attempt); },
        LanTransferReceiver::maxNumberedNames,
        [&](const std::string& candidate) { return file->place(candidate) ? 0 : errno; });
    if (!placed) throw lanFileError("file cannot be moved into place", placed.error);
    return placed.name;
}

// Returns the stored file's path and the folder's root, or nothing after a rejection; other
// failures throw. The order is handshake, challenge, request, checks, target folder and staging
// file, "ready", content, placing and "done".
std::optional<LanSessionRun::Received> LanSessionRun::run() {
    open();
    startWatchdog();
    // Made anew for each connection and covered by the request's code, so a request recorded on
    // one connection does not verify on the next.
    const auto nonce = makeLanNonce();
    send(std::string_view(reinterpret_cast<const char*>(nonce.data()), nonce.size()));
    const auto request = receiveRequest();
    touch();

    // Uses the folder map of the listener that took this connection, the same one that supplied
    // its key. A change of the shared folders in the meantime does not affect a running session.
    const auto verdict = detail::checkLanRequest(
        request, *session.tls->folders, nonce,
        [this](const std::filesystem::path& root, std::uint64_t size) { return hasFreeSpace(root, size); });
    if (verdict.refusal) {
        reject(*verdict.refusal);
        return std::nullopt;
    }
    const auto& root = verdict.folder->rootFolderUrl;
    const std::string& relativePath = verdict.relativePath;

    openTargetFolder(root, relativePath);
    // With every name the file could take already in use, the phone hears so
    // now, not after it sent every byte.
    const auto slash = relativePath.rfind('/');
    // For "a/b/c.txt" the parent is "a/b/" with its slash and the leaf "c.txt"; for "c.txt" the
    // parent is empty. The name finally chosen can therefore simply be appended to parent.
    const std::string parent = slash == std::string::npos ? std::string() : relativePath.substr(0, slash + 1);
    const std::string leaf = relativePath.substr(parent.size());
    std::string nameError;
    if (!detail::SharedFolderDirectory::firstFreeNameIn(directory.get(), leaf, LanTransferReceiver::maxNumberedNames,
                                                        nameError)) {
        say("[LAN] no name to store " + ula::logExcerpt(relativePath) + " under: " + nameError);
        reject("path");
        return std::nullopt;
    }
    // Where the folder's file system has no O_TMPFILE the bytes go to a named
    // staging file, held while they arrive and swept at a later start when a
    // kill or a quit cut the transfer.
    file.emplace(directory.get(), detail::stagingFileName());
    if (!*file) {
        reject("write");
        return std::nullopt;
    }
    detail::holdStagingFile(file->fd());

    // The phone sends the content as soon as it reads this, so the steps that can still answer
    // with a rejection have to come before it.
    send(lanResponseFrame(LanTransferResponse::ready()));
    asio::error_code ignored;
    const auto local = session.stream.lowest_layer().local_endpoint(ignored);
    say("[LAN] receiving " + ula::logExcerpt(relativePath) + " (" + std::to_string(request.size) + " bytes) via " +
        (ignored ? std::string("?") : lanEndpointText(local)));

    // The digest is fed with the bytes as they arrive, which spares reading the finished file
    // again.
    const auto digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    // A small file gets a buffer of its own size. For size 0 the buffer is empty and the loop is
    // skipped: an empty file is placed and reported with the digest of no bytes.
    std::vector<char> buffer(std::min<std::uint64_t>(request.size, LanTransferReceiver::chunkSize));
    std::uint64_t received = 0;
    while (received < request.size) {
        // Never asks for more than the request announced. With chunks of 65,536 bytes and a size
        // of 100,000, the most a read may return is 34,464 once 65,536 bytes are in. A read may
        // bring less, so the loop counts what came.
        const auto wanted = std::min<std::uint64_t>(request.size - received, buffer.size());
        asio::error_code error;
        const auto got = session.stream.read_some(asio::buffer(buffer.data(), wanted), error);
        if (error) throwTransport(error);
        // Without this a read that brings nothing and reports no error would keep the loop
        // spinning.
        if (got == 0) throw LanTransferError(LanTransferErrorCase::closed, "connection closed");
        // Each piece that arrives restarts the idle time, so a slow but steady transfer is not
        // closed.
        touch();
        if (!lanWriteAll(file->fd(), buffer.data(), got)) throw lanFileError("write failed", errno);
        EVP_DigestUpdate(digest.get(), buffer.data(), got);
        received += got;
    }
    // The content must be on the disk before the file gets its visible name and before the phone
    // is told it is done; some write errors also show up only here.
    if (::fdatasync(file->fd()) != 0) throw lanFileError("write failed", errno);

    const std::string finalName = linkIntoPlace(leaf);
    const std::string finalPath = parent + finalName;

    unsigned char sha[SHA256_DIGEST_LENGTH];
    EVP_DigestFinal_ex(digest.get(), sha, nullptr);
    // Reports the path with the name actually taken, which may differ from the requested one, and
    // the digest the phone can compare with its own.
    send(lanResponseFrame(LanTransferResponse::done(
        finalPath, lanHex(std::string_view(reinterpret_cast<const char*>(sha), sizeof sha)), received)));
    say("[LAN] received " + ula::logExcerpt(finalPath) + " (" + std::to_string(received) + " bytes)");
    return Received{root / finalPath, root};
}

} // namespace

LanTransferReceiver::LanTransferReceiver(Environment env)
    : environment(std::move(env)),
      scheduler(environment.scheduler ? *environment.scheduler : platform::Scheduler::shared()),
      admission(std::make_unique<LanAdmission>(LanAdmission::Limits{
          maxConnections, maxHandshakes, maxHandshakesPerPeer, trustedHandshakeSlots, handshakeFailuresAllowed,
          platform::seconds(firstHandshakeBackoff), platform::seconds(maxHandshakeBackoff), maxRememberedPeers,
          maxTrustedPeers, handshakeFailureBurst, handshakeFailuresPerSecond})),
      gate(std::make_shared<WakeGate>()), folders(std::make_shared<const LanFolderMap>()),
      native(std::make_unique<Native>()) {
    // The gate is set before the io thread starts, so a timer created from that thread finds the
    // receiver. The thread starts in the body, when all the members it uses exist.
    gate->receiver = this;
    native->thread = std::thread([this] { native->io.run(); });
}

// The order matters. Clearing the gate keeps timers from posting more work; the io thread then
// stops the listener and runs what is queued before join returns; only then are waiting
// connections dropped and sessions interrupted. Session threads are detached, so waiting for an
// empty map takes the place of joining them.
LanTransferReceiver::~LanTransferReceiver() {
    {
        std::lock_guard lock(gate->mutex); // waits for a back-off timer that is running
        gate->receiver = nullptr;
    }
    asio::post(native->io, [this] { stopListener(); });
    native->work.reset();
    native->thread.join();
    std::unique_lock lock(mutex);
    // From here carryOutLocked admits nothing and countLocked starts no timer, so the number of
    // sessions can only fall.
    closing = true;
    if (wakeTimer) scheduler.cancel(*wakeTimer);
    if (summaryTimer) scheduler.cancel(*summaryTimer);
    waiting.clear(); // closes them, before the io context they belong to goes
    for (const auto& [id, session] : sessions) {
        std::lock_guard sessionLock(session->mutex);
        session->interruptLocked();
    }
    sessionsEnded.wait(lock, [this] { return sessions.empty(); });
}

void LanTransferReceiver::say(const std::string& line) const {
    if (environment.log) environment.log(line);
    else ula::logMessage(line);
}

// A text per folder made of identity, root and a digest of the key, so a change of any of them is
// noticed without keeping the key itself here. Sorting makes the order of the list irrelevant.
std::vector<std::string> LanTransferReceiver::folderSignature(const std::vector<Folder>& list) {
    std::vector<std::string> out;
    for (const auto& folder : list) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(folder.key.data(), folder.key.size(), digest);
        out.push_back(folder.identity + "|" + folder.rootFolderUrl.string() + "|" +
                      lanHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Derives identities and keys on the caller's thread and leaves the switch to the io thread, so it
// returns before the new listener is up; waitUntilIdle waits for that.
void LanTransferReceiver::updateFolders(const std::vector<SharedFolderSnapshot>& items) {
    std::vector<Folder> list;
    for (const auto& item : items)
        list.push_back({lanFolderIdentity(item.clientIdentifier), lanFolderKey(item.encryptionKey), item.rootFolder});
    asio::post(native->io, [this, list = std::move(list)]() mutable { applyFolders(std::move(list)); });
}

void LanTransferReceiver::applyFolders(std::vector<Folder> list) {
    auto newSignature = folderSignature(list);
    // An unchanged list leaves the listener and its port alone. If starting it failed earlier,
    // there is no acceptor, and the same list tries again.
    if (newSignature == signature && (native->acceptor || list.empty())) return;
    signature = std::move(newSignature);
    auto map = std::make_shared<LanFolderMap>();
    // Of two folders with the same identity the first is kept. A new map is made instead of
    // changing the old one, which running sessions still read without a lock.
    for (auto& folder : list) map->try_emplace(folder.identity, std::move(folder));
    folders = std::move(map);
    stopListener();
    if (!folders->empty()) startListener();
}

// Ends the listener but not its sessions, which hold their own reference to the TLS set-up. The
// pending accept still calls its handler after the close; the raised generation lets that handler
// see it is outdated and leave a newer listener's port alone.
void LanTransferReceiver::stopListener() {
    native->announcement.reset();
    if (native->acceptor) {
        asio::error_code ignored;
        native->acceptor->close(ignored);
    }
    native->acceptor.reset();
    native->tls.reset();
    ++native->generation;
    std::lock_guard lock(mutex);
    port.reset();
}

void LanTransferReceiver::startListener() {
    auto tls = std::make_shared<LanListenerTls>();
    tls->folders = folders;
    SSL_CTX* context = tls->context.native_handle();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Both limits are TLS 1.2 because the cipher list set below governs the suites up to that
    // version only; TLS 1.3 has a separate list.
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_ex_data(context, lanTlsExDataIndex(), tls.get());
    SSL_CTX_set_psk_server_callback(context, lanPskServerCallback);
    if (SSL_CTX_set_cipher_list(context, lanCipherSuite) != 1) {
        // No acceptor has been stored, so the next applyFolders tries again even with the same
        // folders.
        say("[LAN] listener could not be created: cipher suite " + std::string(lanCipherSuite) + " unavailable");
        return;
    }

    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(native->io);
    asio::error_code error;
    asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v6(), environment.port);
    acceptor->open(endpoint.protocol(), error);
    // With v6_only off, one socket also takes IPv4 connections. If the system refuses this, the
    // code below starts over with IPv4 alone.
    if (!error) acceptor->set_option(asio::ip::v6_only(false), error);
    if (error) {
        // No IPv6 on this machine: IPv4 alone.
        acceptor = std::make_unique<asio::ip::tcp::acceptor>(native->io);
        endpoint = asio::ip::tcp::endpoint(asio::ip::tcp::v4(), environment.port);
        error.clear();
        acceptor->open(endpoint.protocol(), error);
    }
    // Has to be set before bind. It lets a new listener take the port while connections of the
    // previous one still linger in the system.
    if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        say("[LAN] listener could not be created: " + error.message());
        return;
    }
    // Asked from the socket, since a configured port of 0 makes the system choose one. This value
    // is published, logged and announced.
    const auto boundPort = acceptor->local_endpoint(error).port();
    native->acceptor = std::move(acceptor);
    native->tls = std::move(tls);
    {
        std::lock_guard lock(mutex);
        port = boundPort;
    }
    say("[LAN] listening on port " + std::to_string(boundPort) + " for " + std::to_string(folders->size()) +
        " folders");
    if (environment.advertise) {
        std::vector<std::string> identities;
        for (const auto& [identity, folder] : *folders) identities.push_back(identity);
        native->announcement = std::make_unique<LanAnnouncement>(
            boundPort, std::move(identities), [this](const std::string& line) { say(line); });
    }
    acceptNext();
}

void LanTransferReceiver::acceptNext() {
    // One accept is pending at a time; the handler arranges the next through acceptAfter, which
    // may delay it. The captured generation marks the listener it belongs to.
    native->acceptor->async_accept([this, generation = native->generation](const asio::error_code& error,
                                                                          asio::ip::tcp::socket socket) {
        if (generation != native->generation || !native->acceptor) return; // a replaced listener
        if (error) {
            say("[LAN] listener failed: " + error.message());
            std::lock_guard lock(mutex);
            port.reset();
            return;
        }
        asio::error_code ignored;
        const auto remote = socket.remote_endpoint(ignored);
        const std::string address = ignored ? std::string("?") : remote.address().to_string();
        Waiting connection{std::move(socket), native->tls, detail::lanPeerGroup(address),
                           ignored ? std::string("?") : lanEndpointText(remote)};
        // Starts as true so that a connection arriving while the receiver is closing is closed
        // below without asking the admission.
        bool refused = true;
        bool crowded = false;
        Admitted admitted;
        {
            std::lock_guard lock(mutex);
            const std::uint64_t id = nextSessionId++;
            if (!closing) {
                const auto decision = admission->arrive(id, connection.peer, scheduler.clock().now());
                refused = !decision.accepted;
                crowded = refused || decision.closed;
                if (refused) {
                    countLocked(&UnprovenCounts::refused);
                } else {
                    // Must come before carryOutLocked, which looks for started ids in waiting and
                    // may find this one there. If it is still waiting afterwards, it got no slot
                    // yet and is counted.
                    waiting.emplace(id, std::move(connection));
                    admitted = carryOutLocked(decision.closed, decision.started);
                    if (waiting.contains(id)) countLocked(&UnprovenCounts::waited);
                }
            }
        }
        if (refused) {
            // Lingering for zero seconds makes close reset the connection at once, so refused ones
            // leave no state behind in the system. connection is still whole here, as it is moved
            // from only when accepted.
            connection.socket.set_option(asio::socket_base::linger(true, 0), ignored);
            connection.socket.close(ignored);
        }
        finish(std::move(admitted));
        acceptAfter(crowded);
    });
}

// Slows accepting when too many connections in one window had to be refused or pushed another out.
// With a limit of 3, the first two crowded accepts go on at once and the third waits for the
// window's end. An accept that was not crowded is followed by the next without delay.
void LanTransferReceiver::acceptAfter(bool crowded) {
    const auto now = scheduler.clock().now();
    const auto window = platform::seconds(crowdedAcceptWindow);
    if (now - native->crowdedSince >= window) {
        native->crowdedSince = now;
        native->crowded = 0;
    }
    if (!crowded || ++native->crowded < maxCrowdedAccepts) return acceptNext();
    // The rest wait in the listen queue until the window ends.
    scheduler.at(native->crowdedSince + window, [gate = gate, generation = native->generation] {
        std::lock_guard lock(gate->mutex);
        if (!gate->receiver) return;
        LanTransferReceiver* receiver = gate->receiver;
        // Listener state belongs to the io thread, so the timer only posts there. The plain
        // pointer stays valid: the destructor must take the gate's mutex first and joins the io
        // thread after its queue has run.
        asio::post(receiver->native->io, [receiver, generation] {
            if (generation == receiver->native->generation && receiver->native->acceptor) receiver->acceptNext();
        });
    });
}

// Turns a waiting connection into a session; requires mutex. The socket is moved out, so the
// caller has to erase the entry from waiting. The session enters the map before its thread exists,
// so the destructor waits for it as well.
std::shared_ptr<LanSession> LanTransferReceiver::admitLocked(Waiting& connection, std::uint64_t id) {
    asio::error_code ignored;
    connection.socket.set_option(asio::socket_base::keep_alive(true), ignored);
    // Seconds without traffic before the system starts probing whether the peer is still there.
    const int idle = 10;
    ::setsockopt(connection.socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    auto session = std::make_shared<LanSession>(id, std::move(connection.socket), std::move(connection.tls),
                                                connection.peer, connection.endpoint, scheduler.clock().now());
    sessions.emplace(session->id, session);
    return session;
}

// Applies a decision of the admission: closes the connection that must go, makes sessions of those
// that may start and sets the wake timer. Requires mutex; the returned sessions must be passed to
// finish once it is released, or they would stay in the map without a thread.
LanTransferReceiver::Admitted LanTransferReceiver::carryOutLocked(const std::optional<std::uint64_t>& closed,
                                                                  const std::vector<std::uint64_t>& started) {
    Admitted admitted;
    if (closing) return admitted;
    if (closed) {
        countLocked(&UnprovenCounts::madeRoom);
        if (const auto found = waiting.find(*closed); found != waiting.end()) {
            waiting.erase(found); // closes it
        } else if (const auto session = sessions.find(*closed); session != sessions.end()) {
            std::lock_guard sessionLock(session->second->mutex);
            // Set under the same lock as the interruption, so the session's thread sees it when
            // its handshake fails and reports a cut, not a failure of the peer.
            session->second->cut = true;
            session->second->interruptLocked();
        }
    }
    for (const auto id : started) {
        const auto found = waiting.find(id);
        if (found == waiting.end()) continue;
        admitted.sessions.push_back(admitLocked(found->second, id));
        waiting.erase(found);
    }
    // One timer, at the earliest end of a back-off that a connection waits for.
    const auto now = scheduler.clock().now();
    const auto next = admission->nextWake(now);
    // Only an earlier time replaces a pending timer. With one due in 8 seconds, a need in 5
    // replaces it, while a need in 12 leaves it, because the wake at 8 calculates the next one.
    // wakeAt counts only while wakeTimer is set.
    if (next && (!wakeTimer || *next < wakeAt)) {
        if (wakeTimer) scheduler.cancel(*wakeTimer);
        wakeAt = *next;
        wakeTimer = scheduler.at(*next, [gate = gate] {
            std::lock_guard lock(gate->mutex);
            if (gate->receiver) gate->receiver->wake();
        });
    }
    return admitted;
}

void LanTransferReceiver::finish(Admitted admitted) {
    for (auto& session : admitted.sessions) begin(std::move(session));
}

void LanTransferReceiver::wake() {
    Admitted admitted;
    {
        std::lock_guard lock(mutex);
        // Cleared first, because this timer has fired; otherwise carryOutLocked would take it for
        // pending and might not set the next.
        wakeTimer.reset();
        const auto decision = admission->wake(scheduler.clock().now());
        admitted = carryOutLocked(decision.closed, decision.started);
    }
    finish(std::move(admitted));
}

// Raises the chosen counter in tally, which starts anew with each summary, and in totals, which
// keeps growing. The first count after a summary starts the timer for the next, so a quiet
// receiver logs nothing. Requires mutex.
void LanTransferReceiver::countLocked(std::size_t UnprovenCounts::*what) {
    ++(tally.*what);
    ++(totals.*what);
    if (summaryTimer || closing) return;
    summaryTimer = scheduler.after(platform::seconds(summaryInterval), [gate = gate] {
        std::lock_guard lock(gate->mutex);
        if (gate->receiver) gate->receiver->sayUnproven();
    });
}

void LanTransferReceiver::sayUnproven() {
    UnprovenCounts counted;
    {
        std::lock_guard lock(mutex);
        summaryTimer.reset();
        // Taken and cleared in one step under the mutex, so no count is lost or reported twice;
        // the text is logged after the lock is released.
        counted = std::exchange(tally, UnprovenCounts{});
    }
    say("[LAN] connections without a proven key in the last " + std::to_string(static_cast<int>(summaryInterval)) +
        " s: " + std::to_string(counted.failed) + " failed their handshake, " + std::to_string(counted.timedOut) +
        " did not finish it within " + std::to_string(static_cast<int>(handshakeTimeout)) + " s, " +
        std::to_string(counted.madeRoom) + " closed to make room, " + std::to_string(counted.refused) +
        " refused at the limit; " + std::to_string(counted.waited) + " waited for a handshake slot, " +
        std::to_string(counted.slowed) + " addresses slowed down");
}

void LanTransferReceiver::begin(std::shared_ptr<LanSession> session) {
    {
        // The readiness timer is set before the thread starts, so the whole handshake falls under
        // the limit. Holding the mutex stores the timer's id before the callback or open can look
        // at it.
        std::lock_guard lock(session->mutex);
        session->readinessTimer =
            scheduler.after(platform::seconds(handshakeTimeout), [weak = std::weak_ptr<LanSession>(session)] {
                const auto session = weak.lock();
                if (!session) return;
                std::lock_guard lock(session->mutex);
                if (session->ready) return;
                // Set before the interruption so that the thread, woken by the failing handshake,
                // reads it as a timeout.
                session->timedOut = true;
                session->interruptLocked();
            });
    }
    std::thread([this, session]() mutable { runSession(std::move(session)); }).detach();
}

// Reports the end of a handshake to the admission and starts whoever gets the free slot. open
// calls it as soon as the result is known, and runSession again as a fallback if open never got
// that far; the second call finds handshaking cleared and returns.
void LanTransferReceiver::endHandshake(LanSession& session, bool proven) {
    auto outcome = LanAdmission::Outcome::proven;
    {
        // Released before the receiver's mutex is taken. carryOutLocked locks a session while
        // holding that one, so holding both here in reverse order could deadlock.
        std::lock_guard lock(session.mutex);
        if (!session.handshaking) return;
        session.handshaking = false;
        if (!proven) outcome = session.cut ? LanAdmission::Outcome::cut : LanAdmission::Outcome::failed;
    }
    Admitted admitted;
    {
        std::lock_guard lock(mutex);
        const auto decision = admission->handshakeEnded(session.id, outcome, scheduler.clock().now());
        if (decision.slowed) countLocked(&UnprovenCounts::slowed);
        admitted = carryOutLocked(decision.closed, decision.started);
    }
    finish(std::move(admitted));
}

// The body of a session's thread: holds the conversation, logs or counts its failure, closes the
// connection and gives the place back to the admission. The inner block ends the conversation, and
// with it the file and folder handles, before onReceived is called.
void LanTransferReceiver::runSession(std::shared_ptr<LanSession> session) {
    std::optional<LanSessionRun::Received> received;
    {
        LanSessionRun conversation(*session, environment, scheduler, [this](const std::string& line) { say(line); },
                                   [this, &session](bool proven) { endHandshake(*session, proven); });
        try {
            received = conversation.run();
        } catch (const std::exception& error) {
            bool proven = false;
            bool timedOut = false;
            bool cut = false;
            {
                std::lock_guard lock(session->mutex);
                proven = session->ready;
                timedOut = session->timedOut;
                cut = session->cut;
            }
            // A failure after a proven key gets its own log line; one without is only counted for
            // the summary, so unknown peers cannot fill the log.
            if (proven) {
                say(std::string("[LAN] transfer failed: ") + error.what());
            } else if (!cut) { // one closed to make room is counted as such
                std::lock_guard lock(mutex);
                countLocked(timedOut ? &UnprovenCounts::timedOut : &UnprovenCounts::failed);
            }
        }
        endHandshake(*session, false);
        std::lock_guard lock(session->mutex);
        if (session->readinessTimer) scheduler.cancel(*session->readinessTimer);
        if (session->watchdogTimer) scheduler.cancel(*session->watchdogTimer);
        // Under the mutex and before the close below, so a timer or the destructor no longer uses
        // the descriptor afterwards.
        session->finished = true;
    }
    asio::error_code ignored;
    auto& socket = session->stream.lowest_layer();
    socket.shutdown(asio::socket_base::shutdown_send, ignored);
    socket.close(ignored);
    // Runs on the session's thread without a lock, while the session is still in the map, so the
    // receiver is not destroyed before the callback returns.
    if (received && environment.onReceived) environment.onReceived(received->first, received->second);
    const auto id = session->id;
    // Dropped before the erase, so the map's reference does not leave the stream to this thread
    // after the receiver, and the io context the socket belongs to, may have gone.
    session.reset();
    Admitted admitted;
    {
        std::lock_guard lock(mutex);
        sessions.erase(id);
        const auto decision = admission->ended(id, scheduler.clock().now());
        admitted = carryOutLocked(decision.closed, decision.started);
        // Notified while the mutex is held: the destructor can go on only after it is released, so
        // the condition variable still exists during this call.
        sessionsEnded.notify_all();
    }
    // Nothing is left to do once the receiver is ending (it may be gone by
    // now); otherwise the sessions started here keep it waiting for them.
    if (!admitted.sessions.empty()) finish(std::move(admitted));
}

// Empty while no listener is up: before the first folder, after the last one is removed, or when
// listening failed.
std::optional<std::uint16_t> LanTransferReceiver::readyPort() const {
    std::lock_guard lock(mutex);
    return port;
}

std::size_t LanTransferReceiver::sessionCount() const {
    std::lock_guard lock(mutex);
    return sessions.size();
}

std::size_t LanTransferReceiver::waitingCount() const {
    std::lock_guard lock(mutex);
    return waiting.size();
}

// Counts since the receiver was made; the periodic summary does not reset them.
LanTransferReceiver::UnprovenCounts LanTransferReceiver::unprovenCounts() const {
    std::lock_guard lock(mutex);
    return totals;
}

// Posts a marker and waits for it. One thread runs the queue in order, so work posted earlier,
// such as a folder update, is done by then; sessions and timers are not waited for. Called on the
// io thread itself it would block forever, as the marker could not run.
void LanTransferReceiver::waitUntilIdle() {
    std::promise<void> done;
    asio::post(native->io, [&done] { done.set_value(); });
    done.get_future().wait();
}

} // namespace trovix::mobile
