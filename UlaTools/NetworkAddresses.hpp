#pragma once
// Address helpers: the device's own numeric IP address, the bytes of an IPv6
// address text, and the hardware address inside an EUI-64 interface identifier.
// No state; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ifaddrs;

namespace ula {

/// The numeric address of the device's Ethernet, Wi-Fi or cellular interface,
/// from the system's interface list (getifaddrs). Nothing when the list can't
/// be read or holds no such interface.
std::optional<std::string> localIpAddress();

/// The rule behind localIpAddress() over a given interface list, walked in list
/// order: entries of the IPv4 or IPv6 family whose interface is an Ethernet
/// ("eth*", "en*"), Wi-Fi ("wl*") or cellular ("ww*") interface count, and the
/// last of them wins, IPv4 and IPv6 alike. Its numeric host text keeps the zone
/// suffix of a link-local IPv6 address ("fe80::1%eth0"); an address that can't be
/// converted counts as the empty text.
std::optional<std::string> localIpAddress(const ifaddrs* list);

/// The 16 bytes (network order) of an IPv6 address text. Prints "Failed to
/// convert IPv6 address to bytes." and gives nothing otherwise (IPv4 included).
std::optional<std::array<std::uint8_t, 16>> ipv6AddressBytes(std::string_view address);

/// The MAC address of a modified EUI-64 interface identifier: bytes 8, 9, 10, 13,
/// 14, 15 with the universal/local bit of byte 8 flipped, as "xx:xx:xx:xx:xx:xx".
/// The empty text when `address` is not an IPv6 address.
std::string macAddress(std::string_view fromIPv6);

/// An address of exactly eight ":"-separated groups written out in full: every
/// group lower-cased and padded to four digits with leading zeros
/// ("2001:db8:0:0:0:0:2:1" gives "2001:0db8:0000:0000:0000:0000:0002:0001").
/// Any other number of groups gives the empty text.
std::string ipv6GroupsText(std::string_view address);

} // namespace ula
