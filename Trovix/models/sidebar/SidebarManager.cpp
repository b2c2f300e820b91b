/*
 * Turns the ordered sidebar list into one settings text and rebuilds it. Saving writes a marker
 * with a title, path or identifier for each header, shortcut and pseudo entry, and the bare path
 * for a folder; loading tells the kinds apart by those markers, so both sides must change
 * together. The stored text gives the order, the headers and the shortcuts, while the registered
 * folders passed in decide which folders appear. Records are not stored but made afresh, with
 * folder kinds and shortcut dates read from the disk.
 */
#include "Trovix/models/sidebar/SidebarManager.hpp"

#include "Platform/Scheduler.hpp"
#include "Trovix/aifolders/RootFolderConfigManager.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SearchParameters.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace trovix::models::sidebar {

namespace {

// Stands in for dates that are not known: all of a folder's, and a shortcut's when its file gives
// none.
const WallTime epoch{};

/// The name the file manager shows for a path: its last component.
std::string displayName(const std::string& path) {
    // "/" and paths ending in a separator have an empty last component and are shown whole.
    const auto name = fs::path(path).filename().string();
    return name.empty() ? path : name;
}

/// Every occurrence of `marker` removed from `text`.
std::string removingAll(std::string_view text, std::string_view marker) {
    std::string rest;
    // `marker` must not be empty: an empty one would be found at the same place again and the loop
    // would never end. With marker "#", the text "#a#b" gives "ab".
    for (std::size_t at = 0;;) {
        const auto found = text.find(marker, at);
        rest.append(text.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
        if (found == std::string_view::npos) return rest;
        at = found + marker.size();
    }
}

PimItem pseudoRecord(std::string_view identifier, const std::string& title, PimItemTypes type) {
    const auto now = platform::Scheduler::shared().clock().wallNow();
    return PimItem(ula::Uuid::random(), std::string(identifier), title, 0, 0, 0, now, now, now, type,
                   SearchResultTypes::normal, PimItemProcessingStates::complete, fs::path(identifier), std::nullopt,
                   std::nullopt);
}

} // namespace

SidebarManager::SidebarManager(platform::SettingsStore& settings) : settings(settings) {}

std::string SidebarManager::scannedFilesTitle() {
    return "Recent Scans";
}

std::string SidebarManager::appleMailSourceTitle() {
    return "Apple Mail";
}

SidebarItem SidebarManager::makeAppleMailSourceItem() const {
    return {ula::Uuid::random(), SidebarItemTypes::appleMailSource,
            pseudoRecord(appleMailSourceIdentifier, appleMailSourceTitle(), PimItemTypes::emailMessage), std::nullopt,
            false};
}

SidebarItem SidebarManager::makeScannedFilesItem() const {
    return {ula::Uuid::random(), SidebarItemTypes::scannedFiles,
            pseudoRecord(scannedFilesIdentifier, scannedFilesTitle(), PimItemTypes::sidebarScannerItem), std::nullopt,
            false};
}

SidebarItem SidebarManager::makeFolderItem(const std::string& path) const {
    // The record's id comes from the path, unlike the entry's own id below, which is random each
    // time.
    PimItem record(stableUuid(path), path, displayName(path), 0, 0, 0, epoch, epoch, epoch, PimItemTypes::folder,
                   SearchResultTypes::normal, PimItemProcessingStates::complete, fs::path(path), std::nullopt,
                   std::nullopt);
    return {ula::Uuid::random(), folderItemType(path), std::move(record), std::nullopt, false};
}

SidebarItem SidebarManager::makeShortcutItem(const std::string& path) const {
    const fs::path url(path);
    // A shortcut is kept when its file is gone, so a missing date is an expected case here.
    const WallTime modified = ula::fileModificationDate(url).value_or(epoch);
    PimItem record(stableUuid(path), path, displayName(path), combinedHash(url, modified), 0, 0, modified, epoch, epoch,
                   PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, url, std::nullopt,
                   std::nullopt);
    return {ula::Uuid::random(), SidebarItemTypes::shortcut, std::move(record), std::nullopt, false};
}

SidebarItemTypes SidebarManager::folderItemType(const std::string& path) {
    const auto storage = rootFolderDataDirectoryUrl(fs::path(path));
    // Without a storage folder there is no configuration to read, and the folder counts as an
    // ordinary searchable one.
    if (storage.empty()) return SidebarItemTypes::searchableFolderPimItem;
    return trovix::aifolders::RootFolderConfigManager(storage).isAiFolder() ? SidebarItemTypes::aiFolderPimItem
                                                                    : SidebarItemTypes::searchableFolderPimItem;
}

void SidebarManager::saveSidebarItems(const SidebarItemList& items) const {
    std::string plain;
    for (const auto& item : items) {
        // A folder entry without a record gives an empty path, and its empty piece is skipped on
        // loading.
        const std::string path = item.pimItem ? item.pimItem->urlString() : std::string();
        switch (item.sidebarItemType) {
        case SidebarItemTypes::groupHeader:
            plain += globalGroupHeaderConfigKey;
            plain += item.groupTitle.value_or("");
            break;
        case SidebarItemTypes::shortcut:
            plain += globalShortcutItemConfigKey;
            plain += path;
            break;
        case SidebarItemTypes::scannedFiles:
            plain += globalShortcutItemConfigKey;
            plain += scannedFilesIdentifier;
            break;
        case SidebarItemTypes::appleMailSource:
            plain += globalShortcutItemConfigKey;
            plain += appleMailSourceIdentifier;
            break;
        case SidebarItemTypes::searchableFolderPimItem:
        case SidebarItemTypes::aiFolderPimItem:
        case SidebarItemTypes::none:
            plain += path;
            break;
        }
        plain += ula::fieldSeparator();
    }
    try {
        settings.set(globalSideBarItemsConfigKey, ula::base64Utf8(plain));
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[Sidebar] the sidebar list was not stored: ") + error.what());
    }
}

SidebarItemList SidebarManager::defaultSidebarItems(const std::vector<std::string>& rootFolderPaths) const {
    SidebarItemList items;
    for (const auto& path : rootFolderPaths) items.push_back(makeFolderItem(path));
    return items;
}

SidebarItemList SidebarManager::loadSidebarItems(const std::vector<std::string>& rootFolderPaths) const {
    const auto stored = settings.stringValue(globalSideBarItemsConfigKey);
    const auto plain = stored ? ula::base64DecodedUtf8(*stored) : std::nullopt;
    // An empty stored text is not caught here: it decodes to an empty string, the loop below does
    // nothing, and the last loop adds the registered folders, which amounts to the default list.
    if (!plain) return defaultSidebarItems(rootFolderPaths);

    SidebarItemList items;
    const std::string_view separator = ula::fieldSeparator();
    std::string_view rest = *plain;
    // `rest` and `piece` are views into `plain`, which must stay unchanged during the loop. A text
    // without a closing separator still yields its last piece, since substr takes everything when
    // `end` is npos.
    while (!rest.empty()) {
        const auto end = rest.find(separator);
        const std::string_view piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + separator.size());
        if (piece.empty()) continue;

        if (piece.starts_with(globalGroupHeaderConfigKey)) {
            items.push_back({ula::Uuid::random(), SidebarItemTypes::groupHeader, std::nullopt,
                             removingAll(piece, globalGroupHeaderConfigKey), false});
        } else if (piece.starts_with(globalShortcutItemConfigKey)) {
            const std::string target = removingAll(piece, globalShortcutItemConfigKey);
            // The identifiers share the shortcut marker but are not paths, so they are sorted out
            // before the directory test.
            if (target == scannedFilesIdentifier)
                items.push_back(makeScannedFilesItem());
            else if (target == appleMailSourceIdentifier)
                items.push_back(makeAppleMailSourceItem());
            else if (!ula::isPlainDirectory(fs::path(target)))
                items.push_back(makeShortcutItem(target));
        } else {
            // Two spellings of a path can differ in bytes, such as é as one code point or as e
            // plus an accent, so both are composed before comparing. The entry is made from the
            // registered spelling; the exact comparison below then finds it and doesn't append the
            // folder a second time.
            const std::string composed = ula::composedIfUtf8(piece);
            const auto registered = std::find_if(rootFolderPaths.begin(), rootFolderPaths.end(), [&](const auto& path) {
                return ula::composedIfUtf8(path) == composed;
            });
            if (registered != rootFolderPaths.end()) items.push_back(makeFolderItem(*registered));
        }
    }
    // Folders registered since the last save go to the end, which keeps the stored order of the
    // others. Because `items` is searched as it grows, a path given twice is appended only once.
    for (const auto& path : rootFolderPaths) {
        const bool listed = std::any_of(items.begin(), items.end(), [&](const SidebarItem& item) {
            return item.pimItem && item.pimItem->urlString() == path;
        });
        if (!listed) items.push_back(makeFolderItem(path));
    }
    return items;
}

} // namespace trovix::models::sidebar
