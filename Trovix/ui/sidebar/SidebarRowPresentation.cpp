#include "Trovix/ui/sidebar/SidebarRowPresentation.hpp"

#include "Trovix/models/sidebar/SidebarManager.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace trovix::ui {

std::string rowSymbol(const SidebarItem& item) {
    switch (item.sidebarItemType) {
    case SidebarItemTypes::shortcut: return "bookmark";
    case SidebarItemTypes::appleMailSource: return "tray.full";
    case SidebarItemTypes::scannedFiles: return "scanner";
    case SidebarItemTypes::aiFolderPimItem: return "square.stack.3d.up.badge.automatic";
    case SidebarItemTypes::none:
    case SidebarItemTypes::searchableFolderPimItem:
    case SidebarItemTypes::groupHeader: return "folder";
    }
    std::abort();
}

std::string rowTitle(const SidebarItem& item) {
    switch (item.sidebarItemType) {
    case SidebarItemTypes::appleMailSource: return SidebarManager::appleMailSourceTitle();
    case SidebarItemTypes::scannedFiles: return SidebarManager::scannedFilesTitle();
    case SidebarItemTypes::groupHeader: return item.groupTitle.value_or("");
    case SidebarItemTypes::aiFolderPimItem: return item.pimItem ? item.pimItem->fileName() : "n/a";
    case SidebarItemTypes::none:
    case SidebarItemTypes::searchableFolderPimItem:
    case SidebarItemTypes::shortcut: return item.pimItem ? item.pimItem->fileName() : "";
    }
    std::abort();
}

std::string removalMessage(const SidebarItem& item) {
    switch (item.sidebarItemType) {
    case SidebarItemTypes::groupHeader: return SidebarTexts::remove;
    case SidebarItemTypes::shortcut: return SidebarTexts::removeBookmark;
    case SidebarItemTypes::scannedFiles: return SidebarTexts::removeRecentScans;
    case SidebarItemTypes::appleMailSource: return SidebarTexts::disableAppleMail;
    case SidebarItemTypes::none:
    case SidebarItemTypes::searchableFolderPimItem:
    case SidebarItemTypes::aiFolderPimItem: return SidebarTexts::removeFolder;
    }
    std::abort();
}

std::string removalInformativeText(const SidebarItem& item) {
    switch (item.sidebarItemType) {
    case SidebarItemTypes::groupHeader:
    case SidebarItemTypes::scannedFiles:
    case SidebarItemTypes::appleMailSource: return rowTitle(item);
    case SidebarItemTypes::none:
    case SidebarItemTypes::searchableFolderPimItem:
    case SidebarItemTypes::shortcut:
    case SidebarItemTypes::aiFolderPimItem: return item.pimItem ? item.pimItem->fileName() : "";
    }
    std::abort();
}

std::string mailCountBadgeText(std::int64_t indexedCount) {
    if (indexedCount < 1) return "";
    if (indexedCount < 1000) return std::to_string(indexedCount);
    char text[32];
    std::snprintf(text, sizeof text, "%.1fk", static_cast<double>(indexedCount) / 1000.0);
    return text;
}

std::string mailIndexingProgressText(std::int64_t lastCoverageEnvelope, std::int64_t lastCoverageMissing) {
    const std::int64_t total = lastCoverageEnvelope;
    if (total < 1) return "Indexing mail and attachments\u2026";
    const std::int64_t done = std::min(total, std::max<std::int64_t>(total - lastCoverageMissing, 0));
    return "Indexing " + std::to_string(done) + " of " + std::to_string(total) + " mails\u2026";
}

} // namespace trovix::ui
