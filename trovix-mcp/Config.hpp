#pragma once
// Config.hpp — what the bridge reads from its environment, once at start.
//
//   TRVX_TOKEN            required, non-empty: the application's API bearer token
//   TRVX_HOST             optional: host of the application's API, used verbatim
//                         (even when empty); default "127.0.0.1"
//   TRVX_PORT             optional: preferred port, used only when it reads as a
//                         whole as a decimal integer from 1024 to 65535
//   TRVX_FALLBACK_PORTS   optional: comma-separated ports that replace the
//                         fallbacks 44477, 44478, 44479 (each under the rule of
//                         TRVX_PORT; one unusable entry drops the whole list), so
//                         a second instance of the application — a test's, say —
//                         can run beside the one on the usual ports
//
// The port chain is the preferred port (when usable) followed by the fallbacks
// that are not already in it, so it never repeats a port.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace trovix::bridge {

enum class BridgeErrorCase { missingToken };

struct BridgeError : std::runtime_error {
    BridgeError(BridgeErrorCase c, const std::string& message) : std::runtime_error(message), errorCase(c) {}
    BridgeErrorCase errorCase;
};

struct Config {
    std::string host;
    std::string token;                    ///< never empty
    std::vector<std::uint16_t> portChain; ///< ports to probe, in this order, without repeats

    static const std::vector<std::uint16_t> defaultPorts; ///< 44477, 44478, 44479

    /// Builds the configuration from `environment` (variable → value; a missing
    /// key is an unset variable). Throws BridgeError{missingToken} when
    /// TRVX_TOKEN is unset or empty.
    static Config fromEnvironment(const std::map<std::string, std::string>& environment);
    /// The same from the process environment.
    static Config fromProcessEnvironment();

    /// The chain for a TRVX_PORT value (nullopt: unset) before `fallbacks`.
    static std::vector<std::uint16_t> portChainFor(const std::optional<std::string>& preferred,
                                                   const std::vector<std::uint16_t>& fallbacks = defaultPorts);

    /// "http://<host>:<port>/mcp", or nullopt when that is not a valid URL.
    std::optional<std::string> endpoint(std::uint16_t port) const;
    /// "http://<host>:<port>/api/v1/info", or nullopt when that is not a valid URL.
    std::optional<std::string> infoEndpoint(std::uint16_t port) const;
};

} // namespace trovix::bridge
