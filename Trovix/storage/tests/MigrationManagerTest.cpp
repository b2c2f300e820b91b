/*
 * Checks the migration flags, a small JSON dictionary kept sealed with ChaCha20-Poly1305 in one
 * file. A start-up constructs the manager with a key, calls load() and then sets the flag, which
 * writes the file unless the flag is already true. The tests prepare files by sealing chosen text
 * themselves and read results back through a second manager, so they see what reached the disk and
 * not what the first manager holds in memory.
 */
#include "Trovix/storage/MigrationManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"
#include "UlaTools/Sealing.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::storage {
namespace {

// Two different keys, so that a file sealed under one cannot be opened with the other.
constexpr const char* keyA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* keyB = "HxwdHhscGRoXGBUWExQREg8QDQ4LDAkKBwgFBgMEAQI=";

std::string fileBytes() {
    std::string bytes;
    EXPECT_TRUE(platform::readWholeFile(MigrationManager::fileUrl(), bytes));
    return bytes;
}

// The directory is created first because an ofstream creates the file but not its missing parent
// folders. Opening it this way also truncates, so earlier content does not linger.
void writeFile(const std::string& bytes) {
    platform::paths::ensureDirectory(platform::paths::applicationSupportDir());
    std::ofstream(MigrationManager::fileUrl(), std::ios::binary) << bytes;
}

// The sealed result is dereferenced without a check, so the key must be one that sealing accepts.
std::string seal(const std::string& plain, const char* key) {
    auto box = ula::chaChaPolySealed(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), key);
    return std::string(box->begin(), box->end());
}

// The start-up sequence; returns whether it wrote the file.
bool startUp(const char* key) {
    // A missing file counts as an empty string, so creating the file is reported as a write. The
    // final read expects the file to exist, which makes this helper usable with valid keys only.
    const auto before = std::filesystem::exists(MigrationManager::fileUrl()) ? fileBytes() : std::string();
    MigrationManager manager(key, MigrationManager::startupFlagName);
    manager.load();
    manager.setManagedRootFoldersConverted();
    return fileBytes() != before;
}

// Every test gets its own home, so the tests on first start and on an invalid key begin without a
// migration file.
class MigrationManagerTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
};

TEST_F(MigrationManagerTest, FirstStartWritesSealedFlagAndSecondStartWritesNothing) {
    EXPECT_TRUE(startUp(keyA));
    EXPECT_EQ(MigrationManager::fileUrl(), platform::paths::applicationSupportDir() / "migration.data");
    const std::string sealed = fileBytes();
    // Opened here without the manager, to prove that the stored bytes really are sealed under the
    // given key and contain this one flag.
    auto bytes = ula::chaChaPolyOpened(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()), keyA);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(nlohmann::json::parse(bytes->begin(), bytes->end()),
              (nlohmann::json{{"keyManagedRootFoldersConverted1", true}}));

    EXPECT_FALSE(startUp(keyA));
    MigrationManager again(keyA, MigrationManager::startupFlagName);
    again.load();
    EXPECT_EQ(again.dict().at("keyManagedRootFoldersConverted1"), true);
}

// Each case fails at a later stage of loading: ten bytes are shorter than the 16-byte
// authentication tag alone, a foreign key fails authentication, and the other three open correctly
// but hold no JSON, no dictionary, or an array as a value. In all of them load() yields an empty
// dictionary without throwing, and setting the flag then writes a readable file.
TEST_F(MigrationManagerTest, DamagedOrForeignFilesCountAsNoFlagsAndAreReplaced) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ten bytes", "0123456789"},
        {"sealed under another key", seal(R"({"keyManagedRootFoldersConverted1":true})", keyB)},
        {"not an archive", seal("not json", keyA)},
        {"root is no dictionary", seal(R"("text")", keyA)},
        {"value of a refused kind", seal(R"({"keyManagedRootFoldersConverted1":[true]})", keyA)},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        writeFile(content);
        MigrationManager manager(keyA, MigrationManager::startupFlagName);
        manager.load();
        EXPECT_TRUE(manager.dict().empty());
        manager.setManagedRootFoldersConverted();
        MigrationManager reread(keyA, MigrationManager::startupFlagName);
        reread.load();
        EXPECT_EQ(reread.dict(), (nlohmann::json{{"keyManagedRootFoldersConverted1", true}}));
    }
}

// Setting the flag must rewrite the whole dictionary, keeping entries this code does not know. A
// stored false also shows that the value decides, not the presence of the name.
TEST_F(MigrationManagerTest, OtherValuesReadBackAsStoredAndSurviveTheFlag) {
    writeFile(seal(R"({"older":1,"name":"x","keyManagedRootFoldersConverted1":false})", keyA));
    MigrationManager manager(keyA, MigrationManager::startupFlagName);
    manager.load();
    EXPECT_EQ(manager.dict().at("older"), 1);
    manager.setManagedRootFoldersConverted(); // false is not set: the flag is set and saved
    MigrationManager reread(keyA, MigrationManager::startupFlagName);
    reread.load();
    EXPECT_EQ(reread.dict(), (nlohmann::json{{"older", 1}, {"name", "x"}, {"keyManagedRootFoldersConverted1", true}}));
}

// Without a usable key the flag cannot be sealed, so nothing is saved, not even as plain text, and
// the call does not throw.
TEST_F(MigrationManagerTest, InvalidKeyWritesNothing) {
    MigrationManager manager("not a key", MigrationManager::startupFlagName);
    manager.setManagedRootFoldersConverted();
    EXPECT_FALSE(std::filesystem::exists(MigrationManager::fileUrl()));
}

TEST_F(MigrationManagerTest, StoreKeyComesFromTheSettingAndIsCreatedOnce) {
    platform::SettingsStore settings(home.root() / "defaults.json");
    const std::string first = MigrationManager::storeKey(settings);
    // 44 characters is the padded Base64 length of 32 bytes, the key size of ChaCha20-Poly1305.
    EXPECT_EQ(first.size(), 44u);
    EXPECT_EQ(settings.stringValue(MigrationManager::migrationStoreKeySetting), first);
    // The second call must return the stored key; a fresh one would make files sealed under the
    // first unreadable.
    EXPECT_EQ(MigrationManager::storeKey(settings), first);

    settings.set(MigrationManager::migrationStoreKeySetting, keyB);
    EXPECT_EQ(MigrationManager::storeKey(settings), keyB) << "a configured key is used as it is";
    settings.set(MigrationManager::migrationStoreKeySetting, "broken");
    // A setting that is no valid key is not passed on; the caller gets a different one.
    EXPECT_NE(MigrationManager::storeKey(settings), "broken");
}

} // namespace
} // namespace trovix::storage
