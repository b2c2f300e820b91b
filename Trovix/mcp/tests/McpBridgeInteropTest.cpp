// The real bridge program against the real endpoint: discovery, the handshake,
// requests and notifications, and the bridge setting up a new session when
// the endpoint has let the old one expire.
#include "Trovix/mcp/McpHandler.hpp"

#include "TestSupport/ChildProcess.hpp"
#include "TestSupport/SourceTree.hpp"
#include "Trovix/mcp/tests/TestMcp.hpp"

#include <gtest/gtest.h>

namespace trovix::mcp {
namespace {

using nlohmann::json;

// Parsing without exceptions turns malformed text into a discarded value, and a missing line
// becomes a text, so comparing a whole reply fails with something readable.
json reply(testsupport::ChildProcess& bridge) {
    const auto line = bridge.readLine();
    return line ? json::parse(*line, nullptr, false) : json("(no line)");
}

// The line break ends the message; dump escapes those inside strings, so one message is always one
// line.
std::string line(const json& id, const std::string& method, const json& params = json::object()) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

TEST(McpBridgeInteropTest, theBridgeSpeaksWithTheEndpointAndOutlivesAnExpiredSession) {
    testing::TestMcp mcp;
    const std::string port = std::to_string(mcp.api.port());
    testsupport::ChildProcess bridge({testsupport::trovixMcpProgram().string()}, {{"TRVX_TOKEN", mcp.api.token},
                                                          {"TRVX_HOST", std::nullopt},
                                                          {"TRVX_PORT", port},
                                                          {"TRVX_FALLBACK_PORTS", port}});

    bridge.write(line(0, "initialize",
                      {{"protocolVersion", "2025-06-18"},
                       {"capabilities", json::object()},
                       {"clientInfo", {{"name", "host"}, {"version", "1"}}}}));
    const json initialized = reply(bridge);
    EXPECT_EQ(initialized["result"]["protocolVersion"], "2025-06-18") << initialized;
    EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "Trovix");
    // A notification has no id and gets no reply, so the next line read must already be the answer
    // to ping.
    bridge.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                 "\n");
    bridge.write(line(1, "ping"));
    EXPECT_EQ(reply(bridge), json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    bridge.write(line("p", "prompts/get", {{"name", "find_attachment"}, {"arguments", {{"topic", "Kündigung"}}}}));
    EXPECT_TRUE(reply(bridge)["result"]["messages"][0]["content"]["text"].get<std::string>().starts_with(
        "Find the mail whose attachment deals with: Kündigung\n"));

    // Moving the test clock by the full timeout expires the session without waiting. The next
    // request meets an unknown session, so the bridge has to repeat the handshake and send the
    // request again, while the client sees only its own answer.
    mcp.api.time.advance(McpSessionManager::defaultTimeout);
    bridge.write(line(2, "prompts/list"));
    EXPECT_EQ(reply(bridge)["result"]["prompts"].size(), 8u);

    bridge.closeInput();
    // Nothing may be left over: the reply to the repeated initialize must not have reached the
    // client.
    EXPECT_EQ(bridge.readToEnd(), std::vector<std::string>{});
    EXPECT_EQ(bridge.wait(), 0);
    // Read after the bridge has exited, when it can send nothing more.
    EXPECT_EQ(mcp.counter("mcp.notifications"), 2) << "the client's and the replayed session's";
    const auto logs = mcp.api.logs();
    // One session from the client's handshake and one from the bridge's own.
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.starts_with("[mcp] Session erstellt: "); }),
              2);
    EXPECT_EQ(mcp.lastEvent("mcp.protocol_errors"), "Unbekannte Session — Client muss initialize wiederholen");
}

} // namespace
} // namespace trovix::mcp
