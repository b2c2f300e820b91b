#pragma once
// One-time migration flags of the application, kept in one sealed file so that
// a step done once is not done again on later starts.
//
// File: <Application Support>/migration.data, replaced atomically (temporary
// file, fsync, rename). Layout, outside in:
//   1. a sealed box of ula::chaChaPolySealed under `encryptionKey`
//      (nonce 12 bytes | ciphertext | tag 16 bytes, no header of its own);
//   2. inside, the archive of the flags: one JSON object in UTF-8, flag name →
//      value, e.g. {"keyManagedRootFoldersConverted1":true}. Values are truth
//      values; a number or text written by someone else reads back as stored.
//      Arrays and null are not accepted (the archive is then refused whole).
//
// The key is configuration, not a secret: the start-up code reads it from the
// setting `migrationStoreKeySetting` (storeKey()), which holds standard base64
// of 32 bytes and is created once per installation. A file sealed under another
// key opens to nothing and counts as holding no flags.
//
// Start-up sequence: MigrationManager(storeKey(), startupFlagName), load(),
// setManagedRootFoldersConverted(). Nothing throws; failures print one line on
// standard output. Not thread-safe: used once on the main thread.

#include "Platform/SettingsStore.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace trovix::storage {

class MigrationManager {
public:
    /// The flag the start-up code sets.
    static constexpr const char* startupFlagName = "keyManagedRootFoldersConverted1";
    /// The setting holding the store's key (base64 of 32 bytes).
    static constexpr const char* migrationStoreKeySetting = "migrationStoreKey";
    static constexpr const char* fileName = "migration.data";

    MigrationManager(std::string encryptionKey, std::string keyManagedRootFoldersConverted);

    /// <Application Support>/migration.data.
    static std::filesystem::path fileUrl();

    /// The key from `settings`; when the setting holds no valid key, a new
    /// random one is stored there first. Never throws: when the setting can't
    /// be written the new key is returned all the same (the file written with
    /// it then won't open on the next start, which only repeats the flag).
    static std::string storeKey(platform::SettingsStore& settings = platform::SettingsStore::standard());

    /// Replaces the flags by those of the file, when it exists and opens.
    void load();
    /// Sets the flag named at creation and saves, unless it is already true.
    void setManagedRootFoldersConverted();
    /// Writes the flags to the file.
    void save();

    const nlohmann::json& dict() const { return flags; }
    const std::string& keyManagedRootFoldersConverted() const { return flagName; }

private:
    std::string encryptionKey;
    std::string flagName;
    nlohmann::json flags = nlohmann::json::object();
};

} // namespace trovix::storage
