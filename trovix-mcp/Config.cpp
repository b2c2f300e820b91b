// Config.cpp — the bridge's environment contract (see Config.hpp).
#include "trovix-mcp/Config.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

// Turns a map of environment variables into a Config. The token is checked first and its absence
// throws; then the host is taken, and the port chain is built from the preferred port and the
// fallbacks. Port text from either variable goes through the same strict reader, and text it
// refuses falls back quietly instead of failing the start. The URLs are put together later, one
// port at a time, from the stored host.
extern char** environ;

namespace trovix::bridge {

const std::vector<std::uint16_t> Config::defaultPorts{44477, 44478, 44479};

namespace {

// A port value reads only as a whole base-10 integer with one optional sign and
// nothing else (no spaces), inside the range of unprivileged ports.
std::optional<std::uint16_t> readPort(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // For "+44477" the digits start at index 1. A lone "+" or "-" leaves no digits after the sign
    // and is refused on the next line.
    std::size_t digitsFrom = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digitsFrom == text.size()) return std::nullopt;
    if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digitsFrom), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // strtoll sets errno on overflow but doesn't clear it on success, so a stale ERANGE from an
    // earlier call would reject a good port.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size()) return std::nullopt;
    // Negative input ends here: "-2000" parses well but lies below 1024. The upper bound also
    // keeps the cast to 16 bits from cutting off digits.
    if (value < 1024 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::vector<std::uint16_t> fallbackPorts(const std::map<std::string, std::string>& environment) {
    auto it = environment.find("TRVX_FALLBACK_PORTS");
    if (it == environment.end()) return Config::defaultPorts;
    std::vector<std::uint16_t> ports;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = it->second.find(',', from);
        // For "44480,44481" the first pass takes five characters and moves on to index 6; the
        // second finds no comma and takes the rest. An empty variable or a trailing comma yields
        // an empty entry, which readPort refuses, so the defaults apply.
        auto port = readPort(it->second.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (!port) return Config::defaultPorts;
        ports.push_back(*port);
        if (comma == std::string::npos) return ports;
        from = comma + 1;
    }
}

std::optional<std::string> validUrl(std::string text) {
    // The handle is freed on every return path. Setting the URL only parses the text; nothing is
    // resolved or contacted.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return text;
}

} // namespace

Config Config::fromEnvironment(const std::map<std::string, std::string>& environment) {
    Config config;
    auto token = environment.find("TRVX_TOKEN");
    if (token == environment.end() || token->second.empty())
        throw BridgeError(BridgeErrorCase::missingToken, "TRVX_TOKEN environment variable is required.");
    config.token = token->second;
    auto host = environment.find("TRVX_HOST");
    config.host = host == environment.end() ? "127.0.0.1" : host->second;
    auto port = environment.find("TRVX_PORT");
    config.portChain = portChainFor(port == environment.end() ? std::nullopt : std::optional(port->second),
                                    fallbackPorts(environment));
    return config;
}

Config Config::fromProcessEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        // Splits at the first '=', so a value that itself contains '=' stays whole. emplace keeps
        // the first entry when a name occurs twice.
        if (equals != std::string::npos) environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return fromEnvironment(environment);
}

std::vector<std::uint16_t> Config::portChainFor(const std::optional<std::string>& preferred,
                                                const std::vector<std::uint16_t>& fallbacks) {
    std::vector<std::uint16_t> chain;
    if (preferred)
        if (auto port = readPort(*preferred)) chain.push_back(*port);
    // The search runs over the chain built so far, so it drops repeats of the preferred port and
    // repeats within the fallbacks. A preferred 44478 with the defaults gives 44478, 44477, 44479.
    for (auto port : fallbacks)
        if (std::find(chain.begin(), chain.end(), port) == chain.end()) chain.push_back(port);
    return chain;
}

std::optional<std::string> Config::endpoint(std::uint16_t port) const {
    return validUrl("http://" + host + ":" + std::to_string(port) + "/mcp");
}

std::optional<std::string> Config::infoEndpoint(std::uint16_t port) const {
    return validUrl("http://" + host + ":" + std::to_string(port) + "/api/v1/info");
}

} // namespace trovix::bridge
