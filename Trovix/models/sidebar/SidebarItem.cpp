/*
 * Groups the entry kinds and compares entries field by field.
 */
#include "Trovix/models/sidebar/SidebarItem.hpp"

namespace trovix::models::sidebar {

bool isFolderKind(SidebarItemTypes type) {
    return type == SidebarItemTypes::searchableFolderPimItem || type == SidebarItemTypes::aiFolderPimItem ||
           type == SidebarItemTypes::appleMailSource;
}

// Builds on isFolderKind, so a kind added there becomes restorable too.
bool isRestorableKind(SidebarItemTypes type) {
    return isFolderKind(type) || type == SidebarItemTypes::scannedFiles;
}

// A new field takes part in equality only once it is added here.
bool operator==(const SidebarItem& a, const SidebarItem& b) {
    // PimItem equality is id and urlString.
    return a.id == b.id && a.sidebarItemType == b.sidebarItemType && a.pimItem == b.pimItem &&
           a.groupTitle == b.groupTitle && a.editMode == b.editMode;
}

} // namespace trovix::models::sidebar
