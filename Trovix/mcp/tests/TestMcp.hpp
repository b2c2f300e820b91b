#pragma once
// The real API server with the MCP endpoint routed in, on a free loopback
// port, for one test: its own settings, token, diagnostics and manual time
// (TestApi), tools and the API routes the resources ask for chosen by the test.

#include "Trovix/api/tests/TestApi.hpp"
#include "Trovix/mcp/McpHandler.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace trovix::mcp::testing {

class TestMcp {
public:
    /// Starts the server; `tools` may be null, `internalRoutes` empty (the server's own routes).
    explicit TestMcp(std::shared_ptr<McpTools> tools = nullptr, api::RouteHandler internalRoutes = {}) {
        auto options = api.options();
        options.makeMcpEndpoint = McpHandler::factory(tools);
        if (internalRoutes)
            options.makeMcpEndpoint = [tools, internalRoutes](const api::McpEndpointContext& context) {
                api::McpEndpointContext own = context;
                own.internalRoutes = internalRoutes;
                return std::make_shared<McpHandler>(own, tools);
            };
        api.start(std::move(options));
    }

    /// POST /mcp with a JSON content type, the token and `extraHeaders` (lines ending in CR LF).
    testsupport::RawHttpResponse post(const std::string& body, const std::string& extraHeaders = "",
                                      bool withToken = true) const {
        return api.exchange(api.request("POST", "/mcp",
                                        "Content-Type: application/json\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n" + extraHeaders,
                                        body, withToken));
    }

    /// A request of `method` with id 1 in the current session; the parsed reply body.
    nlohmann::json call(const std::string& method, const nlohmann::json& params = nullptr) const {
        nlohmann::json message = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}};
        if (!params.is_null()) message["params"] = params;
        const auto response = post(message.dump(), sessionHeader());
        return nlohmann::json::parse(response.body, nullptr, false);
    }

    /// Initializes a session and keeps its id for call().
    std::string initialize(const std::string& version = "2025-06-18") {
        const auto response = post(
            nlohmann::json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", {{"protocolVersion", version}}}}
                .dump());
        session = response.header("mcp-session-id");
        return *session;
    }

    std::string sessionHeader() const { return session ? "Mcp-Session-Id: " + *session + "\r\n" : ""; }

    /// The newest event of `source`, or nothing.
    std::optional<std::string> lastEvent(const std::string& source) const {
        const auto events = api.diagnostics.recentEvents(1000);
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->source == source) return it->detail;
        return std::nullopt;
    }

    std::int64_t counter(const std::string& name) const {
        const auto counters = api.diagnostics.counterValues();
        auto it = counters.find(name);
        return it == counters.end() ? 0 : it->second;
    }

    api::testing::TestApi api;
    std::optional<std::string> session;
};

} // namespace trovix::mcp::testing
