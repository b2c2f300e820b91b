/*
 * Finds the address under which other machines on the local network can reach this one, and writes
 * the JSON that MCP clients need to connect. The system functions read the interfaces and the
 * kernel's routing table; the choice itself is made by functions that take plain values, so it can
 * be tried without a network. The snippets are fixed text in which each inserted value is escaped
 * as JSON.
 */
#include "Trovix/models/preferences/McpClientConfig.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <fstream>
#include <sstream>

namespace trovix::models::preferences {

namespace {

// Tests prefixes only: "br-1a2b" is refused, but "br0" passes because the hyphen is part of the
// prefix.
bool mcpCandidateName(std::string_view name) {
    for (std::string_view never : {"lo", "docker", "veth", "virbr", "br-", "tun"})
        if (name.starts_with(never)) return false;
    return true;
}

bool mcpPreferredName(std::string_view name) {
    return name.starts_with("en") || name.starts_with("eth") || name.starts_with("wl");
}

std::string jsonText(const std::string& value) {
    // Returns the value with its quotes. Bytes that are not valid UTF-8 are replaced, as dump()
    // would otherwise throw; other non-ASCII text stays as it is.
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute) {
    std::istringstream table{std::string(procNetRoute)};
    std::string line;
    std::getline(table, line); // the header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        // All eight columns up to the mask must be there; a shorter line is skipped.
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
        // Destination and mask 0 with the route up (flag 0x1): the default route.
        unsigned long flagBits = 0;
        try {
            // The flags are hexadecimal: "0003" has bit 0x1 set and counts as up, "0002" does not.
            // Text that is no number throws and skips the row.
            flagBits = std::stoul(flags, nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        if (destination == "00000000" && mask == "00000000" && (flagBits & 0x1)) return name;
    }
    return std::nullopt;
}

std::optional<std::string> lanIPv4Address(const std::vector<InterfaceAddress>& interfaces,
                                          const std::optional<std::string>& defaultRoute) {
    auto usable = [](const InterfaceAddress& entry) {
        return entry.up && entry.ipv4 && !entry.ipv4->empty() && mcpCandidateName(entry.name);
    };
    // The default route's interface must pass the same test. If it is "tun0", it is refused and
    // the second loop may return the address of "eth0".
    if (defaultRoute)
        for (const auto& entry : interfaces)
            if (entry.name == *defaultRoute && usable(entry)) return entry.ipv4;
    // Without a usable default route only wired or wireless names count, in the order given. An
    // interface such as "br0" is therefore found through the default route alone.
    for (const auto& entry : interfaces)
        if (usable(entry) && mcpPreferredName(entry.name)) return entry.ipv4;
    return std::nullopt;
}

std::vector<InterfaceAddress> systemInterfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        InterfaceAddress address{entry->ifa_name ? entry->ifa_name : "", (entry->ifa_flags & IFF_UP) != 0,
                                 std::nullopt};
        // Marked as down so that lanIPv4Address() passes over loopback whatever its name.
        if (entry->ifa_flags & IFF_LOOPBACK) address.up = false;
        // The address can be null for an interface that has none. Such entries and those of other
        // families stay in the list without an IPv4 text.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            std::array<char, INET_ADDRSTRLEN> text{};
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &ipv4->sin_addr, text.data(), text.size())) address.ipv4 = text.data();
        }
        out.push_back(std::move(address));
    }
    // Freed only now, as the loop copies names and addresses out of the list.
    freeifaddrs(list);
    return out;
}

std::optional<std::string> systemDefaultRouteInterface() {
    std::ifstream file("/proc/net/route");
    std::stringstream text;
    // If the file can't be opened the text stays empty, and the parser returns no interface.
    text << file.rdbuf();
    return defaultRouteInterface(text.str());
}

std::string mcpEndpointUrl(const std::string& host, int port) {
    return "http://" + host + ":" + std::to_string(port) + "/mcp";
}

// "Bearer " and the token are joined before escaping, so they form one JSON string.
std::string httpSnippet(const std::string& url, const std::string& token) {
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"trovix\": {\n"
           "      \"type\": \"http\",\n"
           "      \"url\": " + jsonText(url) + ",\n"
           "      \"headers\": {\n"
           "        \"Authorization\": " + jsonText("Bearer " + token) + "\n"
           "      }\n"
           "    }\n"
           "  }\n"
           "}";
}

// The port is written as a string, "8080" rather than 8080, because environment values are text.
std::string stdioSnippet(const std::string& bridgePath, const std::string& token, int port) {
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"trovix\": {\n"
           "      \"command\": " + jsonText(bridgePath) + ",\n"
           "      \"env\": {\n"
           "        \"TRVX_TOKEN\": " + jsonText(token) + ",\n"
           "        \"TRVX_PORT\": " + jsonText(std::to_string(port)) + "\n"
           "      }\n"
           "    }\n"
           "  }\n"
           "}";
}

} // namespace trovix::models::preferences
