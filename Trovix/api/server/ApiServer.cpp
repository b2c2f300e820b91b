// ApiServer.cpp — the listener and the connections.
//
// One connection, all on the I/O thread unless said otherwise:
//   reading    read up to 64 KiB at a time; the RequestAssembler says what
//              each read leads to; one timer checks its TransferDeadline
//   handling   the request waits in its route's lane of handler threads and
//              runs there (no timer); the response is serialised there and
//              handed back to the I/O thread
//   writing    the response (after an interim "100 Continue", if one went
//              out) is written as the client takes it, a file body chunk by
//              chunk; one timer checks its TransferDeadline
//   lingering  the sending side is shut and what the client still sends is
//              read and dropped for a short while (lingerTime, lingerBytes),
//              so it receives the answer instead of a reset
//   closed     the socket is closed; the object goes with its last handler
// Every path ends closed. Timers reach the I/O thread through a gate that the
// destructor closes before the I/O thread ends, so a late timer does nothing.
#include "Trovix/api/server/ApiServer.hpp"

#include "Platform/Shutdown.hpp"
#include "Trovix/api/documents/FolderRescans.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/internal/BodyBudget.hpp"
#include "Trovix/api/internal/HandlerLanes.hpp"
#include "Trovix/api/internal/ProcessFigures.hpp"
#include "Trovix/api/internal/RefusedRequestLog.hpp"
#include "Trovix/api/internal/RequestAssembler.hpp"
#include "Trovix/api/internal/TransferDeadline.hpp"
#include "Trovix/api/server/ApiFileBody.hpp"
#include "Trovix/api/routes/ApiRoutes.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <asio.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace trovix::api {
namespace {

using asio::ip::tcp;

constexpr std::size_t readChunkBytes = 65536;
/// How much of a file body is read and handed to the socket at a time.
constexpr std::size_t fileChunkBytes = 262144;
constexpr double updateCheckTimeoutSeconds = 10;
/// Retry-After of the connection limit's 503: by then every connection that
/// waits for its head has waited headFloor and may make room.
constexpr int connectionLimitRetrySeconds = 1;

/// Accept failures that pass (descriptors or memory short for a moment, a
/// client that gave up): accepting goes on after a pause instead of ending.
bool isTransientAcceptError(const asio::error_code& ec) {
    switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EPROTO:
    case EINTR:
        return ec.category() == asio::system_category();
    default:
        return false;
    }
}

/// What a connection writes: the serialised response, then the file body, if any.
struct Outgoing {
    std::string bytes;
    std::shared_ptr<const ApiFileBody> file;

    static Outgoing of(const ApiResponse& response, bool headOnly) {
        if (headOnly) return {response.serializeHead(), nullptr};
        return {response.serialize(), response.fileBody};
    }
};

/// Lets timers reach the I/O thread only while the server exists.
struct TimerGate {
    std::mutex mutex;
    asio::io_context* io = nullptr; // guarded by mutex
};

} // namespace

class ApiConnection;

class ApiServerCore {
public:
    explicit ApiServerCore(ApiServerOptions options);

    /// Runs `work` on the I/O thread and waits for it; false (nothing run)
    /// when the server has ended or its I/O thread can't be started.
    bool runOnIo(const std::function<void()>& work);
    /// Starts the I/O thread unless it runs. The system may refuse it (no
    /// threads or address space left for the process): that is logged and
    /// answered false, and the next call tries again.
    bool ioThreadRunning();
    /// Runs `onIo` on the I/O thread after `delay` on the scheduler's clock.
    platform::Scheduler::TimerId schedule(platform::Duration delay, std::function<void()> onIo);
    platform::Instant now() const { return options.scheduler->clock().now(); }

    // I/O thread only.
    void startListener();
    void closeListener();
    void acceptNext();
    void launch(tcp::socket socket);
    void shutdownAll();

    /// The answer of a request made in process (the MCP tools), in the lane of
    /// its route; 503 when that lane has too many such callers already.
    ApiResponse handleInProcess(const ApiRequest& request);

