#pragma once
// The folder list's side of the global state, as the application gives it:
// the interface mode, focus, busy flag and detail selection of the global
// state, a fixed list of root folders, and nothing for the recent scans, the
// reload, the diagnostics and the detail pane's refresh. For the list
// pane's tests and benchmark.

#include "Trovix/search/models/FolderListHost.hpp"
#include "Trovix/shell/GlobalStateViewModel.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace listtest {

using namespace trovix;

class GlobalFolderHost : public search::FolderListHost {
public:
    search::UserinterfaceStates userinterfaceState() const override { return gs->userinterfaceState(); }
    search::FocusedField focusedField() const override { return gs->focusedField(); }
    void setFocusedField(search::FocusedField field) override { gs->setFocusedField(field); }
    void setListViewBusy(bool busy) override { gs->setListViewBusy(busy); }
    void selectDetailsItem(const std::optional<PimItem>& item) override { gs->selectDetailsItem(item); }
    std::optional<PimItem> contentListItem() const override { return gs->contentListItem(); }
    std::vector<std::filesystem::path> sidebarRootFolderUrls() const override { return roots; }
    bool selectedSidebarItemHasDocument() const override { return true; }
    void requestListReload() override {}
    void replaceDetailsItem(const PimItem&) override {}
    void loadDetails(const PimItem&) override {}
    std::vector<PimItem> recentScanRows() override { return {}; }
    void markScanAsRead(const std::string&) override {}
    void incrementDiagnosticsCounter(std::string_view) override {}
    void recordNavigationTiming(std::string_view) override {}

    std::vector<std::filesystem::path> roots;
    shell::GlobalStateViewModel* gs = nullptr;
};

} // namespace listtest
