#pragma once
// The real server on free loopback ports over the folders of an
// IndexedFolders (its registry, sidebar, settings and manual time), with a
// token and a diagnostics collector of its own; for tests that read the
// engine's folders over HTTP.

#include "IndexedFolders.hpp"

#include "TestSupport/RawHttpClient.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace trovix::api::testing {

class IndexedFoldersServer {
public:
    explicit IndexedFoldersServer(IndexedFolders& engine)
        : vault(std::make_shared<InMemoryApiTokenStore>(), engine.settings), diagnostics(engine.time.clock) {
        ApiServerOptions options;
        options.settings = &engine.settings;
        options.vault = &vault;
        options.diagnostics = &diagnostics;
        options.scheduler = &engine.time.scheduler;
        options.registry = engine.registry.get();
        options.mainExecutor = &platform::mainExecutor();
        options.documentHost = engine.host;
        options.defaultPorts = {testsupport::freeLoopbackPort(), testsupport::freeLoopbackPort()};
        server = std::make_unique<ApiServer>(std::move(options));
        server->start();
    }
    ~IndexedFoldersServer() { server->stop(); }
    IndexedFoldersServer(const IndexedFoldersServer&) = delete;
    IndexedFoldersServer& operator=(const IndexedFoldersServer&) = delete;

    /// `method target` with the token and, when given, `json` as the body.
    testsupport::RawHttpResponse exchange(std::string_view method, const std::string& target,
                                          const std::string& json = "") const {
        std::string request = std::string(method) + " " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n";
        if (!json.empty())
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) + "\r\n";
        return testsupport::rawHttpExchange(server->actualPort(), request + "\r\n" + json);
    }

    ApiTokenVault vault;
    std::string token = *vault.replaceToken();
    DiagnosticsCollector diagnostics;
    std::unique_ptr<ApiServer> server;
};

} // namespace trovix::api::testing