    const ApiServerOptions options;
    const std::string bindHost;
    const platform::Instant created;
    std::atomic<std::uint16_t> port{0};
    std::atomic<std::size_t> open{0};
    std::mutex ending;               // one shutDown() at a time
    std::atomic<bool> ended{false};  // the I/O thread has been told to end
    std::mutex ioStart;              // guards ioThread while it starts
    const std::shared_ptr<TimerGate> gate = std::make_shared<TimerGate>();
    ApiAuthManager auth;
    ApiRouter router;
    BodyBudget bodiesInMemory;
    BodyBudget bodiesInFiles;
    RefusedRequestLog refusals{*options.scheduler};

    std::unordered_map<ApiConnection*, std::weak_ptr<ApiConnection>> live; // I/O thread only
    /// The connections that may make room at the limit, the oldest in front
    /// of each: those still reading their head, and those lingering after
    /// their answer went out. I/O thread only.
    std::list<ApiConnection*> awaitingHeads;
    std::list<ApiConnection*> lingering;

    // Declared after everything a connection touches, so that connections
    // still owned by pending handlers go while those still exist.
    asio::io_context io;
    std::optional<tcp::acceptor> acceptor; // I/O thread only
    HandlerLanes lanes;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread ioThread; // started by the first runOnIo(), joined by shutDown()
};

class ApiConnection : public std::enable_shared_from_this<ApiConnection> {
public:
    ApiConnection(ApiServerCore& core, tcp::socket socket)
        : core(core), socket(std::move(socket)), accepted(core.now()), chunk(readChunkBytes),
          assembler(AssemblerContext{core.router, core.auth, *core.options.diagnostics,
                                     [&core] { return ApiServer::lanAccessAllowed(*core.options.settings); },
                                     core.bodiesInMemory, core.bodiesInFiles, core.refusals}),
          deadline(core.options.limits.idleTimeout, core.options.limits.headDeadline, core.options.limits.bodyDeadline,
                   core.now()) {}
    ~ApiConnection() { uncount(); }

    /// Starts reading. The connection counts as open from here (after its
    /// timer is armed) until it is closed.
    void start() {
        armTimer(deadline.nextCheck());
        count();
        awaitingHead = core.awaitingHeads.insert(core.awaitingHeads.end(), this);
        read();
    }

    /// When it was accepted.
    platform::Instant acceptedAt() const { return accepted; }

    void refuse(const ApiResponse& response) {
        count();
        sendFinal(Outgoing::of(response, false));
    }

    void close() {
        if (phase == Phase::closed) return;
        phase = Phase::closed;
        cancelTimer();
        asio::error_code ignored;
        socket.close(ignored);
        core.live.erase(this);
        leave(core.awaitingHeads, awaitingHead);
        leave(core.lingering, lingeringAt);
        uncount();
    }

private:
    enum class Phase { reading, handling, writing, lingering, closed };

    void count() {
        counted = true;
        ++core.open;
    }

    void uncount() {
        if (counted) --core.open;
        counted = false;
    }

    /// Takes the connection out of one of the lists that make room.
    void leave(std::list<ApiConnection*>& list, std::optional<std::list<ApiConnection*>::iterator>& place) {
        if (!place) return;
        list.erase(*place);
        place.reset();
    }

    void read() {
        socket.async_read_some(asio::buffer(chunk), [self = shared_from_this()](const asio::error_code& ec,
                                                                                std::size_t n) { self->onRead(ec, n); });
    }

    void onRead(const asio::error_code& ec, std::size_t n) {
        if (phase != Phase::reading) return;
        if (ec == asio::error::eof) return perform(assembler.peerFinished());
        if (ec) {
            if (ec != asio::error::operation_aborted) apiLogDebug("Empfangsfehler: " + ec.message());
            return close();
        }
        const platform::Instant now = core.now();
        deadline.bytesMoved(now);
        const bool wasReadingBody = assembler.readingBody();
        auto step = assembler.received(std::string_view(chunk.data(), n));
        if (!assembler.readingHead()) leave(core.awaitingHeads, awaitingHead);
        if (!wasReadingBody && assembler.readingBody()) deadline.firstPhaseComplete(now);
        perform(std::move(step));
    }

