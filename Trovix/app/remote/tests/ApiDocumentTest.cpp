// The OpenAPI document that the server serves at /api/v1/openapi.yaml (and
// /api/v1/docs shows) against the application's own route table: the API's
// routes, the window's and /mcp. Every route the router answers is described,
// with its method, and the document describes no route that isn't there.
#include "Platform/Executor.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/server/ApiServer.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/app/remote/RemoteControl.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <set>
#include <string>

namespace {

using namespace trovix;

/// The /mcp endpoint's place in the table; never asked here.
class NoMcp : public api::McpEndpoint {
public:
    api::ApiResponse handlePost(const api::ApiRequest&) override { return {}; }
    api::ApiResponse handleEventStream(const api::ApiRequest&) override { return {}; }
    api::ApiResponse handleDelete(const api::ApiRequest&) override { return {}; }
};

/// "GET /api/v1/documents/{id}" for the route "/api/v1/documents/:id".
std::string documentedForm(api::HttpMethod method, const std::string& pattern) {
    std::string path;
    for (std::size_t at = 0; at < pattern.size();) {
        const std::size_t end = std::min(pattern.find('/', at + 1), pattern.size());
        const std::string segment = pattern.substr(at, end - at);
        path += segment.starts_with("/:") ? "/{" + segment.substr(2) + "}" : segment;
        at = end;
    }
    return std::string(api::wireText(method)) + " " + path;
}

TEST(ApiDocumentTest, DescribesEveryRouteTheRouterAnswersAndNoOther) {
    testsupport::TempHome home;
    platform::SettingsStore settings(platform::paths::settingsFile());
    api::ApiTokenVault vault(std::make_shared<api::InMemoryApiTokenStore>(), settings);
    const auto registry = indexing::CoreManagerData::create();
    const app::remote::RemoteControl remote(platform::mainExecutor());
    auto options = api::ApiServerOptions::standard();
    options.settings = &settings;
    options.vault = &vault;
    options.registry = registry.get();
    options.appRoutes = remote.routes();
    options.makeMcpEndpoint = [](const api::McpEndpointContext&) { return std::make_shared<NoMcp>(); };
    options.defaultPorts = {testsupport::freeLoopbackPort(), testsupport::freeLoopbackPort()};
    api::ApiServer server(std::move(options));
    server.start();

    std::set<std::string> routed;
    for (const api::Route& route : server.router().routes())
        routed.insert(documentedForm(route.method, route.pathPattern));
    ASSERT_GE(routed.size(), 79u) << "the API's, the window's and the MCP routes";

    const auto served = testsupport::rawHttpExchange(
        server.actualPort(), "GET /api/v1/openapi.yaml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(served.status, 200);
    const auto document = nlohmann::json::parse(served.body); // the YAML is written in its JSON form
    std::set<std::string> documented;
    for (const auto& [path, operations] : document["paths"].items())
        for (const auto& [method, operation] : operations.items()) {
            std::string upper = method;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            documented.insert(upper + " " + path);
        }
    EXPECT_EQ(documented, routed);
    server.shutDown();
}

} // namespace
