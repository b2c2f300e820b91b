#pragma once
// SidebarItem — one entry of the sidebar, the user's ordered list of places:
// a registered folder, an AI folder, a group header (a header titled "-" is a
// separator), a shortcut to one file, or one of the two pseudo entries, the
// recent scans and the Apple Mail source.
//
// Every entry but a group header carries a record (PimItem) of what it stands
// for; its urlString is the path (NFC) for folders and shortcuts and a fixed
// identifier for the pseudo entries, whose fileName holds their title.
//
// Equality: id, kind, title (an absent title differs from the empty one),
// editMode and, for the record, presence plus its id and urlString. Entries
// get a fresh random id whenever they are built or loaded, so an entry of one
// load never equals one of another.

#include "TrovixGlobal/PimItem.hpp"
#include "UlaTools/Uuid.hpp"

#include <optional>
#include <string>
#include <vector>

namespace trovix::models::sidebar {

enum class SidebarItemTypes {
    none,
    searchableFolderPimItem,
    groupHeader,
    shortcut,
    scannedFiles,
    aiFolderPimItem,
    appleMailSource,
};

/// The kinds whose record is a search folder: searchable folders, AI folders
/// and the Apple Mail source.
bool isFolderKind(SidebarItemTypes type);
/// The kinds a stored selection is restored to: the folder kinds and the
/// recent scans.
bool isRestorableKind(SidebarItemTypes type);

struct SidebarItem {
    ula::Uuid id;
    SidebarItemTypes sidebarItemType = SidebarItemTypes::none;
    std::optional<PimItem> pimItem;
    std::optional<std::string> groupTitle;
    /// A new group header opens in inline-rename mode; never stored.
    bool editMode = false;

    friend bool operator==(const SidebarItem& a, const SidebarItem& b);
};

using SidebarItemList = std::vector<SidebarItem>;
using OptionalSidebarItem = std::optional<SidebarItem>;

} // namespace trovix::models::sidebar
