/*
 * Answers the liveness and identity requests and, for a well-formed challenge, adds a keyed proof
 * to the identity reply. The port is read once per info request and used for both the body and the
 * proof, so the two can't differ. The token serves as the HMAC key and isn't itself part of a
 * reply.
 */
#include "Trovix/api/endpoints/HealthHandler.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/server/ApiTokenVault.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <stdexcept>
#include <sys/stat.h>

namespace trovix::api {
namespace {

/// The executable's modification time, or "unknown".
std::string buildTimestamp(const std::optional<std::filesystem::path>& executable) {
    if (!executable) return "unknown";
    struct stat st {};
    if (::stat(executable->c_str(), &st) != 0) return "unknown";
    // Seconds and nanoseconds are added first and then cut to the wall clock's tick, a narrowing
    // that needs the explicit cast.
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return formatApiDate(platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(since)));
}

// Both letter cases pass, and the challenge enters the message as sent, so the same digits in
// another case give another proof.
bool isHex64(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

} // namespace

std::string infoProof(const std::string& token, const std::string& challenge, std::uint16_t port) {
    const std::string message = "trovix-info-proof:v1:" + challenge + ":" + std::to_string(port);
    // Sized for OpenSSL's largest digest; SHA-256 fills 32 bytes, so the proof has 64 hex digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    // HMAC returns null on failure; throwing keeps the untouched buffer from going out as a proof.
    if (!HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    return lowerHex(mac.data(), length);
}

std::string orUnknown(const std::optional<std::string>& text) { return text.value_or("unknown"); }

ApiResponse HealthHandler::health() const {
    const double uptime = platform::toSeconds(clock->now() - startTime);
    const AppIdentity app = identity();
    nlohmann::ordered_json body;
    body["status"] = "ok";
    body["version"] = orUnknown(app.version);
    body["uptime"] = uptime;
    return ApiResponse::json(200, body);
}

ApiResponse HealthHandler::info(const ApiRequest& request) const {
    const AppIdentity app = identity();
    const std::uint16_t port = actualPort();
    nlohmann::ordered_json body;
    body["app_name"] = orUnknown(app.name);
    body["bundle_id"] = orUnknown(app.bundleIdentifier);
    body["version"] = orUnknown(app.version);
    body["build_number"] = orUnknown(app.build);
    body["port"] = port;
    body["build_timestamp"] = buildTimestamp(app.executable);
    ApiResponse response = ApiResponse::json(200, body);

    const auto challenge = request.header(infoChallengeHeader);
    if (challenge && isHex64(*challenge)) {
        const auto token = vault->currentToken();
        if (token && !token->empty()) response.headers["X-Trovix-Proof"] = infoProof(*token, *challenge, port);
    }
    return response;
}

} // namespace trovix::api
