// McpTestServer — the API server with the MCP endpoint on a free loopback
// port, for clients written in other languages (the SDK interoperability
// tests). Not installed.
//
// It runs in a fresh HOME, makes a token, prints one line
//   {"port": <port>, "token": "<token>", "folder": "<path>"}
// on standard output and serves until its standard input ends. The input
// line "restart <port>" stops the server and starts it again on that port
// (same token), answering with another such line.
//
// Without arguments it serves no tools; the API's recent-scans route is not
// built yet, so until it is, this program answers that internal request
// itself with one scan, "trx://document/4242", whose text has two pages.
//
// With --tools it serves the assistant tools over the real engine: a search
// folder "Belege" in the fresh HOME (named by "folder") holding a generated
// two-page PDF, a short text, a long one of 10,000 lines and a 5 MiB text
// (too large to be indexed, the largest file returned inline), registered and
// watched like a folder of the sidebar, with file transfer switched on.
#include "Platform/Executor.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Platform/Shutdown.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/api/tests/TestDocumentHosts.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/mcp/McpHandler.hpp"
#include "Trovix/mcp/McpToolExecutor.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>

namespace {

using trovix::api::ApiRequest;
using trovix::api::ApiResponse;

/// The recent-scans route and the text of its one scan, for the resources.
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

/// The search folder of the tools mode, with its documents.
std::filesystem::path writeDocuments(const std::filesystem::path& home) {
    const auto folder = home / "Belege";
    std::filesystem::create_directories(folder);
    testsupport::writeTextPdf(folder / "Rechnung-2026-017.pdf",
                              {"Rechnung Nr. 2026-017 Kaffeemaschine Reparatur", "Gesamtbetrag 119,00 EUR"});
    std::ofstream(folder / "Notiz.txt") << "Kaffeemaschine entkalken, Wartungsvertrag pruefen\n";
    // A long text (indexed from its characters, no stored lines) and a file of
    // exactly the size get_document_file still returns inline.
    std::ofstream log(folder / "Wartungsprotokoll.txt");
    for (int line = 1; line <= 10000; ++line) log << "Zeile " << line << ": Entkalkung geprueft, Druck 1,5 bar\n";
    std::string measurements;
    for (int line = 1; measurements.size() < 5 * 1024 * 1024; ++line)
        measurements += "Messwert " + std::to_string(line) + "\n";
    measurements.resize(5 * 1024 * 1024);
    std::ofstream(folder / "Messreihe.txt", std::ios::binary) << measurements;
    return folder;
}

int serve(bool withTools) {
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
    // Ports found free a moment ago: another process may take one before the
    // server binds it, and the server takes the next.
    options.defaultPorts = {testsupport::freeLoopbackPort(), testsupport::freeLoopbackPort(),
                            testsupport::freeLoopbackPort()};

    std::filesystem::path folder;
    std::shared_ptr<trovix::api::testing::EngineDocumentHost> host;
    if (withTools) {
        registry->setFirstScan(trovix::indexing::directoryScannerFirstScan(*registry));
        settings.set(trovix::SettingsKeys::apiFileTransferEnabledKey, true);
        host = std::make_shared<trovix::api::testing::EngineDocumentHost>(*registry);
        folder = writeDocuments(home.home());
        host->addRootFolder(folder, trovix::indexing::RootFolderTypes::searchableFolder);
        options.documentHost = host;
        options.makeMcpEndpoint = trovix::mcp::McpToolExecutor::endpointFactory();
    } else {
        options.makeMcpEndpoint = [](const trovix::api::McpEndpointContext& context) {
            trovix::api::McpEndpointContext own = context;
            own.internalRoutes = withDocumentRoutes(context.internalRoutes);
            return std::make_shared<trovix::mcp::McpHandler>(own, nullptr);
        };
    }

    auto server = std::make_unique<trovix::api::ApiServer>(options);
    const auto announce = [&] {
        server->start();
        if (server->actualPort() == 0) {
            std::cerr << "the server found no free port\n";
            return false;
        }
        std::cout << nlohmann::json{{"port", server->actualPort()}, {"token", *token}, {"folder", folder.string()}}.dump()
                  << std::endl;
        return true;
    };
    if (!announce()) return 1;

    for (std::string line; std::getline(std::cin, line);) {
        if (!line.starts_with("restart ")) continue;
        server.reset();
        options.defaultPorts = {static_cast<std::uint16_t>(std::stoi(line.substr(8)))};
        server = std::make_unique<trovix::api::ApiServer>(options);
        if (!announce()) return 1;
    }
    server.reset();
    host.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int status = serve(argc > 1 && std::string(argv[1]) == "--tools");
    // The threads tool calls ran on are joined once everything they used is gone.
    platform::stopProcessWorkers();
    return status;
}