    void perform(RequestAssembler::Step step) {
        using Kind = RequestAssembler::Step::Kind;
        switch (step.kind) {
        case Kind::readMore:
            if (!step.interim.empty()) queueWrite(std::move(step.interim));
            return read();
        case Kind::respond:
            cancelTimer();
            return sendFinal(Outgoing::of(step.response, step.headOnly));
        case Kind::route: {
            cancelTimer();
            phase = Phase::handling;
            const RouteLane lane = core.router.laneOf(step.request);
            // The body's hold on the budget goes when the handler has answered.
            core.lanes.post(lane, [self = shared_from_this(), request = std::move(step.request),
                                   hold = std::move(step.hold)]() mutable {
                Outgoing out = Outgoing::of(self->core.router.handle(std::move(request)), false);
                hold.reset();
                asio::post(self->core.io, [self, out = std::move(out)]() mutable { self->sendFinal(std::move(out)); });
            });
            return;
        }
        case Kind::close:
            return close();
        }
    }

    void sendFinal(Outgoing out) {
        if (phase == Phase::closed) return;
        phase = Phase::writing;
        finalQueued = true;
        file = std::move(out.file);
        writeDeadline.emplace(core.options.limits.writeIdleTimeout, core.options.limits.writeDeadline,
                              core.options.limits.writeDeadline, core.now());
        armTimer(writeDeadline->nextCheck());
        queueWrite(std::move(out.bytes));
    }

    void queueWrite(std::string bytes) {
        outbox.push_back(std::move(bytes));
        if (!writing) writeNext();
    }

    /// Writes what is queued, then the next chunk of the file body; once
    /// everything went out, lingers.
    void writeNext() {
        if (outbox.empty()) {
            if (file && fileOffset < file->size()) return readFileChunk();
            if (finalQueued) linger();
            return;
        }
        writing = true;
        const std::string& front = outbox.front();
        socket.async_write_some(asio::buffer(front.data() + frontWritten, front.size() - frontWritten),
                                [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                                    self->onWritten(ec, n);
                                });
    }

    void onWritten(const asio::error_code& ec, std::size_t n) {
        writing = false;
        if (phase == Phase::closed) return;
        if (ec) {
            if (finalQueued) apiLogDebug("Sendefehler: " + ec.message());
            return close();
        }
        if (writeDeadline) writeDeadline->bytesMoved(core.now());
        frontWritten += n;
        if (frontWritten == outbox.front().size()) {
            outbox.pop_front();
            frontWritten = 0;
        }
        writeNext();
    }

    void readFileChunk() {
        auto chunk = file->read(fileOffset, fileChunkBytes);
        if (!chunk) {
            // The file changed or can't be read: the connection ends short of
            // the announced length, so the client sees the answer is incomplete.
            apiLog("Datei-Antwort abgebrochen: die Datei hat sich beim Senden geändert oder ist nicht lesbar");
            return close();
        }
        fileOffset += chunk->size();
        queueWrite(std::move(*chunk));
    }

    void linger() {
        phase = Phase::lingering;
        lingeringAt = core.lingering.insert(core.lingering.end(), this);
        asio::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        armTimer(core.now() + core.options.limits.lingerTime);
        drain();
    }

    void drain() {
        socket.async_read_some(asio::buffer(chunk), [self = shared_from_this()](const asio::error_code& ec,
                                                                                std::size_t n) {
            if (self->phase == Phase::closed) return;
            self->drained += n;
            if (ec || self->drained > self->core.options.limits.lingerBytes) return self->close();
            self->drain();
        });
    }

    void armTimer(platform::Instant at) {
        cancelTimer();
        timer = core.schedule(at - core.now(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->onTimer();
        });
    }

    void cancelTimer() {
        if (timer) core.options.scheduler->cancel(*timer);
        timer.reset();
    }

    void onTimer() {
        timer.reset();
        switch (phase) {
        case Phase::reading:
            if (deadline.expired(core.now())) return close();
            return armTimer(deadline.nextCheck());
        case Phase::writing:
            if (writeDeadline->expired(core.now())) {
                apiLogDebug("Schreibfrist abgelaufen: der Client nimmt die Antwort nicht an");
                return close();
            }
            return armTimer(writeDeadline->nextCheck());
        case Phase::lingering:
            return close();
        case Phase::handling:
        case Phase::closed:
            return;
        }
    }

