#pragma once
// What a sidebar row shows, as plain functions of its entry: the symbol, the
// title, the texts of the removal confirmation, the mail badge and the mail
// indexing progress text. The delegate and the menus draw from them.

#include "Trovix/models/sidebar/SidebarItem.hpp"

#include <cstdint>
#include <string>

namespace trovix::ui {

/// The user-facing texts of the sidebar, in English.
namespace SidebarTexts {
inline constexpr const char* removeBookmark = "Remove Sidebar Bookmark";
inline constexpr const char* removeRecentScans = "Remove Recent Scans";
inline constexpr const char* disableAppleMail = "Disable Apple Mail";
inline constexpr const char* removeFolder = "Remove Folder";
inline constexpr const char* remove = "Remove";
inline constexpr const char* cancel = "Cancel";
inline constexpr const char* hintTitle = "Note";
inline constexpr const char* aiFolderOnlyAcceptsDrops =
    "Files can only be dropped onto an AI folder. To add a folder, drop it onto an empty part of the sidebar.";
inline constexpr const char* refusedOwnFolder =
    "A folder can't be copied into itself or into one of its own sub-folders.";
inline constexpr const char* dismiss = "Dismiss";
inline constexpr const char* selectFilesForProcessing = "Choose the files to add to the AI folder";
inline constexpr const char* aiSetupTitle = "AI Folder Setup";
} // namespace SidebarTexts

/// The symbol of a row: "bookmark" for a shortcut, "tray.full" for Apple
/// Mail, "scanner" for the recent scans, "square.stack.3d.up.badge.automatic"
/// for an AI folder, "folder" for the rest.
std::string rowSymbol(const models::sidebar::SidebarItem& item);

/// The title of a row: the pseudo entries' titles, a header's title, else
/// the record's fileName ("n/a" for an AI folder without one, else empty).
std::string rowTitle(const models::sidebar::SidebarItem& item);

/// The message text of the removal confirmation (also the menu's remove
/// entry): per kind, "Remove" for headers.
std::string removalMessage(const models::sidebar::SidebarItem& item);
/// Its informative text: the header's title, the entry's name.
std::string removalInformativeText(const models::sidebar::SidebarItem& item);

/// The count badge of the Apple Mail row: nothing below 1, the digits below
/// 1000, else thousands with one decimal ("1.2k").
std::string mailCountBadgeText(std::int64_t indexedCount);

/// The tooltip of the mail indexing spinner, from the last coverage count:
/// "Indexing mail and attachments…" before one exists, else
/// "Indexing <done> of <total> mails…" with done kept within 0...total.
std::string mailIndexingProgressText(std::int64_t lastCoverageEnvelope, std::int64_t lastCoverageMissing);

} // namespace trovix::ui
