/*
 * Carries out the folder list's requests by passing them on to the global state, the detail model
 * and two shared objects. It caches nothing, so each answer reflects the state at the time of the
 * call.
 */
#include "Trovix/ui/list/GlobalFolderHost.hpp"

#include "Trovix/api/endpoints/DiagnosticsCollector.hpp"
#include "Trovix/mobile/ScannerItemsManager.hpp"
#include "Trovix/models/detail/DetailsViewModel.hpp"

#include <algorithm>

namespace trovix::ui::list {

std::vector<std::filesystem::path> GlobalFolderHost::sidebarRootFolderUrls() const {
    std::vector<std::filesystem::path> roots;
    for (const auto& entry : gs.sidebarItems()) {
        if (!entry.pimItem) continue;
        const auto root = entry.pimItem->rootFolderUrl();
        // Keeps the first occurrence and the sidebar's order: roots A, B, A give A, B.
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
    return roots;
}

bool GlobalFolderHost::selectedSidebarItemHasDocument() const {
    const auto& selected = gs.selectedSidebarItem();
    return selected && selected->pimItem.has_value();
}

void GlobalFolderHost::replaceDetailsItem(const PimItem& item) {
    if (!details) return;
    // Both slots receive the same item, the old one first, so it is already in place when setItem
    // runs.
    details->setItemOld(item);
    details->setItem(item);
}

void GlobalFolderHost::loadDetails(const PimItem& item) {
    if (details) details->loadDetails(item, 0, std::nullopt);
}

std::vector<PimItem> GlobalFolderHost::recentScanRows() {
    const auto scans = mobile::ScannerItemsManager::shared();
    // Has to come before the grouping, or the rows could still name files that are gone.
    scans->removeMissingItems();
    return scans->groupedListItems();
}

void GlobalFolderHost::markScanAsRead(const std::string& urlString) {
    mobile::ScannerItemsManager::shared()->markAsRead(urlString);
}

void GlobalFolderHost::incrementDiagnosticsCounter(std::string_view name) {
    api::DiagnosticsCollector::shared().increment(name);
}

void GlobalFolderHost::recordNavigationTiming(std::string_view label) {
    api::DiagnosticsCollector::shared().record(label, "");
}

} // namespace trovix::ui::list