    ApiServerCore& core;
    tcp::socket socket;
    const platform::Instant accepted;
    std::vector<char> chunk;
    RequestAssembler assembler;
    TransferDeadline deadline;
    Phase phase = Phase::reading;
    std::optional<platform::Scheduler::TimerId> timer;
    std::deque<std::string> outbox; // front is being written while `writing`
    std::size_t frontWritten = 0;   // bytes of the front already written
    bool writing = false;
    bool finalQueued = false;
    std::shared_ptr<const ApiFileBody> file; // the final answer's file body, if any
    std::uint64_t fileOffset = 0;            // how much of it has been queued
    std::optional<TransferDeadline> writeDeadline;
    std::size_t drained = 0;
    bool counted = false;
    /// Its place among the connections that wait for their head, and among
    /// those that linger, while it is there.
    std::optional<std::list<ApiConnection*>::iterator> awaitingHead;
    std::optional<std::list<ApiConnection*>::iterator> lingeringAt;
};

ApiServerCore::ApiServerCore(ApiServerOptions opts)
    : options(std::move(opts)),
      bindHost(ApiServer::lanAccessAllowed(*options.settings) ? "0.0.0.0" : "127.0.0.1"),
      created(options.scheduler->clock().now()), auth(*options.vault),
      bodiesInMemory(options.limits.maxBodyBytesInMemory), bodiesInFiles(options.limits.maxBodyBytesInFiles),
      lanes(HandlerLaneSizes{options.limits.handlerThreads, options.limits.windowThreads, options.limits.searchThreads}),
      work(asio::make_work_guard(io)) {
    { // Timers may post to the I/O thread from now on.
        std::lock_guard lock(gate->mutex);
        gate->io = &io;
    }
    auto actualPort = [this] { return port.load(); };
    RouteHandlers handlers{
        HealthHandler{&options.scheduler->clock(), created, options.appIdentity, actualPort, options.vault},
        StatusHandler{&options.scheduler->clock(), created, options.appIdentity, options.registry,
                      options.fetchLatestVersion},
        DiagnosticsHandler{options.scheduler, created, options.diagnostics, options.mainExecutor, options.registry,
                           std::make_shared<platform::SerialQueue>("apiserver-probe"),
                           std::make_shared<ProcessFigures>()},
        actualPort,
        nullptr,
        DocumentApiContext{options.registry, options.settings, options.scheduler,
                           options.documentHost ? options.documentHost : std::make_shared<DocumentApiHost>(),
                           std::make_shared<FolderRescans>(*options.registry)},
        options.appRoutes,
        MailApiContext{options.settings,
                       options.mailHost ? options.mailHost : std::make_shared<MailApiHost>(*options.settings)},
        options.mobileFolders,
    };
    if (options.makeMcpEndpoint)
        handlers.mcp = options.makeMcpEndpoint(McpEndpointContext{
            options.settings, options.vault, options.diagnostics, options.scheduler, options.mainExecutor,
            options.appIdentity, actualPort, [this](const ApiRequest& request) { return handleInProcess(request); },
            handlers.documents, handlers.mail});
    registerRoutes(router, handlers);
}

bool ApiServerCore::ioThreadRunning() {
    std::lock_guard lock(ioStart);
    if (ioThread.joinable()) return true;
    try {
        ioThread = std::thread([this] { io.run(); });
        return true;
    } catch (const std::system_error& error) {
        apiLog(std::string("I/O-Thread konnte nicht gestartet werden: ") + error.what());
        return false;
    }
}

