#pragma once
// What other MCP clients need to reach the application: the address of /mcp
// and the two configuration snippets (HTTP with the bearer token in a header;
// stdio starting the bridge with the token and port in its environment).
//
// Address: loopback unless the server listens (or, while stopped, is set to
// listen) on every interface; then the IPv4 address of the interface that
// carries the default route (/proc/net/route), else of the first interface
// that is up, has IPv4 and is named en*, eth* or wl*. Loopback, container,
// bridge and tunnel interfaces (lo, docker*, veth*, virbr*, br-*, tun*) are
// never chosen; with none left it is "127.0.0.1".
//
// Snippets: every embedded value is a JSON string written with JSON escaping,
// so a path or token with a quote or backslash still gives valid JSON.
// Plain functions; no state, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::models::preferences {

/// One address of a network interface, as the system lists it.
struct InterfaceAddress {
    std::string name;
    bool up = false;
    std::optional<std::string> ipv4; ///< numeric; none for IPv6 or no address
};

/// The name of the interface carrying the default route in the text of
/// /proc/net/route; none when the table has no default route.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute);

/// The local-network IPv4 address chosen from `interfaces` (see the file comment).
std::optional<std::string> lanIPv4Address(const std::vector<InterfaceAddress>& interfaces,
                                          const std::optional<std::string>& defaultRoute);

/// The system's interface addresses (getifaddrs) and default route.
std::vector<InterfaceAddress> systemInterfaceAddresses();
std::optional<std::string> systemDefaultRouteInterface();

/// "http://<host>:<port>/mcp".
std::string mcpEndpointUrl(const std::string& host, int port);

/// The configuration for clients that speak MCP over HTTP.
std::string httpSnippet(const std::string& url, const std::string& token);
/// The configuration for clients that start the bridge; the port is a JSON string.
std::string stdioSnippet(const std::string& bridgePath, const std::string& token, int port);

} // namespace trovix::models::preferences
