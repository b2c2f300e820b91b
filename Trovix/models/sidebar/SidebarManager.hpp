#pragma once
// SidebarManager — builds the two pseudo entries of the sidebar and stores and
// restores the whole ordered list as one settings text. It keeps no list: the
// global state owns the list and calls load and save.
//
// Stored form, under "globalSideBarItemsConfigKey": standard Base64 (no line
// breaks) of the UTF-8 text made of one entry text per entry, each followed by
// ula::fieldSeparator():
//
//   group header      "_###globalGroupHeaderConfigKey###_" + title
//   shortcut          "_###globalShortcutItemConfigKey###_" + the file's path
//   recent scans      "_###globalShortcutItemConfigKey###_###scannedFilesIdentifier###"
//   Apple Mail        "_###globalShortcutItemConfigKey###_###appleMailSourceIdentifier###"
//   folder, AI folder the folder's path (the kind is read again from the
//                     folder's folder_config.json when the list is loaded)
//
// Ids and editMode are never stored. Loading:
//   (1) no stored text, or one that is not Base64 of UTF-8, gives the default
//       list: one folder entry per registered folder, in the given order;
//   (2) a stored folder that is no longer registered drops out, compared by
//       canonical equivalence; registered folders the text does not name are
//       appended in the given order;
//   (3) a shortcut whose path is now a plain directory drops out; one whose
//       file is gone stays;
//   (4) pseudo entries and headers come back with fresh ids and titles.
// Saving the empty list stores the empty text, which loads as the default.
//
// Nothing here reports an error: a store that can't be written is logged and
// the list stays as it was stored. Main thread (called by the global state).

#include "Platform/SettingsStore.hpp"
#include "Trovix/models/sidebar/SidebarItem.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::models::sidebar {

class SidebarManager {
public:
    static constexpr std::string_view globalSideBarItemsConfigKey = "globalSideBarItemsConfigKey";
    static constexpr std::string_view globalGroupHeaderConfigKey = "_###globalGroupHeaderConfigKey###_";
    static constexpr std::string_view globalShortcutItemConfigKey = "_###globalShortcutItemConfigKey###_";
    static constexpr std::string_view scannedFilesIdentifier = "###scannedFilesIdentifier###";

    /// `settings` must outlive the manager.
    explicit SidebarManager(platform::SettingsStore& settings);

    /// A new Apple Mail entry: its record's urlString is the mail source's
    /// fixed identifier, its fileName the entry's title.
    SidebarItem makeAppleMailSourceItem() const;
    /// A new recent-scans entry: its record's urlString is the fixed
    /// scans identifier, its fileName the entry's title.
    SidebarItem makeScannedFilesItem() const;
    /// A folder entry for a registered folder's NFC path, of the kind its
    /// configuration gives.
    SidebarItem makeFolderItem(const std::string& path) const;
    /// A shortcut to the file at `path`.
    SidebarItem makeShortcutItem(const std::string& path) const;

    void saveSidebarItems(const SidebarItemList& items) const;
    /// The stored list rebuilt against the registered folders' NFC paths.
    SidebarItemList loadSidebarItems(const std::vector<std::string>& rootFolderPaths) const;
    SidebarItemList defaultSidebarItems(const std::vector<std::string>& rootFolderPaths) const;

    /// aiFolderPimItem when the folder's folder_config.json holds the truth
    /// value true under "aifolder", else searchableFolderPimItem.
    static SidebarItemTypes folderItemType(const std::string& path);

    /// The titles of the pseudo entries.
    static std::string scannedFilesTitle();
    static std::string appleMailSourceTitle();

private:
    platform::SettingsStore& settings;
};

} // namespace trovix::models::sidebar
