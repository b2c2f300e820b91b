#pragma once
// LanTransferProtocol — what travels when the phone pushes one file straight
// to this computer over the local network (the receiver is LanTransferReceiver).
//
// Transport: TLS 1.2 only, one cipher suite (ECDHE-PSK-CHACHA20-POLY1305),
// one pre-shared key per shared folder: key = lanFolderKey(folder token),
// identity = lanFolderIdentity(folder id). One connection carries one file:
//
//   server → 32 random bytes (the challenge, unframed)
//   phone  → request frame {"version":1,"identity":…,"size":…,"path":…,"code":…}
//   server → {"status":"rejected","reason":…}  and closes, or
//   server → {"status":"ready"}
//   phone  → exactly `size` bytes (unframed)
//   server → {"status":"done","path":…,"sha256":…,"bytes":…}  and closes
//
// Frame: 4 bytes length N (unsigned, big-endian), then N bytes of UTF-8 JSON;
// an incoming frame is valid only with 1 ≤ N ≤ 65,536.
//
// Authentication code: HMAC-SHA-256 under the folder key over
//   challenge (32) ‖ identity (UTF-8) ‖ 0x00 ‖ size (8, big-endian) ‖ path (UTF-8, as sent)
// carried as padded standard base64; compared in constant time.
//
// Refusal reasons, checked in this order: "version", "unauthorized" (unknown
// identity or wrong code, indistinguishable), "path", "disk full", "write".
//
// Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace trovix::mobile {

/// HKDF salt (7 bytes) and info (10 bytes) of the folder key; the phone uses
/// the same two constants.
inline constexpr std::string_view lanKeySalt = "trx-lan";
inline constexpr std::string_view lanKeyInfo = "psk-key-v1";
static_assert(lanKeySalt.size() == 7 && lanKeyInfo.size() == 10);

inline constexpr std::size_t lanNonceLength = 32;
inline constexpr std::uint32_t lanMaxFrameLength = 65'536;
inline constexpr const char* lanCipherSuite = "ECDHE-PSK-CHACHA20-POLY1305";
inline constexpr const char* lanServiceType = "_trxxfer._tcp";

using LanFolderKey = std::array<unsigned char, 32>;
using LanNonce = std::array<unsigned char, lanNonceLength>;

/// "trx1-" and the first 10 bytes of SHA-256("trx-lan-identity|" + folderId)
/// in lowercase hexadecimal (25 characters).
std::string lanFolderIdentity(std::string_view folderIdentifier);
/// HKDF-SHA-256 of the folder token's UTF-8 bytes with the two labels above.
LanFolderKey lanFolderKey(std::string_view folderToken);

/// The failures of one connection. The receiver raises connection, timeout,
/// closed and badFrame; the texts are for the log only.
enum class LanTransferErrorCase { rejected, connection, timeout, closed, badFrame, checksumMismatch };
struct LanTransferError : std::runtime_error {
    LanTransferError(LanTransferErrorCase c, const std::string& text);
    LanTransferErrorCase errorCase;
};

/// The 32-byte challenge from the secure generator; throws
/// LanTransferError{connection, "random"} when the generator fails.
LanNonce makeLanNonce();

/// The payload length of a 4-byte prefix; throws badFrame outside 1…65,536.
std::uint32_t lanFrameLength(const std::array<unsigned char, 4>& prefix);

struct LanTransferRequest {
    std::int64_t version = 0;
    std::string identity;
    std::uint64_t size = 0;
    std::string path;
    std::string code; ///< the decoded bytes (32 when well formed)

    bool operator==(const LanTransferRequest&) const = default;
    /// Decodes a request payload; throws badFrame for invalid JSON, a missing
    /// key, a wrong type, a negative or fractional size, or code that is no
    /// valid base64. Other keys are ignored.
    static LanTransferRequest decode(std::string_view json);
    /// The payload as the phone writes it (tests and benchmarks play the phone).
    std::string encode() const;
};

struct LanTransferResponse {
    enum class Status { ready, done, rejected };
    Status status = Status::ready;
    std::optional<std::string> path;
    std::optional<std::string> sha256;
    std::optional<std::uint64_t> bytes;
    std::optional<std::string> reason;

    bool operator==(const LanTransferResponse&) const = default;
    static LanTransferResponse ready() { return {}; }
    static LanTransferResponse done(std::string path, std::string sha256, std::uint64_t bytes) {
        LanTransferResponse r;
        r.status = Status::done;
        r.path = std::move(path);
        r.sha256 = std::move(sha256);
        r.bytes = bytes;
        return r;
    }
    static LanTransferResponse rejected(std::string reason) {
        LanTransferResponse r;
        r.status = Status::rejected;
        r.reason = std::move(reason);
        return r;
    }
    /// Compact JSON without the absent fields, "/" written as "\/".
    std::string json() const;
    /// Reads a response payload; nothing when it is none.
    static std::optional<LanTransferResponse> decode(std::string_view json);
};

/// The response as one frame: the 4-byte prefix and the JSON.
std::string lanResponseFrame(const LanTransferResponse& response);
/// Any payload as one frame (the phone's side writes its request with it).
std::string lanFrame(std::string_view payload);

/// The full 32-byte HMAC of a request on the connection with `nonce`.
std::string lanAuthenticationCode(const LanFolderKey& key, const LanNonce& nonce, std::string_view identity,
                                  std::uint64_t size, std::string_view path);
/// True when `code` is that HMAC; the comparison takes the same time
/// whatever the content, and a code of another length is invalid.
bool lanCodeIsValid(const LanFolderKey& key, const LanNonce& nonce, const LanTransferRequest& request);

/// The relative path to store at: NFC, split at "/", empty components
/// dropped; nothing for a leading "/", no component left, or a component
/// that begins with "." or holds ":" or NUL.
std::optional<std::string> sanitizedRelativePath(std::string_view path);

/// Lowercase hexadecimal digits of `bytes`.
std::string lanHex(std::string_view bytes);

} // namespace trovix::mobile
