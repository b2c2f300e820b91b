/*
 * Looks up and sets single keys in folder_config.json. Nothing is cached: each call reads the file
 * again and so sees earlier writes. The AI folder flag goes through the same general lookup.
 */
#include "Trovix/aifolders/RootFolderConfigManager.hpp"

#include "Trovix/aifolders/internal/JsonObjectFile.hpp"

namespace trovix::aifolders {

RootFolderConfigManager::RootFolderConfigManager(const std::filesystem::path& dataDirectory)
    : configFileUrl(dataDirectory / "folder_config.json") {}

std::optional<nlohmann::json> RootFolderConfigManager::value(const std::string& key) const {
    const nlohmann::json config = readConfig();
    const auto found = config.find(key);
    if (found == config.end()) return std::nullopt;
    // A stored null comes back as a JSON null, which differs from the empty result for a missing
    // key.
    return *found;
}

void RootFolderConfigManager::setValue(const nlohmann::json& value, const std::string& key) const {
    internal::setJsonObjectFileValue(configFileUrl, key, value);
}

nlohmann::json RootFolderConfigManager::readConfig() const {
    return internal::readJsonObjectFile(configFileUrl);
}

bool RootFolderConfigManager::isAiFolder() const {
    const auto flag = value(keyAiFolder);
    // The type test must come first, because get<bool>() throws on a string or a number.
    return flag && flag->is_boolean() && flag->get<bool>();
}

} // namespace trovix::aifolders
