/*
 * Stores the extension lists as JSON and turns them into the set that indexing leaves out. Saving
 * writes only the global file; a folder's list is seeded from it on the first request, so later
 * global saves don't reach a folder that already has its copy. excludedFileExtensionSet ends the
 * path: it checks the switch, loads the folder's copy and keeps the enabled names. File errors are
 * caught here and printed, so an empty list can mean either no entries or a failed read.
 */
#include "TrovixGlobal/ExcludedFileExtensions.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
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

std::string encodedList(const std::vector<ExcludedFileExtension>& extensions) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& entry : extensions)
        list.push_back(
            {{"extensionName", entry.extensionName}, {"info", entry.info}, {"isToggled", entry.isToggled}});
    // The replace handler writes U+FFFD for invalid UTF-8, for example in a note; the default
    // handler would throw and the list would not be written.
    return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

ExcludedFileExtension decodeEntry(const nlohmann::json& element) {
    ExcludedFileExtension entry;
    // at() throws on a missing key and get() on a wrong type. loadListFile catches both, so one
    // bad element discards the whole list.
    entry.extensionName = element.at("extensionName").get<std::string>();
    entry.info = element.at("info").get<std::string>();
    entry.isToggled = element.at("isToggled").get<bool>();
    return entry;
}

/// The bytes of the character's first scalar (the whole text when it isn't UTF-8).
std::string_view firstScalar(std::string_view character) {
    std::int32_t offset = 0;
    UChar32 scalar = 0;
    // Moves offset past one code point. The macro reads the first byte without checking the
    // length, so the text must not be empty. For "e" followed by a combining accent, offset
    // becomes 1 and only "e" is returned.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(character.data()), offset,
            static_cast<std::int32_t>(character.size()), scalar);
    return character.substr(0, static_cast<std::size_t>(offset));
}

/// The list in `file`; empty (and nothing printed) when there is no file.
std::vector<ExcludedFileExtension> loadListFile(const std::filesystem::path& file) {
    try {
        const auto text = platform::readStoreFileBytes(file);
        if (text.setAside) std::cout << "Error loading JSON: no list, kept as " << text.setAside->string() << std::endl;
        if (!text.value) return {};
        const auto document = nlohmann::json::parse(*text.value);
        if (!document.is_array()) throw std::runtime_error("the list is not a JSON array");
        std::vector<ExcludedFileExtension> list;
        for (const auto& element : document) list.push_back(decodeEntry(element));
        return list;
    } catch (const std::exception& error) {
        std::cout << "Error loading JSON: " << error.what() << std::endl;
        return {};
    }
}

} // namespace

std::vector<ExcludedFileExtension> loadExcludedFileExtensions() {
    return loadListFile(globalListFile());
}

void saveExcludedFileExtensions(const std::vector<ExcludedFileExtension>& extensions) {
    auto normalised = extensions;
    for (auto& entry : normalised) entry.extensionName = keepingAlphanumerics(entry.extensionName);
    try {
        const auto file = globalListFile();
        // The data root is not created by the function that names it, so the folder may still be
        // missing at the first save.
        std::filesystem::create_directories(file.parent_path());
        platform::writeFileAtomically(file, encodedList(normalised));
    } catch (const std::exception& error) {
        std::cout << "Error saving JSON: " << error.what() << std::endl;
    }
}

std::vector<ExcludedFileExtension> excludedFileExtensions(const std::filesystem::path& rootFolder) {
    const auto file = rootFolderDataDirectoryUrl(rootFolder) / excludedFileExtensionsFileName;
    // With an error code exists() does not throw; a failed check counts as "no file" and leads
    // into the seeding branch.
    std::error_code missing;
    if (!std::filesystem::exists(file, missing)) {
        auto global = loadExcludedFileExtensions();
        try {
            platform::writeFileAtomically(file, encodedList(global));
            // Returned without reading the new copy back, so the entries keep the ids they got
            // when the global list was loaded.
            return global;
        } catch (const std::exception& error) {
            std::cout << "Error saving1 JSON: " << error.what() << std::endl;
        }
        // The write failed, but another caller may have created the copy meanwhile; if so, it is
        // read below.
        if (!std::filesystem::exists(file, missing)) {
            std::cout << "Error loading JSON: no list at " << file.string() << std::endl;
            return {};
        }
    }
    return loadListFile(file);
}

std::optional<std::set<std::string>> excludedFileExtensionSet(const std::filesystem::path& rootFolder) {
    if (!platform::SettingsStore::standard().boolValue(SettingsKeys::excludeFilesWithPathExtensionActive, false))
        return std::nullopt;
    // With the switch on and no enabled entry the result is an empty set, which is distinct from
    // the nullopt of a switched-off filter.
    std::set<std::string> excluded;
    // A switched-off entry excludes nothing: the sheet and the API show and
    // edit that switch, so it has to count.
    for (const auto& entry : excludedFileExtensions(rootFolder)) {
        if (!entry.isToggled) continue;
        std::string lower = entry.extensionName;
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        excluded.insert(std::move(lower));
    }
    return excluded;
}

std::string keepingAlphanumerics(std::string_view text) {
    const auto boundaries = ula::characterBoundaries(text);
    std::string kept;
    // Each pair of neighbouring boundaries encloses one character. Writing i + 1 < size() avoids
    // the unsigned wrap that size() - 1 would have on an empty vector.
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const auto character = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        // The first scalar decides, but the whole character is kept, combining marks included.
        if (ula::containsAlphanumeric(firstScalar(character))) kept += character;
    }
    return kept;
}

} // namespace trovix
