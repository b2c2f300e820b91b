#pragma once
// The real API server on free loopback ports for one test, with its own
// settings, token, diagnostics, folder registry, update service stand-in and
// manual time, and the log lines it wrote.

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/MainThreadBlock.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/StandInUpdateService.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiLog.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace trovix::api::testing {

/// The refusal of every attempt to give the conversion consent through the API.
inline constexpr const char* consentMessage =
    "Consent to the terms for converting Office files on our server can only be given by the user in the app "
    "(Settings > More). It cannot be given via the API.";

using testsupport::MainThreadBlock;

class TestApi {
public:
    TestApi() {
        setApiLogSink([this](ApiLogLevel, std::string_view category, std::string_view text) {
            std::lock_guard lock(mutex);
            logLines.push_back("[" + std::string(category) + "] " + std::string(text));
        });
        token = *vault.replaceToken();
    }
    ~TestApi() {
        server.reset();
        setApiLogSink({});
    }

    ApiServerOptions options() {
        ApiServerOptions o;
        o.settings = &settings;
        o.vault = &vault;
        o.diagnostics = &diagnostics;
        o.scheduler = &time.scheduler;
        o.registry = registry.get();
        o.mainExecutor = &platform::mainExecutor();
        o.appIdentity = [this] {
            std::lock_guard lock(mutex);
            return identity;
        };
        o.fetchLatestVersion = [base = updates.baseUrl()](const std::string& product) {
            return orv::UpdateAPIClient(base, {"de_DE"}, 10).fetchLatestVersion(product);
        };
        o.defaultPorts = {testsupport::freeLoopbackPort(), testsupport::freeLoopbackPort(),
                          testsupport::freeLoopbackPort()};
        return o;
    }

    /// Makes and starts the server; it listens on the first of `o.defaultPorts` that is free.
    void start(ApiServerOptions o) {
        server = std::make_unique<ApiServer>(std::move(o));
        server->start();
    }
    void start() { start(options()); }

    std::uint16_t port() const { return server->actualPort(); }

    /// A request with Host 127.0.0.1:<port>, the token (unless `withToken` is
    /// false), the extra header lines and the body.
    std::string request(std::string_view method, std::string_view target, std::string_view extraHeaders = "",
                        std::string_view body = "", bool withToken = true) const {
        std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                           std::to_string(port()) + "\r\n";
        if (withToken) text += "Authorization: Bearer " + token + "\r\n";
        text += extraHeaders;
        text += "\r\n";
        text += body;
        return text;
    }

    testsupport::RawHttpResponse exchange(const std::string& bytes) const {
        return testsupport::rawHttpExchange(port(), bytes);
    }
    testsupport::RawHttpResponse get(std::string_view target) const { return exchange(request("GET", target)); }

    void setIdentity(AppIdentity value) {
        std::lock_guard lock(mutex);
        identity = std::move(value);
    }
    std::vector<std::string> logs() const {
        std::lock_guard lock(mutex);
        return logLines;
    }

    /// Waits (bounded) until the server has `count` connections open.
    bool waitForOpenConnections(std::size_t count) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (server->openConnections() != count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    /// What the update check asks, through the update kit's client.
    testsupport::StandInUpdateService updates;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    ApiTokenVault vault{std::make_shared<InMemoryApiTokenStore>(), settings};
    DiagnosticsCollector diagnostics{time.clock};
    std::shared_ptr<indexing::CoreManagerData> registry = indexing::CoreManagerData::create();
    std::string token;
    std::unique_ptr<ApiServer> server;

private:
    mutable std::mutex mutex;
    AppIdentity identity{"Trovix", "software.velmar.trovix", "2.4.1", "241", std::nullopt};
    std::vector<std::string> logLines;
};

} // namespace trovix::api::testing
