#pragma once
// A TLS 1.2 client with one pre-shared key, playing the phone against the LAN
// transfer receiver in tests and benchmarks: blocking reads and writes on
// 127.0.0.1, ECDHE-PSK-CHACHA20-POLY1305 only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

class PskTlsClient {
public:
    /// Connects to 127.0.0.1:`port` over TCP (no handshake yet), from the
    /// loopback address `from` (another 127.x.y.z plays another peer); from
    /// an IPv6 address (of a prefix routed to this host, see connectFrom) to
    /// [::1]:`port`. Throws std::runtime_error when it can't connect.
    explicit PskTlsClient(std::uint16_t port, const std::string& from = "127.0.0.1");
    ~PskTlsClient();
    PskTlsClient(const PskTlsClient&) = delete;
    PskTlsClient& operator=(const PskTlsClient&) = delete;

    /// The TLS handshake offering `identity` with `key`; false when it fails.
    bool handshake(std::string identity, const std::array<unsigned char, 32>& key);
    /// Exactly `n` bytes; nothing when the connection ends first.
    std::optional<std::string> read(std::size_t n);
    /// One frame's payload (4-byte big-endian length first); nothing at the end.
    std::optional<std::string> readFrame();
    /// False when the connection is gone.
    bool write(std::string_view bytes);
    /// True when the server has closed the connection (reads until the end).
    bool closedByPeer();
    /// Closes the connection without a TLS close (a phone that vanishes).
    void abort();

    /// A plain TCP connection to `port` as above, from `from`; -1 when it
    /// can't be made. An IPv6 `from` is bound with IPV6_FREEBIND, so any
    /// address of a prefix with a "local" route on lo serves (a network
    /// namespace of the test's own: `ip -6 route add local PREFIX dev lo`).
    static int connectFrom(std::uint16_t port, const std::string& from);

    struct Native;

private:
    Native* native;
};

} // namespace testsupport
