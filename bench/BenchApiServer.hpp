#pragma once
// The API server as the benchmarks start it: the settings of the current
// home, a fresh token, a diagnostics collector, and two free loopback ports
// for each server made from options().

#include "Platform/Executor.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace bench {

struct ApiServerSetup {
    platform::SettingsStore settings{platform::paths::settingsFile()};
    trovix::api::ApiTokenVault vault{std::make_shared<trovix::api::InMemoryApiTokenStore>(), settings};
    std::string token = *vault.replaceToken();
    trovix::api::DiagnosticsCollector diagnostics{platform::Clock::system()};

    /// Options of a server over `registry` on two free loopback ports.
    trovix::api::ApiServerOptions options(trovix::indexing::CoreManagerData& registry) {
        trovix::api::ApiServerOptions options;
        options.settings = &settings;
        options.vault = &vault;
        options.diagnostics = &diagnostics;
        options.scheduler = &platform::Scheduler::shared();
        options.registry = &registry;
        options.mainExecutor = &platform::mainExecutor();
        options.defaultPorts = {testsupport::freeLoopbackPort(), testsupport::freeLoopbackPort()};
        return options;
    }

    /// The bytes of POST /api/v1/search with `body`, authorised.
    std::string searchRequest(const nlohmann::json& body) const {
        const std::string text = body.dump();
        return "POST /api/v1/search HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" +
               text;
    }
};

} // namespace bench
