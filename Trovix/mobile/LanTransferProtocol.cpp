/*
 * Builds and reads the bytes that pass when one file is sent over the local network: an identity
 * and key derived for each shared folder, length-prefixed JSON frames, and the code that proves a
 * request. A sender encodes a request and frames it; the receiving side checks the 4-byte length,
 * decodes the payload and recomputes the HMAC over the connection's nonce and the request's
 * fields. A malformed request throws LanTransferError, while an unreadable response gives an empty
 * optional. The functions share no state, but the nonce has to exist before a code can be made or
 * checked.
 */
#include "Trovix/mobile/LanTransferProtocol.hpp"

#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>
#include <memory>

namespace trovix::mobile {

LanTransferError::LanTransferError(LanTransferErrorCase c, const std::string& text)
    : std::runtime_error(text), errorCase(c) {}

std::string lanHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned type matters: as a negative plain char, 0xe7 would index before the table. Here
    // it gives digits[14] and digits[7], so "e7".
    for (const unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}

std::string lanFolderIdentity(std::string_view folderIdentifier) {
    // The fixed prefix makes this differ from a plain SHA-256 of the identifier. Ten digest bytes
    // give 20 digits after the five characters of "trx1-". Phone and computer must derive the same
    // text, because the key callback looks the folder up by it.
    const std::string message = "trx-lan-identity|" + std::string(folderIdentifier);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
    return "trx1-" + lanHex(std::string_view(reinterpret_cast<const char*>(digest), 10));
}

LanFolderKey lanFolderKey(std::string_view folderToken) {
    LanFolderKey key{};
    const auto context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>(
        EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    std::size_t length = key.size();
    // The chain stops at the first failure. Digest, salt, input key and info must all be set
    // before the derive call, which writes the produced size back to length; anything but 32 is
    // refused, so a partly filled key is not returned.
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(context.get(), reinterpret_cast<const unsigned char*>(lanKeySalt.data()),
                                    static_cast<int>(lanKeySalt.size())) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), reinterpret_cast<const unsigned char*>(folderToken.data()),
                                   static_cast<int>(folderToken.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(context.get(), reinterpret_cast<const unsigned char*>(lanKeyInfo.data()),
                                    static_cast<int>(lanKeyInfo.size())) <= 0 ||
        EVP_PKEY_derive(context.get(), key.data(), &length) <= 0 || length != key.size())
        throw std::runtime_error("HKDF-SHA-256 is not available");
    return key;
}

LanNonce makeLanNonce() {
    LanNonce nonce{};
    // RAND_bytes reports success only with 1. Going on after any other result could send the
    // zero-filled array as the challenge.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1)
        throw LanTransferError(LanTransferErrorCase::connection, "random");
    return nonce;
}

std::uint32_t lanFrameLength(const std::array<unsigned char, 4>& prefix) {
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int. 00 00 01 2c gives 300.
    const std::uint32_t length = (std::uint32_t(prefix[0]) << 24) | (std::uint32_t(prefix[1]) << 16) |
                                 (std::uint32_t(prefix[2]) << 8) | std::uint32_t(prefix[3]);
    // Callers allocate a buffer of this length, so the range is checked first: 00 01 00 00
    // (65,536) passes, 00 01 00 01 and 00 00 00 00 throw.
    if (length < 1 || length > lanMaxFrameLength)
        throw LanTransferError(LanTransferErrorCase::badFrame, "bad frame length " + std::to_string(length));
    return length;
}

std::string lanFrame(std::string_view payload) {
    // The prefix is big-endian: 300 bytes of payload start with 00 00 01 2c. The limit that
    // lanFrameLength enforces on reading is not applied here.
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string frame{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    frame.append(payload);
    return frame;
}

LanTransferRequest LanTransferRequest::decode(std::string_view text) {
    const auto bad = [](const std::string& why) { return LanTransferError(LanTransferErrorCase::badFrame, why); };
    // With exceptions turned off, bad JSON comes back as a discarded value, so it can be reported
    // as badFrame like the other faults of a request.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw bad("request is no JSON object");
    // Returns a reference into json, so no member is copied before its type is known. A key that
    // is present with the value null passes here and fails the type check below.
    const auto member = [&](const char* key) -> const nlohmann::json& {
        const auto found = json.find(key);
        if (found == json.end()) throw bad(std::string("request without ") + key);
        return *found;
    };
    const auto& version = member("version");
    const auto& identity = member("identity");
    const auto& size = member("size");
    const auto& path = member("path");
    const auto& code = member("code");
    // The parser stores whole numbers without a minus sign as unsigned, so this one test refuses
    // -1 and 5.0 as a size. The version may be negative here; judging its value is left to the
    // caller.
    if (!version.is_number_integer() || !identity.is_string() || !size.is_number_unsigned() || !path.is_string() ||
        !code.is_string())
        throw bad("request member of the wrong type");
    // A version above the signed 64-bit maximum would change its value in the conversion below:
    // 18446744073709551615 would turn into -1.
    if (version.is_number_unsigned() &&
        version.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw bad("request version out of range");
    // The decoded length is not checked here; lanCodeIsValid refuses a code that is not as long as
    // the HMAC.
    auto decoded = ula::base64Decoded(code.get<std::string>());
    if (!decoded) throw bad("request code is no base64");
    return {version.get<std::int64_t>(), identity.get<std::string>(), size.get<std::uint64_t>(),
            path.get<std::string>(), std::move(*decoded)};
}

// The code is raw bytes, so it travels as base64. The other strings must be valid UTF-8, since
// dump throws on anything else by default.
std::string LanTransferRequest::encode() const {
    return nlohmann::json{{"version", version}, {"identity", identity}, {"size", size}, {"path", path},
                          {"code", ula::base64Utf8(code)}}
        .dump();
}

namespace {

// No default case, so a compiler can warn when a status is added without a text. The abort is
// reached only by a value outside the enumeration.
const char* lanStatusText(LanTransferResponse::Status status) {
    switch (status) {
    case LanTransferResponse::Status::ready: return "ready";
    case LanTransferResponse::Status::done: return "done";
    case LanTransferResponse::Status::rejected: return "rejected";
    }
    std::abort();
}

} // namespace

// Invalid UTF-8 in a field is replaced instead of thrown on, so a strange path or reason cannot
// prevent the answer. The object sorts its keys, so a done response is written as bytes, path,
// sha256, status, whatever the order of the assignments.
std::string LanTransferResponse::json() const {
    nlohmann::json out{{"status", lanStatusText(status)}};
    if (path) out["path"] = *path;
    if (sha256) out["sha256"] = *sha256;
    if (bytes) out["bytes"] = *bytes;
    if (reason) out["reason"] = *reason;
    // "/" occurs in JSON text only inside strings, so escaping every one is exact.
    const auto compact = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string escaped;
    escaped.reserve(compact.size() + 8);
    for (const char c : compact) {
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// Only the status is mandatory. An optional field of the wrong type counts as absent, so a caller
// must test path, sha256 and bytes even when the status is done.
std::optional<LanTransferResponse> LanTransferResponse::decode(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("status") || !json["status"].is_string())
        return std::nullopt;
    LanTransferResponse response;
    const auto status = json["status"].get<std::string>();
    if (status == "ready") response.status = Status::ready;
    else if (status == "done") response.status = Status::done;
    else if (status == "rejected") response.status = Status::rejected;
    else return std::nullopt;
    if (json.contains("path") && json["path"].is_string()) response.path = json["path"].get<std::string>();
    if (json.contains("sha256") && json["sha256"].is_string()) response.sha256 = json["sha256"].get<std::string>();
    if (json.contains("bytes") && json["bytes"].is_number_unsigned()) response.bytes = json["bytes"].get<std::uint64_t>();
    if (json.contains("reason") && json["reason"].is_string()) response.reason = json["reason"].get<std::string>();
    return response;
}

std::string lanResponseFrame(const LanTransferResponse& response) { return lanFrame(response.json()); }

std::string lanAuthenticationCode(const LanFolderKey& key, const LanNonce& nonce, std::string_view identity,
                                  std::uint64_t size, std::string_view path) {
    // The NUL ends the identity, so that "ab" with path "c" and "a" with path "bc" give different
    // messages. The size has a fixed width and the path comes last, so neither needs a separator.
    std::string message(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    message.append(identity);
    message.push_back('\0');
    // Writes the most significant byte first: a size of 258 becomes six zero bytes, then 01 and
    // 02.
    for (int shift = 56; shift >= 0; shift -= 8) message.push_back(char((size >> shift) & 0xff));
    message.append(path);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length))
        throw std::runtime_error("HMAC-SHA-256 is not available");
    return std::string(reinterpret_cast<const char*>(mac), length);
}

bool lanCodeIsValid(const LanFolderKey& key, const LanNonce& nonce, const LanTransferRequest& request) {
    const auto expected = lanAuthenticationCode(key, nonce, request.identity, request.size, request.path);
    // The length is compared first because CRYPTO_memcmp reads expected.size() bytes from both
    // sides; a shorter code would be read past its end.
    return request.code.size() == expected.size() &&
           CRYPTO_memcmp(request.code.data(), expected.data(), expected.size()) == 0;
}

std::optional<std::string> sanitizedRelativePath(std::string_view path) {
    if (path.starts_with('/')) return std::nullopt;
    const auto composed = ula::composedIfUtf8(path);
    std::string result;
    std::size_t start = 0;
    // The bound includes composed.size() so that an empty last component is visited too; after the
    // last one, start is size + 1 and the loop ends. "a//b/" yields "a", "", "b", "" and gives
    // "a/b".
    while (start <= composed.size()) {
        auto end = composed.find('/', start);
        if (end == std::string::npos) end = composed.size();
        const std::string_view component(composed.data() + start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        // The leading dot covers "." and ".." as well as hidden names, so "a/../b" is refused as a
        // whole, not shortened to "b".
        if (component.starts_with('.') || component.find(':') != std::string_view::npos ||
            component.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (!result.empty()) result.push_back('/');
        result.append(component);
    }
    if (result.empty()) return std::nullopt;
    return result;
}

} // namespace trovix::mobile
