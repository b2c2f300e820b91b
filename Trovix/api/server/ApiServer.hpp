#pragma once
// ApiServer — the application's own HTTP/1.1 server for the local API.
//
// It listens on the loopback interface (all interfaces when local-network
// access was allowed when the server was made), reads exactly one request per
// connection, applies the guards and the token check, hands the request to
// the router and writes one response with "Connection: close".
//
// Ports: the setting "apiServerPortKey" when it lies in 1024…65535, then the
// default ports (44477, 44478, 44479) that differ from it; start() binds the
// first that is free. With none free it logs "Kein Port verfügbar (…)" and
// stays without listener.
//
// Bounds, so that a misbehaving or hostile client can't exhaust the process:
//   (1) at most `maxConnections` connections at once; more are answered 503;
//   (2) the head within 64 KiB, bodies within the route's limit (16 MiB,
//       more for three upload routes);
//   (3) an idle limit per read and an overall deadline for the head and for
//       the body; a client that misses them is disconnected;
//   (4) handlers run on a fixed pool of threads, never on the I/O thread;
//   (5) after the response the connection reads and discards what the client
//       still sends for a short while (at most `lingerBytes`), so the answer
//       reaches a client that was still sending instead of being reset.
//
// Threading: one I/O thread runs the listener and every connection's reads,
// writes and time-outs (the serial queue of the server); start(), stop() and
// the destructor hand their work to it and wait. Any thread may read
// actualPort() and startTime(). Timers run on the given scheduler, so tests
// step time with a manual clock.

#include "Platform/Clock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/endpoints/AppIdentity.hpp"
#include "Trovix/api/endpoints/StatusHandler.hpp"
#include "Trovix/api/mail/MailApiHost.hpp"
#include "Trovix/api/server/ApiRouter.hpp"
#include "Trovix/api/server/McpEndpoint.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace trovix::indexing {
class CoreManagerData;
}

namespace trovix::api {

class ApiServerCore;
class ApiTokenVault;
class DiagnosticsCollector;

struct ApiServerLimits {
    /// Far above what scripts and assistants open at once, far below the descriptor limit.
    std::size_t maxConnections = 256;
    std::size_t handlerThreads = 16;
    /// Longest pause between two reads of a request.
    platform::Duration idleTimeout = std::chrono::seconds(30);
    /// From accepting to the end of the head: a head is at most 64 KiB, and
    /// honest clients send it at once.
    platform::Duration headDeadline = std::chrono::seconds(30);
    /// From the end of the head to the end of the body: time for the largest
    /// body (100 MiB) at about 0.35 MB/s.
    platform::Duration bodyDeadline = std::chrono::seconds(300);
    /// How long, and how many bytes, a finished connection keeps reading before it closes.
    platform::Duration lingerTime = std::chrono::seconds(2);
    std::size_t lingerBytes = 1024 * 1024;
};

/// What the server and its handlers use of the rest of the application. Every
/// pointer must outlive the server.
struct ApiServerOptions {
    platform::SettingsStore* settings = nullptr;
    ApiTokenVault* vault = nullptr;
    DiagnosticsCollector* diagnostics = nullptr;
    platform::Scheduler* scheduler = nullptr;
    indexing::CoreManagerData* registry = nullptr;
    platform::Executor* mainExecutor = nullptr;
    std::function<AppIdentity()> appIdentity = &AppIdentity::current;
    FetchLatestVersion fetchLatestVersion;
    /// Makes the MCP endpoint, once, while the routes are registered; without
    /// it /mcp has no routes (and is answered 404 after the front door's checks).
    std::function<std::shared_ptr<McpEndpoint>(const McpEndpointContext&)> makeMcpEndpoint;
    /// The application behind the document endpoints; null: one without
    /// folders (every folder lookup fails, adding a folder is refused).
    std::shared_ptr<DocumentApiHost> documentHost;
    /// The application behind the mail routes; null: one without window
    /// (MailApiHost itself).
    std::shared_ptr<MailApiHost> mailHost;
    /// Adds the routes of the application around the server (the remote
    /// control of its window), once, after the document and status routes and
    /// before /mcp; the MCP tools reach them through the same router.
    std::function<void(ApiRouter&)> appRoutes;
    /// The ports tried after the configured one.
    std::vector<std::uint16_t> defaultPorts{44477, 44478, 44479};
    ApiServerLimits limits;

    /// The application's: standard settings, shared vault, collector,
    /// scheduler and registry, the main executor, the update service's client.
    static ApiServerOptions standard();
};

class ApiServer {
public:
    /// The process-wide server, created by the first call with the options
    /// setSharedOptions() installed (standard options without); not listening
    /// until start(). Any thread.
    static ApiServer& shared();
    /// Installs how the shared server is made (the program adds its MCP
    /// endpoint). Only before the first shared(); throws std::logic_error after.
    static void setSharedOptions(std::function<ApiServerOptions()> makeOptions);
    /// The shared server once it has been made, else null.
    static ApiServer* sharedIfMade();

    /// Creates the server and registers its routes; does not listen yet. The
    /// bind address is fixed now from "apiServerAllowLanKey".
    explicit ApiServer(ApiServerOptions options);
    /// shutDown().
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    /// Binds the first free candidate port. Does nothing while listening.
    void start();
    /// start() when "apiServerEnabledKey" is on; else logs "Server nicht aktiviert".
    void startIfEnabled();
    /// Stops listening; connections already accepted run to completion.
    void stop();
    /// Ends the server for good: stops listening, closes every connection,
    /// waits for running handlers and ends the I/O thread. start() and stop()
    /// do nothing afterwards. Safe to call again; not from a handler.
    void shutDown();

    /// The bound port, 0 while not listening.
    std::uint16_t actualPort() const;
    /// When the server was created (uptime counts from here, across restarts).
    platform::Instant startTime() const;
    /// "127.0.0.1", or "0.0.0.0" with local-network access.
    const std::string& host() const;
    /// Connections currently open (reading, handled, or finishing).
    std::size_t openConnections() const;
    const ApiRouter& router() const;

    /// The candidate ports for a stored "apiServerPortKey" value.
    static std::vector<std::uint16_t> candidatePorts(std::int64_t storedPort,
                                                     const std::vector<std::uint16_t>& defaultPorts);
    /// "apiServerAllowLanKey", false when absent.
    static bool lanAccessAllowed(const platform::SettingsStore& settings);

private:
    std::unique_ptr<ApiServerCore> core;
};

} // namespace trovix::api
