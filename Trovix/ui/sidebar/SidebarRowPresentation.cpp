/*
 * Maps a sidebar entry to its symbol, title and removal wording, and mail counts to short texts;
 * nothing is stored between calls. The model uses the symbol, the title and the mail texts for its
 * roles, the view the removal texts for its alert. Each switch names every kind without a default,
 * so compilers can warn when a new one is left out.
 */
#include "Trovix/ui/sidebar/SidebarRowPresentation.hpp"

#include "Trovix/models/sidebar/SidebarManager.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace trovix::ui {

std::string rowSymbol(const models::sidebar::SidebarItem& item) {
    switch (item.sidebarItemType) {
    case models::sidebar::SidebarItemTypes::shortcut:
        return "bookmark";
    case models::sidebar::SidebarItemTypes::appleMailSource:
        return "tray.full";
    case models::sidebar::SidebarItemTypes::scannedFiles:
        return "scanner";
    case models::sidebar::SidebarItemTypes::aiFolderPimItem:
        return "square.stack.3d.up.badge.automatic";
    case models::sidebar::SidebarItemTypes::none:
    case models::sidebar::SidebarItemTypes::searchableFolderPimItem:
    case models::sidebar::SidebarItemTypes::groupHeader:
        return "folder";
    }
    // Reached only by a value outside the listed kinds; it ends the program rather than returning
    // nothing.
    std::abort();
}

// Mail and scan rows have fixed titles whatever their record says. Without a record an AI folder
// shows "n/a", the other record kinds an empty title.
std::string rowTitle(const models::sidebar::SidebarItem& item) {
    switch (item.sidebarItemType) {
    case models::sidebar::SidebarItemTypes::appleMailSource:
        return models::sidebar::SidebarManager::appleMailSourceTitle();
    case models::sidebar::SidebarItemTypes::scannedFiles:
        return models::sidebar::SidebarManager::scannedFilesTitle();
    case models::sidebar::SidebarItemTypes::groupHeader:
        return item.groupTitle.value_or("");
    case models::sidebar::SidebarItemTypes::aiFolderPimItem:
        return item.pimItem ? item.pimItem->fileName() : "n/a";
    case models::sidebar::SidebarItemTypes::none:
    case models::sidebar::SidebarItemTypes::searchableFolderPimItem:
    case models::sidebar::SidebarItemTypes::shortcut:
        return item.pimItem ? item.pimItem->fileName() : "";
    }
    std::abort();
}

// Worded by kind alone; which entry is meant is told by removalInformativeText.
std::string removalMessage(const models::sidebar::SidebarItem& item) {
    switch (item.sidebarItemType) {
    case models::sidebar::SidebarItemTypes::groupHeader:
        return SidebarTexts::remove;
    case models::sidebar::SidebarItemTypes::shortcut:
        return SidebarTexts::removeBookmark;
    case models::sidebar::SidebarItemTypes::scannedFiles:
        return SidebarTexts::removeRecentScans;
    case models::sidebar::SidebarItemTypes::appleMailSource:
        return SidebarTexts::disableAppleMail;
    case models::sidebar::SidebarItemTypes::none:
    case models::sidebar::SidebarItemTypes::searchableFolderPimItem:
    case models::sidebar::SidebarItemTypes::aiFolderPimItem:
        return SidebarTexts::removeFolder;
    }
    std::abort();
}

// Gives the same text as rowTitle but for one case: an AI folder without a record yields an empty
// text, not "n/a".
std::string removalInformativeText(const models::sidebar::SidebarItem& item) {
    switch (item.sidebarItemType) {
    case models::sidebar::SidebarItemTypes::groupHeader:
    case models::sidebar::SidebarItemTypes::scannedFiles:
    case models::sidebar::SidebarItemTypes::appleMailSource:
        return rowTitle(item);
    case models::sidebar::SidebarItemTypes::none:
    case models::sidebar::SidebarItemTypes::searchableFolderPimItem:
    case models::sidebar::SidebarItemTypes::shortcut:
    case models::sidebar::SidebarItemTypes::aiFolderPimItem:
        return item.pimItem ? item.pimItem->fileName() : "";
    }
    std::abort();
}

// Exact up to 999, then thousands with one decimal: 1000 gives "1.0k", 12345 gives "12.3k". There
// is no larger unit, so 1500000 gives "1500.0k".
std::string mailCountBadgeText(std::int64_t indexedCount) {
    if (indexedCount < 1) return "";
    if (indexedCount < 1000) return std::to_string(indexedCount);
    // Room enough for the largest 64-bit count, which takes under 20 characters here.
    char text[32];
    std::snprintf(text, sizeof text, "%.1fk", static_cast<double>(indexedCount) / 1000.0);
    return text;
}

std::string mailIndexingProgressText(std::int64_t lastCoverageEnvelope, std::int64_t lastCoverageMissing) {
    const std::int64_t total = lastCoverageEnvelope;
    // With no total known, the text carries no numbers.
    if (total < 1) return "Indexing mail and attachments\u2026";
    // Clamped to 0..total, as the two counts need not agree: 200 with 50 missing gives 150, with
    // 250 missing 0, and with -10 missing 200.
    const std::int64_t done = std::min(total, std::max<std::int64_t>(total - lastCoverageMissing, 0));
    return "Indexing " + std::to_string(done) + " of " + std::to_string(total) + " mails\u2026";
}

} // namespace trovix::ui
