#pragma once
// GlobalFolderHost — the folder list's side of the application
// (search::FolderListHost) over the global state and the detail pane's model:
// the interface mode, focus, busy flag, shown folder and debounced reload of
// the global state; the root folders of the sidebar entries that carry a
// document; the detail pane's replace and load; the recent scans of the
// shared ScannerItemsManager (scans whose file is gone dropped, then the rows
// with their day headers; a selected scan is marked read). The counters go to
// the diagnostics collector. Main thread; `gs` and `details` must outlive the object.

#include "Trovix/models/search/FolderListHost.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"

namespace trovix::models::detail {
class DetailsViewModel;
}

namespace trovix::ui::list {

class GlobalFolderHost : public models::search::FolderListHost {
public:
    /// `details` may be null: no detail pane to replace or load.
    GlobalFolderHost(state::GlobalStateViewModel& gs, models::detail::DetailsViewModel* details)
        : gs(gs), details(details) {}

    models::search::UserinterfaceStates userinterfaceState() const override { return gs.userinterfaceState(); }
    models::search::FocusedField focusedField() const override { return gs.focusedField(); }
    void setFocusedField(models::search::FocusedField field) override { gs.setFocusedField(field); }
    void setListViewBusy(bool busy) override { gs.setListViewBusy(busy); }
    void selectDetailsItem(const std::optional<PimItem>& item) override { gs.selectDetailsItem(item); }
    std::optional<PimItem> contentListItem() const override { return gs.contentListItem(); }
    std::vector<std::filesystem::path> sidebarRootFolderUrls() const override;
    bool selectedSidebarItemHasDocument() const override;
    void requestListReload() override { gs.requestListReload(); }
    void replaceDetailsItem(const PimItem& item) override;
    void loadDetails(const PimItem& item) override;
    std::vector<PimItem> recentScanRows() override;
    void markScanAsRead(const std::string& urlString) override;
    void incrementDiagnosticsCounter(std::string_view name) override;
    void recordNavigationTiming(std::string_view label) override;

private:
    state::GlobalStateViewModel& gs;
    models::detail::DetailsViewModel* details;
};

} // namespace trovix::ui::list
