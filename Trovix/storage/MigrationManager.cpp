/*
 * Holds named flags as a JSON object in memory and mirrors it to an encrypted file. load()
 * decrypts, parses and checks the file and replaces the flags only when each step succeeds; save()
 * dumps, seals and writes the whole object. Both use the key given at construction, so storeKey()
 * has to run before that. load() must precede setManagedRootFoldersConverted(), whose save would
 * otherwise overwrite flags that are so far only in the file.
 */
#include "Trovix/storage/MigrationManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "UlaTools/Sealing.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <iostream>
#include <vector>

namespace trovix::storage {
namespace {

constexpr std::size_t keyBytes = 32;

// The archive admits objects (with text keys) whose leaves are truth values,
// numbers or texts: the classes the flags are made of.
bool onlyAllowedValues(const nlohmann::json& value) {
    // Recurses through nested objects, and an empty object passes. Arrays and null match neither
    // this branch nor the test at the end, so one of them at any depth refuses the whole value.
    if (value.is_object()) {
        for (const auto& [key, inner] : value.items())
            if (!onlyAllowedValues(inner)) return false;
        return true;
    }
    return value.is_boolean() || value.is_number() || value.is_string();
}

std::string base64(const unsigned char* data, std::size_t size) {
    // Four characters for each started group of three bytes: 32 bytes give 4 × 11 = 44.
    // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator and
    // isn't part of the count it returns.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A key is usable when sealing with it works; that checks base64 and length.
bool isUsableKey(const std::string& key) {
    // The span is empty; the byte exists just to give it a valid address.
    const std::uint8_t probe = 0;
    return ula::chaChaPolySealed(std::span<const std::uint8_t>(&probe, 0), key).has_value();
}

} // namespace

MigrationManager::MigrationManager(std::string key, std::string keyManagedRootFoldersConverted)
    : encryptionKey(std::move(key)), flagName(std::move(keyManagedRootFoldersConverted)) {}

std::filesystem::path MigrationManager::fileUrl() {
    return platform::paths::applicationSupportDir() / fileName;
}

std::string MigrationManager::storeKey(platform::SettingsStore& settings) {
    // A stored key that fails the test is treated like a missing one: the code below makes a new
    // key and overwrites the setting.
    if (auto stored = settings.stringValue(migrationStoreKeySetting); stored && isUsableKey(*stored)) return *stored;
    unsigned char bytes[keyBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Without a key nothing is sealed, so the flag is simply set again next start.
        std::cout << "Error writing migration data: no secure random bytes for a key" << std::endl;
        return {};
    }
    std::string key = base64(bytes, sizeof bytes);
    try {
        settings.set(migrationStoreKeySetting, key);
    } catch (const std::exception& error) {
        std::cout << "Error writing migration data: " << error.what() << std::endl;
    }
    return key;
}

void MigrationManager::load() {
    const auto path = fileUrl();
    std::optional<std::string> sealed;
    try {
        auto read = platform::readStoreFileBytes(path);
        if (read.setAside)
            std::cout << "Error loading migration data: no migration file, kept as " << read.setAside->string()
                      << std::endl;
        sealed = std::move(read.value);
    } catch (const platform::FileError&) {
        std::cout << "Error loading migration data: cannot read " << path.string() << std::endl;
        return;
    }
    // No file content leaves the flags as they were, which is the normal case on a first start.
    if (!sealed) return;
    auto opened = ula::chaChaPolyOpened(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size()),
        encryptionKey);
    if (!opened) return; // wrong key or damaged file: no flags, silently
    nlohmann::json archive;
    try {
        archive = nlohmann::json::parse(opened->begin(), opened->end());
    } catch (const std::exception& error) {
        std::cout << "Error loading migration data: " << error.what() << std::endl;
        return;
    }
    if (!onlyAllowedValues(archive)) {
        std::cout << "Error loading migration data: archive holds a value of a kind that is not allowed" << std::endl;
        return;
    }
    // A bare number or text passes onlyAllowedValues(), hence this second test. The flags must
    // stay an object, since setting one by name throws on other kinds of JSON value.
    if (!archive.is_object()) return; // a root of another kind leaves the flags as they are
    flags = std::move(archive);
}

void MigrationManager::setManagedRootFoldersConverted() {
    auto it = flags.find(flagName);
    // The kind is tested before get<bool>(), which throws for a number or text. A flag stored as 1
    // or "true" therefore doesn't count as set and is replaced by true below.
    if (it != flags.end() && it->is_boolean() && it->get<bool>()) return;
    // Set in memory first, so the flag holds for this run even when the save fails.
    flags[flagName] = true;
    save();
}

void MigrationManager::save() {
    const std::string archive = flags.dump();
    auto sealed = ula::chaChaPolySealed(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()),
        encryptionKey);
    if (!sealed) return;
    try {
        // The directory comes first because the atomic write needs a place for its temporary file.
        // Both calls sit in the try block, so a failure of either ends in a printed line.
        platform::paths::ensureDirectory(platform::paths::applicationSupportDir());
        platform::writeFileAtomically(fileUrl(),
                                      std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
    } catch (const std::exception& error) {
        std::cout << "Error writing migration data: " << error.what() << std::endl;
    }
}

} // namespace trovix::storage
