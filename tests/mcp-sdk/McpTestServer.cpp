// McpTestServer — the API server with the MCP endpoint on a free loopback
// port, for clients written in other languages (the SDK interoperability
// test). Not installed.
//
// It runs in a fresh HOME, makes a token, prints one line
//   {"port": <port>, "token": "<token>"}
// on standard output and serves until its standard input ends.
//
// The API's recent-scans and document-text routes are not built yet; until
// they are, this program answers those two internal requests itself with
// one scan, "trx://document/4242", whose text has two pages. Every other
// request goes to the server's own routes.

#include "Platform/Executor.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/mcp/McpHandler.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>

namespace {

using trovix::api::ApiRequest;
using trovix::api::ApiResponse;

/// The two document routes the resources ask for, answered with one scan.
trovix::api::RouteHandler withDocumentRoutes(trovix::api::RouteHandler serverRoutes) {
    return [serverRoutes = std::move(serverRoutes)](const ApiRequest& request) {
        if (request.path == "/api/v1/scans/recent")
            return ApiResponse::json(200, {{"count", 1},
                                           {"items",
                                            {{{"id", "4242"},
                                              {"file_name", "Rechnung-2026-017.pdf"},
                                              {"file_path", "/Scans/Rechnung-2026-017.pdf"},
                                              {"created_at", "2026-02-03T08:15:00Z"}}}}});
        if (request.path == "/api/v1/documents/4242/text")
            return ApiResponse::json(200, {{"id", "4242"},
                                           {"file_path", "/Scans/Rechnung-2026-017.pdf"},
                                           {"file_name", "Rechnung-2026-017.pdf"},
                                           {"pages",
                                            {{{"page", 1}, {"text", "Rechnung Nr. 2026-017"}},
                                             {{"page", 2}, {"text", "Gesamtbetrag 119,00 EUR"}}}},
                                           {"page_count", 2},
                                           {"text_form", "original"}});
        return serverRoutes(request);
    };
}

} // namespace

int main() {
    testsupport::TempHome home;
    platform::SettingsStore settings(platform::paths::settingsFile());
    trovix::api::ApiTokenVault vault(std::make_shared<trovix::api::InMemoryApiTokenStore>(), settings);
    const auto token = vault.replaceToken();
    if (!token) {
        std::cerr << "no token could be made\n";
        return 1;
    }
    trovix::api::DiagnosticsCollector diagnostics(platform::Clock::system());
    const auto registry = trovix::indexing::CoreManagerData::create();

    trovix::api::ApiServerOptions options;
    options.settings = &settings;
    options.vault = &vault;
    options.diagnostics = &diagnostics;
    options.scheduler = &platform::Scheduler::shared();
    options.registry = registry.get();
    options.mainExecutor = &platform::mainExecutor();
    options.appIdentity = [] {
        return trovix::api::AppIdentity{"Trovix", "software.velmar.trovix", "2.4.1", "241", std::nullopt};
    };
    options.defaultPorts = {testsupport::freeLoopbackPort()};
    options.makeMcpEndpoint = [](const trovix::api::McpEndpointContext& context) {
        trovix::api::McpEndpointContext own = context;
        own.internalRoutes = withDocumentRoutes(context.internalRoutes);
        return std::make_shared<trovix::mcp::McpHandler>(own, nullptr);
    };

    trovix::api::ApiServer server(std::move(options));
    server.start();
    if (server.actualPort() == 0) {
        std::cerr << "the server found no free port\n";
        return 1;
    }
    std::cout << nlohmann::json{{"port", server.actualPort()}, {"token", *token}}.dump() << std::endl;

    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