bool ApiServerCore::runOnIo(const std::function<void()>& task) {
    if (ended || !ioThreadRunning()) return false; // the I/O thread is gone or can't start
    std::promise<void> done;
    asio::post(io, [&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
    return true;
}

ApiResponse ApiServerCore::handleInProcess(const ApiRequest& request) {
    const RouteLane lane = router.laneOf(request);
    if (auto answer = lanes.runInLane(lane, [&] { return router.handle(request); })) return std::move(*answer);
    return laneBusy(lane);
}

platform::Scheduler::TimerId ApiServerCore::schedule(platform::Duration delay, std::function<void()> onIo) {
    return options.scheduler->after(delay, [gate = gate, onIo = std::move(onIo)]() mutable {
        std::lock_guard lock(gate->mutex);
        if (gate->io) asio::post(*gate->io, std::move(onIo));
    });
}

void ApiServerCore::startListener() {
    const auto candidates = ApiServer::candidatePorts(
        options.settings->intValue(SettingsKeys::apiServerPortKey, 0), options.defaultPorts);
    for (std::uint16_t candidate : candidates) {
        asio::error_code ec;
        const tcp::endpoint endpoint(asio::ip::make_address(bindHost, ec), candidate);
        tcp::acceptor listener(io);
        if (!ec) listener.open(endpoint.protocol(), ec);
        if (!ec) listener.set_option(tcp::acceptor::reuse_address(true), ec);
        if (ec) {
            apiLogDebug("Listener konnte nicht erstellt werden auf Port " + std::to_string(candidate) + ": " +
                        ec.message());
            continue;
        }
        listener.bind(endpoint, ec);
        if (!ec) listener.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            apiLog("Port " + std::to_string(candidate) + " nicht verfügbar: " + ec.message());
            continue;
        }
        acceptor.emplace(std::move(listener));
        port = candidate;
        apiLog("Läuft auf " + bindHost + ":" + std::to_string(candidate));
        acceptNext();
        return;
    }
    std::string list;
    for (std::uint16_t candidate : candidates) list += (list.empty() ? "" : ", ") + std::to_string(candidate);
    apiLog("Kein Port verfügbar (" + list + ")");
}

void ApiServerCore::closeListener() {
    if (acceptor) {
        asio::error_code ignored;
        acceptor->close(ignored);
        acceptor.reset();
    }
    port = 0;
}

void ApiServerCore::acceptNext() {
    acceptor->async_accept([this](const asio::error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor || !acceptor->is_open()) return;
        if (!ec) {
            launch(std::move(socket));
            return acceptNext();
        }
        if (isTransientAcceptError(ec)) {
            apiLogDebug("Annahme fehlgeschlagen: " + ec.message());
            schedule(std::chrono::milliseconds(100), [this] {
                if (acceptor && acceptor->is_open()) acceptNext();
            });
            return;
        }
        apiLog("Laufzeitfehler auf Port " + std::to_string(port.load()) + ": " + ec.message() + " — Server gestoppt");
        closeListener();
    });
}

void ApiServerCore::launch(tcp::socket socket) {
    auto connection = std::make_shared<ApiConnection>(*this, std::move(socket));
    live.emplace(connection.get(), connection);
    // Connections that never finish their head, or that keep an answered
    // connection open, must not keep out a client that sends its request: at
    // the limit the one that has waited longest for its head makes room once
    // it has waited headFloor (an honest client sends its head at once, maybe
    // in a few writes, and is never the one cut however fast others come),
    // else the one that has lingered longest after its answer went out; with
    // neither, the newcomer is answered 503 and comes back. Those being read,
    // handled or answered are never cut short.
    if (open.load() >= options.limits.maxConnections) {
        if (!awaitingHeads.empty() && now() - awaitingHeads.front()->acceptedAt() >= options.limits.headFloor)
            awaitingHeads.front()->close();
        else if (!lingering.empty())
            lingering.front()->close();
    }
    if (open.load() >= options.limits.maxConnections)
        connection->refuse(ApiResponse::retryLater("Too many open connections; try again in " +
                                                       std::to_string(connectionLimitRetrySeconds) + " second",
                                                   connectionLimitRetrySeconds));
    else
        connection->start();
}

void ApiServerCore::shutdownAll() {
    closeListener();
    const auto connections = live;
    for (const auto& [raw, weak] : connections)
        if (auto connection = weak.lock()) connection->close();
}

