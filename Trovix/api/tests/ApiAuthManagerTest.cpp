// The request guards (Host, Origin, content type of /mcp) and the token check.
#include "Trovix/api/server/ApiAuthManager.hpp"

#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"
#include "TestSupport/TempHome.hpp"
#include "Platform/Paths.hpp"

#include <gtest/gtest.h>

namespace trovix::api {
namespace {

// Pins down the checks a request passes before a handler sees it. Host texts are first cut down to
// a bare name, which the guard compares with the names of this machine; the guard then gives a
// verdict from method, path, headers and the LAN switch. The token check works apart from that: it
// compares the Authorization header with the token in a vault, so the tests build settings, vault
// and manager in that order. The /mcp path has its own refusal, which also leaves events and a
// counter in the diagnostics collector.
TEST(ApiAuthManagerTest, hostHelpersTakeThePortOffAndKnowThisMachine) {
    EXPECT_EQ(hostWithoutPort(std::string("[::1]:44477")), "::1");
    EXPECT_EQ(hostWithoutPort(std::string("localhost:44477")), "localhost");
    // Several colons without brackets mean a bare IPv6 address, so the last group is not taken for
    // a port.
    EXPECT_EQ(hostWithoutPort(std::string("fe80::1")), "fe80::1");
    EXPECT_EQ(hostWithoutPort(std::string("[::1")), std::nullopt);
    EXPECT_EQ(hostWithoutPort(std::string("")), std::nullopt);
    EXPECT_EQ(hostWithoutPort(std::nullopt), std::nullopt);
    // Strictly host and port: anything else names no host, so it is foreign.
    for (const char* value : {"127.0.0.1:80@evil.com", "localhost@evil.com", "127.0.0.1/evil", "127.0.0.1:80/x",
                              "local host", "localhost:80x", "[::1]x", "[::1]:8@e", "127.0.0.1\t", "lоcalhost"})
        EXPECT_EQ(hostWithoutPort(std::string(value)), std::nullopt) << value;
    // A colon with no digits after it still counts as an empty port, and hyphen, underscore and
    // dot may stand in a name.
    EXPECT_EQ(hostWithoutPort(std::string("my-box_1.local:")), "my-box_1.local");
    // Both sides are normalised before comparing: the header loses its port, its .local ending and
    // its case, the machine name its surrounding white space, so both become werkbank.
    EXPECT_TRUE(isLocalHostName(std::string("Werkbank.LOCAL:8080"), " werkbank\n"));
    EXPECT_FALSE(isLocalHostName(std::string("werkbank.example"), "werkbank"));
    // A machine name that is blank after trimming matches no host, so an unnamed machine doesn't
    // widen what counts as local.
    EXPECT_FALSE(isLocalHostName(std::string("werkbank"), " "));
}

// Runs the guard over a table of requests, one verdict per row. Where the Host is acceptable, the
// Origin still has to be.
TEST(ApiAuthManagerTest, guardsHostOriginAndTheMcpContentType) {
    using Kind = ApiRequestGuardVerdict::Kind;
    // Taken from the running machine, since the rows built with it must carry the name the guard
    // itself compares with.
    const std::string local = localHostName();
    struct Case {
        HttpMethod method;
        std::string path;
        std::map<std::string, std::string> headers;
        bool lan;
        Kind expected;
    };
    // A missing Host is foreign, while a missing or empty Origin passes. An Origin needs a scheme,
    // so localhost:3000 and the literal null are refused. The content type matters for POST to
    // /mcp, where parameters such as charset are tolerated; a GET there needs none.
    const std::vector<Case> cases{
        {HttpMethod::get, "/a", {{"host", "localhost:44477"}}, false, Kind::allowed},
        {HttpMethod::get, "/a", {{"host", "127.0.0.1"}}, false, Kind::allowed},
        {HttpMethod::get, "/a", {{"host", "[::1]:44477"}}, false, Kind::allowed},
        {HttpMethod::get, "/a", {{"host", "LOCALHOST"}}, false, Kind::allowed},
        {HttpMethod::get, "/a", {{"host", local + ".local:44477"}}, false, Kind::allowed},
        {HttpMethod::get, "/a", {{"host", "attacker.example"}}, false, Kind::foreignHost},
        {HttpMethod::get, "/a", {{"host", "127.0.0.1:80@evil.com"}}, false, Kind::foreignHost},
        {HttpMethod::get, "/a", {{"host", "localhost/x"}}, false, Kind::foreignHost},
        {HttpMethod::get, "/a", {{"host", "localhost"}, {"origin", "http://127.0.0.1:80@evil.com"}}, false,
         Kind::foreignOrigin},
        {HttpMethod::get, "/a", {}, false, Kind::foreignHost},
        {HttpMethod::get, "/a", {{"host", "192.168.1.5:44477"}}, true, Kind::allowed},
        {HttpMethod::get, "/a", {{"host", "localhost"}, {"origin", "null"}}, false, Kind::foreignOrigin},
        {HttpMethod::get, "/a", {{"host", "localhost"}, {"origin", "localhost:3000"}}, false, Kind::foreignOrigin},
        {HttpMethod::get, "/a", {{"host", "localhost"}, {"origin", "http://localhost@evil.example"}}, false,
         Kind::foreignOrigin},
        {HttpMethod::get, "/a", {{"host", "x"}, {"origin", "https://evil.example"}}, true, Kind::foreignOrigin},
        {HttpMethod::get, "/a", {{"host", "localhost"}, {"origin", "http://localhost:3000"}}, false, Kind::allowed},
        {HttpMethod::get, "/a", {{"host", "localhost"}, {"origin", " http://127.0.0.1 "}}, false, Kind::allowed},
        {HttpMethod::get, "/a", {{"host", "localhost"}, {"origin", "http://[::1]:80"}}, false, Kind::allowed},
        {HttpMethod::get, "/a", {{"host", "localhost"}, {"origin", "http://" + local + ".local"}}, false, Kind::allowed},
        {HttpMethod::get, "/a", {{"host", "localhost"}, {"origin", ""}}, false, Kind::allowed},
        {HttpMethod::post, "/mcp", {{"host", "localhost"}, {"content-type", "application/json; charset=utf-8"}}, false,
         Kind::allowed},
        {HttpMethod::post, "/mcp", {{"host", "localhost"}, {"content-type", "text/plain"}}, false, Kind::badContentType},
        {HttpMethod::post, "/mcp", {{"host", "localhost"}}, false, Kind::badContentType},
        {HttpMethod::get, "/mcp", {{"host", "localhost"}}, false, Kind::allowed},
    };
    for (const Case& c : cases) {
        const auto verdict = ApiAuthManager::checkHostOriginAndContentType(c.method, c.path, c.headers, c.lan);
        // The contains tests are needed because at() throws for a header the row leaves out.
        EXPECT_EQ(verdict.kind, c.expected) << c.path << " host=" << (c.headers.contains("host") ? c.headers.at("host") : "-")
                                            << " origin=" << (c.headers.contains("origin") ? c.headers.at("origin") : "-");
    }
    // The verdict carries the refused header as it was sent, port included, not the shortened host
    // name.
    EXPECT_EQ(ApiAuthManager::checkHostOriginAndContentType(HttpMethod::get, "/a", {{"host", "evil:1"}}, false).value,
              "evil:1");
}

// Walks the token check from an empty vault to a stored token. The temporary home is declared
// first, so it is destroyed last and outlives the settings, vault and manager that depend on it.
TEST(ApiAuthManagerTest, acceptsOnlyTheExactBearerTokenAndFailsClosedWithoutOne) {
    testsupport::TempHome home;
    platform::SettingsStore settings(platform::paths::settingsFile());
    ApiTokenVault vault(std::make_shared<InMemoryApiTokenStore>(), settings);
    ApiAuthManager auth(vault);
    auto request = [](std::string path, std::optional<std::string> authorization) {
        ApiRequest r;
        r.path = std::move(path);
        if (authorization) r.headers["authorization"] = *authorization;
        return r;
    };
    // An empty credential must not equal an absent token.
    EXPECT_FALSE(auth.isAuthorized(request("/api/v1/info", "Bearer ")));
    EXPECT_FALSE(auth.isAuthorized(request("/api/v1/info", "Bearer anything"))) << "no token stored";
    EXPECT_TRUE(auth.isAuthorized(request("/api/v1/health", std::nullopt)));

    // The manager was built before this token existed and must accept it below, so the check has
    // to consult the vault's current token on each request.
    const std::string token = *vault.replaceToken();
    struct Case {
        std::string path;
        std::optional<std::string> authorization;
        bool expected;
    };
    // The scheme is case-sensitive and followed by exactly one space, and neither a prefix nor an
    // extension of the token passes. Open paths match exactly, so a trailing slash on health needs
    // the token again. /mcp passes here because mcpBearerRefusal does its check.
    const std::vector<Case> cases{
        {"/api/v1/info", "Bearer " + token, true},
        {"/api/v1/info", std::nullopt, false},
        {"/api/v1/info", "bearer " + token, false},
        {"/api/v1/info", "Bearer  " + token, false},
        {"/api/v1/info", "Bearer " + token.substr(0, 10), false},
        {"/api/v1/info", "Bearer " + token + "0", false},
        {"/api/v1/health", std::nullopt, true},
        {"/api/v1/docs", std::nullopt, true},
        {"/api/v1/openapi.yaml", std::nullopt, true},
        {"/mcp", std::nullopt, true},
        {"/api/v1/health/", std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(auth.isAuthorized(request(c.path, c.authorization)), c.expected)
            << c.path << " " << c.authorization.value_or("-");

    // The bridge's discovery probe: its answer proves the token, so it needs none.
    ApiRequest probe = request("/api/v1/info", std::nullopt);
    probe.headers["x-trovix-challenge"] = "anything";
    EXPECT_TRUE(auth.isAuthorized(probe));
    // Path and header stay the same, so the exemption is shown to depend on the method too.
    probe.method = HttpMethod::post;
    EXPECT_FALSE(auth.isAuthorized(probe));

    EXPECT_TRUE(ApiAuthManager::constantTimeEquals("abc", "abc"));
    // Two empty texts count as different, which keeps an unset token from matching an empty
    // credential.
    EXPECT_FALSE(ApiAuthManager::constantTimeEquals("", ""));
    EXPECT_FALSE(ApiAuthManager::constantTimeEquals("ab", "abc"));
    // The explicit length 4 keeps the trailing NUL in the string; the comparison must see four
    // bytes against three instead of stopping at the NUL.
    EXPECT_FALSE(ApiAuthManager::constantTimeEquals(std::string("abc\0", 4), "abc"));
}

// Sends one request through three states: no token stored, wrong scheme, right token. An empty
// result means the request may go on.
TEST(ApiAuthManagerTest, theMcpEndpointRefusesWithItsOwnBodyAndRecordsWhy) {
    testsupport::TempHome home;
    platform::SettingsStore settings(platform::paths::settingsFile());
    ApiTokenVault vault(std::make_shared<InMemoryApiTokenStore>(), settings);
    DiagnosticsCollector diagnostics(platform::Clock::system());
    ApiAuthManager auth(vault);
    ApiRequest request;
    request.method = HttpMethod::post;
    request.path = "/mcp";

    auto refusal = auth.mcpBearerRefusal(request, diagnostics);
    ASSERT_TRUE(refusal);
    // The error is a plain string here, unlike the object with code and message that
    // ApiResponse::error builds.
    EXPECT_EQ(refusal->body, R"({"error":"MCP requires an API token configured in settings"})");

    const std::string token = *vault.replaceToken();
    // The token itself is right, so only the scheme word can cause this refusal.
    request.headers["authorization"] = "Token " + token;
    refusal = auth.mcpBearerRefusal(request, diagnostics);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->statusCode, 401);
    EXPECT_EQ(refusal->body, R"({"error":"Missing or invalid Bearer token"})");

    request.headers["authorization"] = "Bearer " + token;
    EXPECT_FALSE(auth.mcpBearerRefusal(request, diagnostics));

    std::vector<std::string> details;
    // Asking for ten events, more than the two expected, lets a stray event from the accepted
    // request show up. The details come oldest first.
    for (const auto& event : diagnostics.recentEvents(10)) details.push_back(event.detail);
    EXPECT_EQ(details, (std::vector<std::string>{"Kein Token in den Einstellungen hinterlegt",
                                                 "Token stimmt nicht mit den Einstellungen überein"}));
    // Two refusals were counted; the accepted request adds nothing.
    EXPECT_EQ(diagnostics.counterValues().at("mcp.unauthorized"), 2);
}

} // namespace
} // namespace trovix::api
