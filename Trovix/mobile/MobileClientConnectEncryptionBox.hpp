#pragma once
// The credential of one folder shared with the companion phone, and the sealed
// marker files that keep it between runs.
//
// Box: the sync server's folder id (`clientIdentifier`, decimal text) and the
// folder token it issued (`encryptionKey`, sent as X-Folder-Token; a secret).
//
// Marker file format (".sharing.data", and ".staging.sharing.data" beside it
// with the same content): one ChaCha20-Poly1305 combined box (12-byte nonce,
// ciphertext, 16-byte tag; see UlaTools/Sealing.hpp) under the connection key,
// holding the compact UTF-8 JSON {"clientIdentifier":…,"encryptionKey":…}.
// Readers accept the members in any order and ignore extra ones; both members
// must be strings. The phone reads the same layout.
//
// Connection key: 32 random bytes as standard base64, kept in the secret store
// under connectionKeyService / connectionKeyAccount. Made once on first use
// and never replaced while it exists (every marker file opens only with the
// key that sealed it). Never logged, shown or sent.
//
// Threading: any thread; the key is read once per process and kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SecretStore;
}

namespace trovix::mobile {

struct MobileClientConnectEncryptionBox {
    std::string clientIdentifier;
    std::string encryptionKey;

    bool operator==(const MobileClientConnectEncryptionBox&) const = default;

    /// The sealed marker bytes under `connectionKey`; nothing when sealing fails.
    std::optional<std::vector<std::uint8_t>> sealedData(std::string_view connectionKey) const;
    /// The box in `sealed`; nothing when it does not open under `connectionKey`
    /// or the plaintext is not the JSON object above.
    static std::optional<MobileClientConnectEncryptionBox> open(const std::vector<std::uint8_t>& sealed,
                                                                std::string_view connectionKey);
};

inline constexpr const char* connectionKeyService = "Trovix Mobile Sharing";
inline constexpr const char* connectionKeyAccount = "connectionKey";

/// The connection key from `store`, made and stored when there is none.
/// Nothing when the store can't be read or written (a damaged store is never
/// answered with a new key, which would orphan every marker file).
std::optional<std::string> connectionKey(platform::SecretStore& store);

/// True when `clientIdentifier` names an HTTP folder (polled, offered on the
/// local network): a signed 64-bit decimal integer, nothing else.
bool isHttpFolder(std::string_view clientIdentifier);

} // namespace trovix::mobile
