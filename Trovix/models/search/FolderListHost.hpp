#pragma once
// What the folder list model needs of the application beyond what both lists
// need (ListHost.hpp): from the global state the shown folder, the sidebar
// and the debounced reload; and, reached through the global state, the
// detail pane, the recent scans and the diagnostics counters. The global
// state implements it; every call comes on the main thread.

#include "Trovix/models/search/ListHost.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::models::search {

class FolderListHost : public ListHost {
public:
    /// The folder item whose content the folder list shows (none: no folder).
    virtual std::optional<PimItem> contentListItem() const = 0;
    /// The root folders of the sidebar entries that carry a document.
    virtual std::vector<std::filesystem::path> sidebarRootFolderUrls() const = 0;
    /// A sidebar entry is selected and carries a document.
    virtual bool selectedSidebarItemHasDocument() const = 0;
    /// Reloads the shown folder after a short quiet period (debounced).
    virtual void requestListReload() = 0;

    /// The detail pane takes `item`, a newer version of what it may show, as
    /// its current and its previous item.
    virtual void replaceDetailsItem(const PimItem& item) = 0;
    /// The detail pane loads `item` from its first page, without a search.
    virtual void loadDetails(const PimItem& item) = 0;

    /// The rows of the recent scans, scans whose file is gone removed first.
    virtual std::vector<PimItem> recentScanRows() = 0;
    /// The recent scan at `urlString` (if it is one) no longer counts as unread.
    virtual void markScanAsRead(const std::string& urlString) = 0;

    /// Adds 1 to the diagnostics counter `name`.
    virtual void incrementDiagnosticsCounter(std::string_view name) = 0;
    /// Records the navigation timing label `label`.
    virtual void recordNavigationTiming(std::string_view label) = 0;
};

} // namespace trovix::models::search
