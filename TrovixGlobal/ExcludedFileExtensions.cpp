#include "TrovixGlobal/ExcludedFileExtensions.hpp"

#include "Platform/AtomicFile.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <exception>
#include <iostream>

namespace trovix {
namespace {

std::filesystem::path globalListFile() {
    return dataDirectoryUrl() / excludedFileExtensionsFileName;
}

ExcludedFileExtension decodeEntry(const nlohmann::json& element) {
    ExcludedFileExtension entry;
    entry.extensionName = element.at("extensionName").get<std::string>();
    entry.info = element.at("info").get<std::string>();
    entry.isToggled = element.at("isToggled").get<bool>();
    return entry;
}

/// The bytes of the character's first scalar (the whole text when it isn't UTF-8).
std::string_view firstScalar(std::string_view character) {
    std::int32_t offset = 0;
    UChar32 scalar = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(character.data()), offset,
            static_cast<std::int32_t>(character.size()), scalar);
    return character.substr(0, static_cast<std::size_t>(offset));
}

} // namespace

std::vector<ExcludedFileExtension> loadExcludedFileExtensions() {
    try {
        const auto text = platform::readFileIfPresent(globalListFile());
        if (!text) return {};
        const auto document = nlohmann::json::parse(*text);
        if (!document.is_array()) throw std::runtime_error("the list is not a JSON array");
        std::vector<ExcludedFileExtension> list;
        for (const auto& element : document) list.push_back(decodeEntry(element));
        return list;
    } catch (const std::exception& error) {
        std::cout << "Error loading JSON: " << error.what() << std::endl;
        return {};
    }
}

void saveExcludedFileExtensions(const std::vector<ExcludedFileExtension>& extensions) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : extensions)
        list.push_back({{"extensionName", keepingAlphanumerics(entry.extensionName)},
                        {"info", entry.info},
                        {"isToggled", entry.isToggled}});
    try {
        const auto file = globalListFile();
        std::filesystem::create_directories(file.parent_path());
        platform::writeFileAtomically(file, list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::exception& error) {
        std::cout << "Error saving JSON: " << error.what() << std::endl;
    }
}

std::string keepingAlphanumerics(std::string_view text) {
    const auto boundaries = ula::characterBoundaries(text);
    std::string kept;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const auto character = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (ula::containsAlphanumeric(firstScalar(character))) kept += character;
    }
    return kept;
}

} // namespace trovix
