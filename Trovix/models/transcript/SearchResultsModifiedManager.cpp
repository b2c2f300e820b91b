/*
 * Keeps the marked texts of each root folder in memory and as a JSON array in that folder's data
 * directory. `add` and `remove` both go through `edit`, which loads a folder's marks on first use,
 * changes them and writes them all back. One mutex covers the map and the file access; the methods
 * ending in "Locked" expect it to be held. Texts are composed on every way in, so two Unicode
 * spellings of a text count as one mark.
 */
#include "Trovix/models/transcript/SearchResultsModifiedManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "UlaTools/Utf8.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

namespace fs = std::filesystem;

namespace trovix::models::transcript {

namespace {

/// The folder's marks file; nothing when its data directory can't be made.
std::optional<fs::path> marksFile(const fs::path& rootFolderUrl) {
    try {
        const fs::path directory = rootFolderDataDirectoryUrl(rootFolderUrl);
        if (directory.empty()) return std::nullopt;
        return directory / SearchResultsModifiedManager::filename;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

SearchResultsModifiedManager::SearchResultsModifiedManager(std::string placeholderText)
    : placeholder(ula::composedIfUtf8(placeholderText)) {}

void SearchResultsModifiedManager::add(const std::string& text, const fs::path& rootFolderUrl) {
    const std::string composed = ula::composedIfUtf8(text);
    // Both sides are composed, the placeholder already in the constructor, so the comparison does
    // not depend on spelling.
    if (composed == placeholder) return;
    edit(rootFolderUrl, [&](MarkedTexts& marks) { marks.insert(composed); });
}

void SearchResultsModifiedManager::remove(const std::string& text, const fs::path& rootFolderUrl) {
    const std::string composed = ula::composedIfUtf8(text);
    edit(rootFolderUrl, [&](MarkedTexts& marks) { marks.erase(composed); });
}

// Returns a copy. A folder that has not been edited is read from its file at each call, as the
// result is not put into the map.
MarkedTexts SearchResultsModifiedManager::marks(const fs::path& rootFolderUrl) {
    std::lock_guard lock(mutex);
    if (const auto found = itemsDict.find(rootFolderUrl); found != itemsDict.end()) return found->second;
    return loadLocked(rootFolderUrl);
}

// Reads the file even when the folder is in the map, and leaves the map as it is.
MarkedTexts SearchResultsModifiedManager::loadItems(const fs::path& rootFolderUrl) {
    std::lock_guard lock(mutex);
    return loadLocked(rootFolderUrl);
}

void SearchResultsModifiedManager::edit(const fs::path& rootFolderUrl,
                                        const std::function<void(MarkedTexts&)>& change) {
    std::lock_guard lock(mutex);
    auto found = itemsDict.find(rootFolderUrl);
    // The stored marks must be loaded before the change; otherwise the save below would replace
    // them with the new one alone.
    if (found == itemsDict.end()) found = itemsDict.emplace(rootFolderUrl, loadLocked(rootFolderUrl)).first;
    change(found->second);
    saveLocked(rootFolderUrl);
}

MarkedTexts SearchResultsModifiedManager::loadLocked(const fs::path& rootFolderUrl) {
    const auto file = marksFile(rootFolderUrl);
    if (!file) return {};
    try {
        const auto bytes = platform::readStoreFileBytes(*file);
        if (bytes.setAside) std::cout << "Marks file is no list of marks; kept as " << bytes.setAside->string() << std::endl;
        if (!bytes.value) return {};
        MarkedTexts marks;
        // An array with anything but strings in it throws here, and the result is then empty, not
        // partial.
        for (const auto& text : nlohmann::json::parse(*bytes.value).get<std::vector<std::string>>())
            marks.insert(ula::composedIfUtf8(text));
        return marks;
    } catch (const std::exception& error) {
        std::cout << "Failed to load items from JSON file: " << error.what() << std::endl;
        return {};
    }
}

void SearchResultsModifiedManager::saveLocked(const fs::path& rootFolderUrl) {
    const auto file = marksFile(rootFolderUrl);
    if (!file) return;
    try {
        // The parentheses matter: with braces the JSON library may wrap the array in another one.
        const nlohmann::json array(itemsDict[rootFolderUrl]);
        platform::writeFileAtomically(*file, array.dump());
    } catch (const std::exception& error) {
        // A failed write leaves the change in memory, and the next edit of this folder writes the
        // full set again.
        std::cout << "Failed to save items to JSON file: " << error.what() << std::endl;
    }
}

} // namespace trovix::models::transcript
