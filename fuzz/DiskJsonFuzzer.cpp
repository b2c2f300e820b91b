// libFuzzer target: the JSON files Trovix reads back from disk. The first
// byte picks the file, the rest is its bytes:
//   0  the settings (defaults.json)
//   1  the secret store (keychain.json)
//   2  a folder record (a bookmark file)
//   3  a folder's folder_config.json
//   4  an AI folder's ai_config.json
//   5  the recent scans (scanItems.json)
//   6  a sealed sharing marker (.sharing.data), opened as it stands and, to
//      reach what the seal holds, the bytes as its sealed content
//   7  the user's colour set (defaultStyle.json)
//   8  the stored metadata presets (their settings value)
//
// Beyond "no crash":
//   - a file that is read holds after the reading what it held before; one
//     the store does not understand is set aside byte for byte before the
//     store writes, and nothing else is made;
//   - a write keeps every value the file held except the one written, and
//     what was written reads back;
//   - the setup and the scans read back as written;
//   - a folder record yields an absolute path without NUL characters, and
//     its path is the one it resolves to;
//   - a sharing marker opens only under its key and unaltered, into the two
//     texts its content holds, and sealed again opens to the same;
//   - a colour set reads back as written, and each of its colours writes
//     back as the text it reads as;
//   - presets are taken only as a whole list, left stored as they were
//     until the next save, and a save reads back the same list.
#include "FuzzSupport.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/SecretStore.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/aifolders/AiFolderSetupManager.hpp"
#include "Trovix/aifolders/RootFolderConfigManager.hpp"
#include "Trovix/metadata/MetadataPresetStore.hpp"
#include "Trovix/mobile/MobileClientConnectEncryptionBox.hpp"
#include "Trovix/mobile/ScanItemsFile.hpp"
#include "TrovixGlobal/PimStyleContainer.hpp"
#include "UlaTools/FolderBookmark.hpp"
#include "UlaTools/JsonFiles.hpp"
#include "UlaTools/Sealing.hpp"
#include "UlaViewModels/Color.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace fs = std::filesystem;
using fuzzsupport::check;
using fuzzsupport::fileBytes;
using nlohmann::json;

