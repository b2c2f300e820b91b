// NetworkAddresses.cpp — interface addresses through getifaddrs/getnameinfo,
// IPv6 parsing through inet_pton.
#include "UlaTools/NetworkAddresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

namespace ula {
namespace {

// Linux names its wired interfaces eth0 or en* (enp3s0, eno1, ens33), Wi-Fi
// wlan0 or wl*, and mobile broadband wwan0 or ww*. Bridges, tunnels, containers
// and loopback are not the device's own address.
bool isDeviceInterface(std::string_view name) {
    return name.starts_with("eth") || name.starts_with("en") || name.starts_with("wl") || name.starts_with("ww");
}

} // namespace

std::optional<std::string> localIpAddress(const ifaddrs* list) {
    std::optional<std::string> address;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name) continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        if (!isDeviceInterface(entry->ifa_name)) continue;
        char host[NI_MAXHOST] = {};
        const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        // A failed conversion leaves the buffer empty; the entry still counts.
        (void)::getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        address = std::string(host);
    }
    return address;
}

std::optional<std::string> localIpAddress() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0 || !raw) return std::nullopt;
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
    return localIpAddress(list.get());
}

std::optional<std::array<std::uint8_t, 16>> ipv6AddressBytes(std::string_view address) {
    std::array<std::uint8_t, 16> bytes{};
    const std::string text(address); // inet_pton needs the terminating zero
    if (text.find('\0') != std::string::npos || ::inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
        std::puts("Failed to convert IPv6 address to bytes.");
        std::fflush(stdout);
        return std::nullopt;
    }
    return bytes;
}

std::string macAddress(std::string_view fromIPv6) {
    const auto bytes = ipv6AddressBytes(fromIPv6);
    if (!bytes) return {};
    const auto& b = *bytes;
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[8] ^ 0x02, b[9], b[10], b[13], b[14], b[15]);
    return text;
}

std::string ipv6GroupsText(std::string_view address) {
    std::vector<std::string_view> groups;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = address.find(':', start);
        groups.push_back(
            address.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (groups.size() != 8) return {};
    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) out += ':';
        if (groups[i].size() < 4) out.append(4 - groups[i].size(), '0');
        for (const char c : groups[i]) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

} // namespace ula
