/*
 * Turns a folder's id and token into sealed marker bytes and back, and supplies the key for both
 * directions. connectionKey fetches or creates that key; its text goes to sealedData when a marker
 * is written and to open when one is read. Sealing, opening and secret store failures come back as
 * an empty optional.
 */
#include "Trovix/mobile/MobileClientConnectEncryptionBox.hpp"

#include "Platform/SecretStore.hpp"
#include "Trovix/mobile/FileSyncClient.hpp"
#include "UlaTools/Sealing.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <span>

namespace trovix::mobile {

std::optional<std::vector<std::uint8_t>>
MobileClientConnectEncryptionBox::sealedData(std::string_view connectionKey) const {
    const std::string json =
        nlohmann::json{{"clientIdentifier", clientIdentifier}, {"encryptionKey", encryptionKey}}.dump();
    // The span points into `json`, so the text needs a name that outlives this call.
    return ula::chaChaPolySealed(
        std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()), connectionKey);
}

std::optional<MobileClientConnectEncryptionBox>
MobileClientConnectEncryptionBox::open(const std::vector<std::uint8_t>& sealed, std::string_view connectionKey) {
    const auto plain = ula::chaChaPolyOpened(sealed, connectionKey);
    if (!plain) return std::nullopt;
    // With exceptions turned off, bad JSON yields a discarded value, which fails the is_object
    // test below.
    const auto json = nlohmann::json::parse(plain->begin(), plain->end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto id = json.find("clientIdentifier");
    const auto key = json.find("encryptionKey");
    if (id == json.end() || key == json.end() || !id->is_string() || !key->is_string()) return std::nullopt;
    return MobileClientConnectEncryptionBox{id->get<std::string>(), key->get<std::string>()};
}

std::optional<std::string> connectionKey(platform::SecretStore& store) {
    try {
        if (auto existing = store.secret(connectionKeyService, connectionKeyAccount)) return existing;
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
        std::string key = ula::base64Utf8(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
        OPENSSL_cleanse(bytes, sizeof bytes);
        // Storing comes before returning: if it throws, the caller gets nothing, so no marker is
        // sealed with a key that the next run couldn't find.
        store.setSecret(connectionKeyService, connectionKeyAccount, key);
        return key;
    } catch (const platform::SecretStoreError&) {
        return std::nullopt;
    }
}

bool isHttpFolder(std::string_view clientIdentifier) { return isServerFolderId(clientIdentifier); }

} // namespace trovix::mobile
