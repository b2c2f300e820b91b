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
//   (1) at most `maxConnections` connections at once; at the limit a new
//       one closes the connection that has waited longest for the rest of
//       its head, once that has waited `headFloor`, else the one that has
//       lingered longest after its answer (6), and with neither it is
//       answered 503 with Retry-After, so connections that never finish a
//       head or never close can't keep out a client that sends a request,
//       and a client that sends its head is never the one cut however fast
//       others come;
//   (2) the head within 64 KiB, bodies within the route's limit (16 MiB,
//       more for three upload routes), read only for a route that takes a
//       body and after the token check, and checked with the route's own
//       check of the head before any body byte is read; the two upload
//       routes' bodies go to a temporary file as they arrive, every other
//       body into memory reserved once; the bytes of all bodies in flight
//       within `maxBodyBytesInMemory` and `maxBodyBytesInFiles` (beyond
//       them: 503 with Retry-After);
//   (3) an idle limit per read and an overall deadline for the head and for
//       the body; a client that misses them is disconnected;
//   (4) handlers run on fixed pools of threads, never on the I/O thread: one
//       lane per RouteLane, so routes that wait for the window or search the
//       index never hold up health, info and the short requests;
//   (5) an idle limit per write and an overall deadline for writing the
//       answer; a client that stops taking it is disconnected, and a file is
//       sent in chunks as the client takes them, never held whole;
//   (6) after the response the connection reads and discards what the client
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
#include "Trovix/mobile/MobileSharedFolders.hpp"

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
    /// How long a connection may wait for its head before it may be closed
    /// to make room: far longer than a client takes to send one in a few
    /// writes, short enough that a flood of connections lets others in often.
    platform::Duration headFloor = std::chrono::milliseconds(100);
    /// The bytes of all request bodies in memory, being received or waiting
    /// for their handler: sixteen of the usual largest (16 MiB), or four drafts.
    std::size_t maxBodyBytesInMemory = 256 * 1024 * 1024;
    /// The same for the upload bodies written to temporary files: twenty
    /// of the largest (100 MiB) at once.
    std::size_t maxBodyBytesInFiles = std::size_t{2000} * 1024 * 1024;
    /// The quick lane: every route but the window's and the searches.
    std::size_t handlerThreads = 16;
    /// The lane of the window's routes, which wait for its main thread one
    /// after another anyway.
    std::size_t windowThreads = 4;
    /// The lane of searches and exports, each of which fans out over shards itself.
    std::size_t searchThreads = 4;
    /// Longest pause between two reads of a request.
    platform::Duration idleTimeout = std::chrono::seconds(30);
    /// From accepting to the end of the head: a head is at most 64 KiB, and
    /// honest clients send it at once.
    platform::Duration headDeadline = std::chrono::seconds(30);
    /// From the end of the head to the end of the body: time for the largest
    /// body (100 MiB) at about 0.35 MB/s.
    platform::Duration bodyDeadline = std::chrono::seconds(300);
    /// Longest pause in taking the answer (a client that stopped reading).
    platform::Duration writeIdleTimeout = std::chrono::seconds(30);
    /// From the start to the end of writing the answer: time for the largest
    /// download (500 MiB) at about 0.35 MB/s.
    platform::Duration writeDeadline = std::chrono::seconds(1500);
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
    /// The folders shared with the phone (the mobile routes); null: none.
    std::shared_ptr<mobile::MobileSharedFolders> mobileFolders;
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