namespace {

/// The file in a fresh folder, holding `bytes`.
fs::path storeFile(const char* name, std::string_view bytes) {
    const auto file = fuzzsupport::freshFolder("disk") / name;
    platform::writeFileAtomically(file, bytes);
    return file;
}

/// After a store wrote to `file`: either the bytes were kept as they stand
/// (`understood`), or they lie whole in the one damaged copy beside it.
void checkKeptOrSetAside(const fs::path& file, std::string_view bytes, bool understood) {
    std::vector<fs::path> others;
    for (const auto& item : fs::directory_iterator(file.parent_path()))
        if (item.path() != file) others.push_back(item.path());
    if (understood) {
        check(others.empty());
        return;
    }
    check(others.size() == 1 && others[0].filename().string().starts_with(file.filename().string() + ".corrupt-"));
    check(fileBytes(others[0]) == bytes);
}

void readSettings(std::string_view bytes) {
    const auto file = storeFile("defaults.json", bytes);
    const auto parsed = json::parse(bytes, nullptr, false);
    const bool understood = bytes.empty() || parsed.is_object();
    std::map<std::string, json> before;
    {
        platform::SettingsStore store(file);
        for (const auto& key : store.keys()) {
            if (const auto value = store.value(key)) before[key] = *value;
            store.boolValue(key, false);
            store.intValue(key, 0);
            store.doubleValue(key, 0);
            store.stringValue(key);
            store.stringList(key);
        }
        if (parsed.is_object())
            for (const auto& [key, value] : parsed.items()) check(value.is_null() || before.at(key) == value);
        else
            check(before.empty());
        store.set("fuzz.written", "value");
    }
    checkKeptOrSetAside(file, bytes, understood);
    const platform::SettingsStore again(file);
    check(again.stringValue("fuzz.written") == "value");
    for (const auto& [key, value] : before)
        if (key != "fuzz.written") check(again.value(key) == value);
}

void readSecrets(std::string_view bytes) {
    const auto file = storeFile("keychain.json", bytes);
    const auto parsed = json::parse(bytes, nullptr, false);
    const bool understood = bytes.empty() || parsed.is_object();
    platform::SecretStore store(file);
    std::map<std::pair<std::string, std::string>, std::string> secrets;
    try {
        store.secret("fuzz", "account");
        check(understood);
        if (parsed.is_object())
            for (const auto& [service, accounts] : parsed.items())
                if (service != "fuzz" && accounts.is_object())
                    for (const auto& [account, secret] : accounts.items()) {
                        const auto stored =
                            secret.is_string() ? std::optional(secret.get<std::string>()) : std::nullopt;
                        check(store.secret(service, account) == stored);
                        if (stored) secrets[{service, account}] = *stored;
                    }
    } catch (const platform::SecretStoreError&) {
        check(!understood);
    }
    check(fileBytes(file) == bytes);
    store.setSecret("fuzz", "account", "secret");
    checkKeptOrSetAside(file, bytes, understood);
    check(store.secret("fuzz", "account") == "secret");
    for (const auto& [key, secret] : secrets) check(store.secret(key.first, key.second) == secret);
}

void readFolderRecord(std::string_view bytes) {
    const auto file = storeFile("folder.data", bytes);
    std::string data, error;
    if (!ula::readFolderBookmarkFile(file, data, error)) {
        check(bytes.size() > ula::maxFolderBookmarkBytes);
        return;
    }
    check(data == bytes);
    const auto path = ula::folderBookmarkPath(data);
    if (path) check(path->is_absolute() && path->string().find('\0') == std::string::npos);
    if (const auto resolved = ula::resolveFolderBookmark(data, error)) check(path && resolved->path == *path);
}

void readFolderConfig(std::string_view bytes) {
    const auto folder = storeFile("folder_config.json", bytes).parent_path();
    const auto parsed = json::parse(bytes, nullptr, false);
    const trovix::aifolders::RootFolderConfigManager config(folder);
    const bool stored = parsed.is_object() && parsed.contains("aifolder") && parsed["aifolder"] == true;
    check(config.isAiFolder() == stored);
    check(config.readConfig() == (parsed.is_object() ? parsed : json::object()));
    check(fileBytes(config.configFileUrl) == bytes);
    config.setValue(true, config.keyAiFolder);
    check(config.isAiFolder());
    if (parsed.is_object())
        for (const auto& [key, value] : parsed.items())
            if (key != config.keyAiFolder) check(config.value(key) == value);
}

void readAiConfig(std::string_view bytes) {
    const auto folder = storeFile("ai_config.json", bytes).parent_path();
    const auto parsed = json::parse(bytes, nullptr, false);
    const trovix::aifolders::AiFolderSetupManager manager(folder);
    const auto setup = manager.load();
    check(fileBytes(manager.configFileUrl) == bytes);
    manager.save(setup);
    const auto again = manager.load();
    check(again.item == setup.item && again.subItems == setup.subItems && again.companyName == setup.companyName &&
          again.companyAddress == setup.companyAddress && again.companyDetails == setup.companyDetails &&
          again.invoiceIdentifiers.size() == setup.invoiceIdentifiers.size());
    for (std::size_t i = 0; i < setup.invoiceIdentifiers.size(); ++i)
        check(again.invoiceIdentifiers[i].id == setup.invoiceIdentifiers[i].id &&
              again.invoiceIdentifiers[i].content == setup.invoiceIdentifiers[i].content);
    const auto written = manager.readConfig();
    if (parsed.is_object())
        for (const auto& [key, value] : parsed.items())
            if (key != manager.itemKey && key != manager.subUrlsKey && key != manager.invoiceIdentifiersKey &&
                key != manager.companyNameKey && key != manager.companyAddressKey && key != manager.companyDetailsKey)
                check(written.at(key) == value);
}

void readScans(std::string_view bytes) {
    const auto decoded = trovix::mobile::decodeScanItems(std::string(bytes));
    if (!decoded) return;
    for (const auto& scan : decoded->scans)
        for (const auto* path : {&scan.url, &scan.rootFolderUrl})
            check(path->is_absolute() && path->string().find('\0') == std::string::npos);
    const auto again = trovix::mobile::decodeScanItems(trovix::mobile::encodeScanItems(decoded->scans));
    check(again && !again->interim && again->scans == decoded->scans);
}

using trovix::mobile::MobileClientConnectEncryptionBox;

/// A box sealed again opens to the same box.
void checkResealed(const MobileClientConnectEncryptionBox& box, std::string_view key) {
    const auto again = box.sealedData(key);
    check(again && MobileClientConnectEncryptionBox::open(*again, key) == box);
}

void readSharingMarker(std::string_view bytes) {
    static const std::string key = "3q2+7wABAgMEBQYHCAkKCwwNDg8QERITFBUWFxgZGhs=";
    const std::vector<std::uint8_t> asStored(bytes.begin(), bytes.end());
    if (const auto box = MobileClientConnectEncryptionBox::open(asStored, key)) checkResealed(*box, key);
    const auto sealed = ula::chaChaPolySealed(asStored, key);
    check(sealed.has_value());
    const auto box = MobileClientConnectEncryptionBox::open(*sealed, key);
    const auto content = json::parse(bytes, nullptr, false);
    const bool twoTexts = content.is_object() && content.contains("clientIdentifier") &&
                          content.contains("encryptionKey") && content["clientIdentifier"].is_string() &&
                          content["encryptionKey"].is_string();
    check(box.has_value() == twoTexts);
    if (!box) return;
    check(box->clientIdentifier == content["clientIdentifier"] && box->encryptionKey == content["encryptionKey"]);
    check(!MobileClientConnectEncryptionBox::open(*sealed, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="));
    auto altered = *sealed;
    altered[bytes.size() % altered.size()] ^= 0x01;
    check(!MobileClientConnectEncryptionBox::open(altered, key));
    checkResealed(*box, key);
}

void readColourSet(std::string_view bytes) {
    const auto set = ula::valueFromJsonText<trovix::PimStyleContainer>(bytes);
    if (!set) return;
    check(trovix::PimStyleContainer::fromJson(json::parse(set->toJson().dump())) == *set);
    const auto light = set->copy("Light", false);
    check(light.name == "Light" && light.isDarkMode == false && light.tintLight == set->tintLight);
    for (const auto* colour : {&set->tintLight, &set->tintDark, &set->backgroundLight, &set->secondaryDisabledDark,
                               &set->buttonBackgroundColorLight, &set->ocrRectsColor})
        check(ula::viewmodels::Color::fromHex(ula::viewmodels::Color::fromHex(*colour).hexString()) ==
              ula::viewmodels::Color::fromHex(*colour));
}

void readPresets(std::string_view bytes) {
    using trovix::metadata::MetadataPresetStore;
    const std::string stored = std::string("{\"") + MetadataPresetStore::storageKey + "\": " + std::string(bytes) + "}";
    const auto file = storeFile("defaults.json", stored);
    const auto value = json::parse(stored, nullptr, false);
    const auto decoded = value.is_object() ? trovix::metadata::presetsFromJson(value.begin().value()) : std::nullopt;
    platform::SettingsStore settings(file);
    {
        const MetadataPresetStore store(settings);
        check(store.presets() == decoded.value_or(std::vector<trovix::metadata::MetadataPreset>{}));
    }
    if (value.is_object()) check(fileBytes(file) == stored);
    MetadataPresetStore store(settings);
    store.save();
    check(MetadataPresetStore(settings).presets() == store.presets());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::readWithPicked(
        {readSettings, readSecrets, readFolderRecord, readFolderConfig, readAiConfig, readScans, readSharingMarker,
         readColourSet, readPresets},
        data, size);
}
