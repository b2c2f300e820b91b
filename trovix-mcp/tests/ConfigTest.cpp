/*
 * Builds the bridge's configuration from maps of environment variables and checks the result, so
 * no test touches the real process environment. One test calls the port parsing directly; the
 * others go through fromEnvironment, which yields the token, host and port chain or throws when
 * the token is missing. The URL helpers are then asked for one port at a time, since the
 * configuration holds a list of candidates and not a single port.
 */
#include "trovix-mcp/Config.hpp"

#include <gtest/gtest.h>

namespace trovix::bridge {
namespace {

using Ports = std::vector<std::uint16_t>;

TEST(ConfigTest, portChainPutsAUsablePreferredPortFirstWithoutRepeats) {
    struct Case {
        std::optional<std::string> preferred;
        Ports chain;
    };
    // A preferred port counts only as a whole decimal number from 1024 to 65535, with an optional
    // leading plus; spaces, letters or an overflowing number leave the default chain. "44478" is
    // already a default, so it moves to the front and its later place is dropped: 44478, 44477,
    // 44479.
    const std::vector<Case> cases{
        {std::nullopt, {44477, 44478, 44479}},
        {"", {44477, 44478, 44479}},
        {"44478", {44478, 44477, 44479}},
        {"44477", {44477, 44478, 44479}},
        {"50000", {50000, 44477, 44478, 44479}},
        {"+44480", {44480, 44477, 44478, 44479}},
        {"1024", {1024, 44477, 44478, 44479}},
        {"65535", {65535, 44477, 44478, 44479}},
        {"1023", {44477, 44478, 44479}},
        {"65536", {44477, 44478, 44479}},
        {"-50000", {44477, 44478, 44479}},
        {" 44480", {44477, 44478, 44479}},
        {"44480 ", {44477, 44478, 44479}},
        {"4448O", {44477, 44478, 44479}},
        {"+", {44477, 44478, 44479}},
        {"99999999999999999999999", {44477, 44478, 44479}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Config::portChainFor(c.preferred), c.chain) << "TRVX_PORT=" << c.preferred.value_or("(unset)");
}

TEST(ConfigTest, environmentGivesHostTokenAndChain) {
    const auto config = Config::fromEnvironment({{"TRVX_TOKEN", "secret"}, {"TRVX_PORT", "50000"}});
    EXPECT_EQ(config.token, "secret");
    EXPECT_EQ(config.host, "127.0.0.1");
    EXPECT_EQ(config.portChain, (Ports{50000, 44477, 44478, 44479}));
    EXPECT_EQ(config.endpoint(44477), "http://127.0.0.1:44477/mcp");
    EXPECT_EQ(config.infoEndpoint(44477), "http://127.0.0.1:44477/api/v1/info");

    // A host that is set is used as it stands, even when empty; such a host
    // forms no usable URL, which shows later as an unreachable application.
    const auto empty = Config::fromEnvironment({{"TRVX_TOKEN", "secret"}, {"TRVX_HOST", ""}});
    EXPECT_EQ(empty.host, "");
    EXPECT_EQ(empty.endpoint(44477), std::nullopt);
    const auto named = Config::fromEnvironment({{"TRVX_TOKEN", "secret"}, {"TRVX_HOST", "localhost"}});
    EXPECT_EQ(named.endpoint(44478), "http://localhost:44478/mcp");
}

TEST(ConfigTest, missingOrEmptyTokenIsTheStartUpError) {
    for (const auto& environment : std::vector<std::map<std::string, std::string>>{{}, {{"TRVX_TOKEN", ""}}}) {
        try {
            Config::fromEnvironment(environment);
            // Reached only if no exception is thrown; without it a configuration that accepts a
            // missing token would pass unnoticed.
            ADD_FAILURE() << "no error for a missing token";
        } catch (const BridgeError& error) {
            EXPECT_EQ(error.errorCase, BridgeErrorCase::missingToken);
            EXPECT_STREQ(error.what(), "TRVX_TOKEN environment variable is required.");
        }
    }
}

TEST(ConfigTest, fallbackPortsCanBeReplacedForASecondInstance) {
    const auto replaced = Config::fromEnvironment(
        {{"TRVX_TOKEN", "t"}, {"TRVX_PORT", "40001"}, {"TRVX_FALLBACK_PORTS", "40002,40001,40003"}});
    // 40001 is both the preferred port and a fallback, so it is tried first and left out of its
    // place in the list.
    EXPECT_EQ(replaced.portChain, (Ports{40001, 40002, 40003}));
    // One bad entry discards the whole list, not just that entry: "40002,80" doesn't keep 40002.
    // With no TRVX_PORT set, the chain is then exactly the defaults.
    for (const char* unusable : {"40002,,40003", "40002,80", "", "40002, 40003"}) {
        const auto config = Config::fromEnvironment({{"TRVX_TOKEN", "t"}, {"TRVX_FALLBACK_PORTS", unusable}});
        EXPECT_EQ(config.portChain, Config::defaultPorts) << unusable;
    }
}

} // namespace
} // namespace trovix::bridge
