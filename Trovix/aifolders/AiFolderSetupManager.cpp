#include "Trovix/aifolders/AiFolderSetupManager.hpp"

#include "Trovix/aifolders/internal/JsonObjectFile.hpp"

#include <iostream>
#include <optional>

namespace trovix::aifolders {
namespace {

/// The value under `key` decoded from its nested JSON text; nothing when the
/// key is missing, not a string, or not a T.
template <class T> std::optional<T> nestedValue(const nlohmann::json& config, const std::string& key) {
    const auto found = config.find(key);
    if (found == config.end() || !found->is_string()) return std::nullopt;
    try {
        return nlohmann::json::parse(found->get<std::string>()).get<T>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string plainValue(const nlohmann::json& config, const std::string& key) {
    const auto found = config.find(key);
    return found != config.end() && found->is_string() ? found->get<std::string>() : std::string();
}

/// The compact JSON text with every "/" escaped, as the stored files have it.
/// A "/" only ever stands inside a JSON string, where "\/" is its escape.
/// Nothing when the value can't be coded (a text that is not UTF-8).
template <class T> std::optional<std::string> nestedText(const T& value) {
    std::string text;
    try {
        text = nlohmann::json(value).dump();
    } catch (const nlohmann::json::exception& failure) {
        std::cout << failure.what() << std::endl;
        return std::nullopt;
    }
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

AiFolderSetupManager::AiFolderSetupManager(const std::filesystem::path& dataDirectory)
    : configFileUrl(dataDirectory / "ai_config.json") {}

AiFolderSetup AiFolderSetupManager::load() const {
    const nlohmann::json config = readConfig();
    AiFolderSetup setup;
    setup.item = nestedValue<AiFolderUrlItem>(config, itemKey).value_or(AiFolderUrlItem{});
    if (auto subItems = nestedValue<std::vector<AiFolderUrlItem>>(config, subUrlsKey))
        setup.subItems = std::move(*subItems);
    if (auto identifiers = nestedValue<std::vector<InvoiceIdentifierItem>>(config, invoiceIdentifiersKey))
        setup.invoiceIdentifiers = std::move(*identifiers);
    setup.companyName = plainValue(config, companyNameKey);
    setup.companyAddress = plainValue(config, companyAddressKey);
    setup.companyDetails = plainValue(config, companyDetailsKey);
    return setup;
}

void AiFolderSetupManager::save(const AiFolderSetup& setup) const {
    nlohmann::json config = readConfig();
    // A part that can't be coded keeps its stored value; the others are written.
    if (auto text = nestedText(setup.item)) config[itemKey] = *text;
    if (auto text = nestedText(setup.subItems)) config[subUrlsKey] = *text;
    if (auto text = nestedText(setup.invoiceIdentifiers)) config[invoiceIdentifiersKey] = *text;
    config[companyNameKey] = setup.companyName;
    config[companyAddressKey] = setup.companyAddress;
    config[companyDetailsKey] = setup.companyDetails;
    internal::writeJsonObjectFile(configFileUrl, config);
}

void AiFolderSetupManager::setValue(const nlohmann::json& value, const std::string& key) const {
    internal::setJsonObjectFileValue(configFileUrl, key, value);
}

nlohmann::json AiFolderSetupManager::readConfig() const {
    return internal::readJsonObjectFile(configFileUrl);
}

} // namespace trovix::aifolders
