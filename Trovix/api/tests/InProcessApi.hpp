#pragma once
// The real API server with the real indexing engine in this process, on the
// engine's own scheduler and main queue (real time), a fresh token and two
// free loopback ports: for tests that speak to the application over HTTP only.

#include "TestDocumentHosts.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"

#include <memory>
#include <string>

namespace trovix::api::testing {

class InProcessApi {
public:
    InProcessApi() {
        registry->setFirstScan(indexing::directoryScannerFirstScan(*registry));
        token_ = *vault.replaceToken();
        ApiServerOptions options;
        options.settings = &settings;
        options.vault = &vault;
        options.diagnostics = &diagnostics;
        options.scheduler = &platform::Scheduler::shared();
        options.registry = registry.get();
        options.mainExecutor = &platform::mainExecutor();
        options.documentHost = host;
        options.defaultPorts = {testsupport::freeLoopbackPort(), testsupport::freeLoopbackPort()};
        server = std::make_unique<ApiServer>(std::move(options));
        server->start();
    }
    ~InProcessApi() {
        server.reset();
        host.reset();
        registry->waitForFirstScans();
    }
    InProcessApi(const InProcessApi&) = delete;
    InProcessApi& operator=(const InProcessApi&) = delete;

    std::uint16_t port() const { return server->actualPort(); }
    const std::string& token() const { return token_; }

    platform::SettingsStore settings{platform::paths::settingsFile()};
    DiagnosticsCollector diagnostics{platform::Scheduler::shared().clock()};

private:
    ApiTokenVault vault{std::make_shared<InMemoryApiTokenStore>(), settings};
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    std::shared_ptr<EngineDocumentHost> host = std::make_shared<EngineDocumentHost>(*registry);
    std::unique_ptr<ApiServer> server;
    std::string token_;
};

} // namespace trovix::api::testing
