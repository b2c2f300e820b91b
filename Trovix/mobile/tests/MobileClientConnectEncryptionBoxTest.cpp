// The credential of a shared folder: the sealed marker bytes, the connection
// key in the secret store, and which folder ids make HTTP folders.
#include "Platform/SecretStore.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mobile/MobileClientConnectEncryptionBox.hpp"
#include "UlaTools/Sealing.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>

namespace {

// This key and the one below both have 44 characters, the length the last test expects of a
// generated connection key.
const std::string boxTestKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string otherBoxTestKey = "HxwdHBsaGRgXFhUUExIREA8ODQwLCgkIBwYFBAMCAQA=";

// Seals raw text under boxTestKey without going through a box, so that open() can be given
// plaintexts a box would not write itself.
std::vector<std::uint8_t> sealedJson(const std::string& json) {
    return *ula::chaChaPolySealed(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()),
                                  boxTestKey);
}

} // namespace

TEST(MobileClientConnectEncryptionBoxTest, SealedBoxesOpenOnlyIntactUnderTheirKey) {
    using trovix::mobile::MobileClientConnectEncryptionBox;
    const MobileClientConnectEncryptionBox box{"42", "token-T"};
    const auto first = box.sealedData(boxTestKey);
    const auto second = box.sealedData(boxTestKey);
    ASSERT_TRUE(first && second);
    // Equal boxes under an equal key must still differ as bytes, so sealed data can't be compared
    // to find out whether two boxes match; they have to be opened first.
    EXPECT_NE(*first, *second) << "every seal draws a fresh nonce";
    EXPECT_EQ(MobileClientConnectEncryptionBox::open(*first, boxTestKey), box);
    EXPECT_EQ(MobileClientConnectEncryptionBox::open(*second, boxTestKey), box);
    EXPECT_FALSE(MobileClientConnectEncryptionBox::open(*first, otherBoxTestKey));

    // Flips the lowest bit of one byte at a time over the full length, so the nonce, the encrypted
    // text and the authentication tag are all covered.
    for (std::size_t at = 0; at < first->size(); ++at) {
        auto altered = *first;
        altered[at] ^= 0x01;
        EXPECT_FALSE(MobileClientConnectEncryptionBox::open(altered, boxTestKey)) << "byte " << at;
    }
    // A ChaCha20-Poly1305 nonce takes 12 bytes and the tag 16, so anything below 28 bytes can't
    // hold even an empty text and must be refused without reading past its end.
    for (std::size_t length = 0; length <= 27; ++length)
        EXPECT_FALSE(MobileClientConnectEncryptionBox::open(std::vector<std::uint8_t>(length, 7), boxTestKey));

    // The order of the JSON members and unknown extra ones don't matter. A missing member, a
    // number in place of the text "9", an array or plain text gives nullopt and no exception.
    const struct {
        std::string json;
        std::optional<MobileClientConnectEncryptionBox> expected;
    } plaintexts[] = {
        {R"({"encryptionKey":"t","clientIdentifier":"9"})", MobileClientConnectEncryptionBox{"9", "t"}},
        {R"({"clientIdentifier":"9","encryptionKey":"t","extra":[1,2]})", MobileClientConnectEncryptionBox{"9", "t"}},
        {R"({"clientIdentifier":"9"})", std::nullopt},
        {R"({"clientIdentifier":9,"encryptionKey":"t"})", std::nullopt},
        {R"(["9","t"])", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [json, expected] : plaintexts)
        EXPECT_EQ(MobileClientConnectEncryptionBox::open(sealedJson(json), boxTestKey), expected) << json;
}

TEST(MobileClientConnectEncryptionBoxTest, HttpFoldersHaveSigned64BitDecimalIds) {
    // The whole text has to be a number: one sign in front is accepted, but a sign alone, a
    // trailing letter or a leading space is not. The two long ids are the largest signed 64-bit
    // value, which still counts, and the next number above it, which overflows.
    const struct {
        const char* id;
        bool http;
    } cases[] = {{"4711", true}, {"+4711", true},  {"-3", true},  {"", false},
                 {"+", false},   {"12a", false},   {" 12", false}, {"9223372036854775808", false},
                 {"9223372036854775807", true}};
    for (const auto& [id, http] : cases) EXPECT_EQ(trovix::mobile::isHttpFolder(id), http) << '"' << id << '"';
}

TEST(MobileClientConnectEncryptionBoxTest, ConnectionKeyIsMadeOnceAndNeverReplacedOverADamagedStore) {
    testsupport::TempHome home;
    const auto file = home.scratch() / "keychain.json";
    platform::SecretStore store(file);
    const auto key = trovix::mobile::connectionKey(store);
    ASSERT_TRUE(key);
    // Base64 turns 32 key bytes into 44 characters, padding included.
    EXPECT_EQ(key->size(), 44u);
    EXPECT_TRUE((trovix::mobile::MobileClientConnectEncryptionBox{"1", "t"}.sealedData(*key)));
    EXPECT_EQ(trovix::mobile::connectionKey(store), key);
    EXPECT_EQ(store.secret(trovix::mobile::connectionKeyService, trovix::mobile::connectionKeyAccount), key);

    // The temporary stream closes at the end of this statement, so the broken text is on disk
    // before the next call. The same store object is asked again and has to fail because of what
    // the file now holds, not hand out the earlier key or make a new one.
    std::ofstream(file, std::ios::trunc) << "{ damaged";
    EXPECT_FALSE(trovix::mobile::connectionKey(store)) << "a new key would orphan every marker file";
}