ApiServerOptions ApiServerOptions::standard() {
    ApiServerOptions options;
    options.settings = &platform::SettingsStore::standard();
    options.vault = &ApiTokenVault::shared();
    options.diagnostics = &DiagnosticsCollector::shared();
    options.scheduler = &platform::Scheduler::shared();
    options.registry = &indexing::CoreManagerData::shared();
    options.mainExecutor = &platform::mainExecutor();
    options.fetchLatestVersion = [](const std::string& productID) {
        const orv::UpdateAPIClient client(orv::UpdateAPIClient::defaultBaseURL(),
                                          orv::UpdateAPIClient::userPreferredLanguages(), updateCheckTimeoutSeconds);
        return client.fetchLatestVersion(productID);
    };
    return options;
}

namespace {

struct SharedServer {
    std::mutex mutex;
    std::function<ApiServerOptions()> makeOptions = &ApiServerOptions::standard; // guarded by mutex
    ApiServer* server = nullptr;                                                 // guarded by mutex
};

SharedServer& sharedServer() {
    static SharedServer* state = new SharedServer(); // lives for the process, like the server
    return *state;
}

} // namespace

ApiServer& ApiServer::shared() {
    auto& state = sharedServer();
    std::lock_guard lock(state.mutex);
    if (!state.server) {
        auto* server = new ApiServer(state.makeOptions()); // never destroyed: reached until the end
        platform::registerProcessWorker([server] { server->shutDown(); });
        state.server = server;
    }
    return *state.server;
}

void ApiServer::setSharedOptions(std::function<ApiServerOptions()> makeOptions) {
    auto& state = sharedServer();
    std::lock_guard lock(state.mutex);
    if (state.server) throw std::logic_error("the shared API server exists already");
    state.makeOptions = std::move(makeOptions);
}

ApiServer* ApiServer::sharedIfMade() {
    auto& state = sharedServer();
    std::lock_guard lock(state.mutex);
    return state.server;
}

ApiServer::ApiServer(ApiServerOptions options) : core(std::make_unique<ApiServerCore>(std::move(options))) {}

ApiServer::~ApiServer() { shutDown(); }

void ApiServer::shutDown() {
    std::lock_guard lock(core->ending);
    if (core->ended) return;
    core->runOnIo([this] { core->shutdownAll(); });
    core->ended = true;
    core->lanes.stop();
    {
        std::lock_guard lock(core->gate->mutex);
        core->gate->io = nullptr;
    }
    core->work.reset();
    core->io.stop();
    std::lock_guard started(core->ioStart);
    if (core->ioThread.joinable()) core->ioThread.join();
}

void ApiServer::start() {
    if (!core->runOnIo([this] {
            if (!core->acceptor) core->startListener();
        }) &&
        !core->ended)
        apiLog("Server nicht gestartet: kein Thread verfügbar");
}

void ApiServer::startIfEnabled() {
    if (core->options.settings->boolValue(SettingsKeys::apiServerEnabledKey, false))
        start();
    else
        apiLog("Server nicht aktiviert");
}

void ApiServer::stop() {
    core->runOnIo([this] {
        core->closeListener();
        apiLog("Server gestoppt");
    });
}

std::uint16_t ApiServer::actualPort() const { return core->port.load(); }

platform::Instant ApiServer::startTime() const { return core->created; }

const std::string& ApiServer::host() const { return core->bindHost; }

std::size_t ApiServer::openConnections() const { return core->open.load(); }

const ApiRouter& ApiServer::router() const { return core->router; }

std::vector<std::uint16_t> ApiServer::candidatePorts(std::int64_t storedPort,
                                                     const std::vector<std::uint16_t>& defaultPorts) {
    std::vector<std::uint16_t> candidates;
    if (storedPort >= 1024 && storedPort <= 65535)
        candidates.push_back(static_cast<std::uint16_t>(storedPort));
    else if (!defaultPorts.empty())
        candidates.push_back(defaultPorts.front());
    else
        return candidates;
    for (std::uint16_t port : defaultPorts)
        if (port != candidates.front()) candidates.push_back(port);
    return candidates;
}

bool ApiServer::lanAccessAllowed(const platform::SettingsStore& settings) {
    return settings.boolValue(SettingsKeys::apiServerAllowLanKey, false);
}

} // namespace trovix::api
