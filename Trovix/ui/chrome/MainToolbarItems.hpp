#pragma once
// The main toolbar's items and their order. The items line up with the three
// panes of the main split view: the sidebar toggle over the sidebar, the list
// controls over the result list, the detail controls and the search field
// over the detail pane. The two tracking separators stand at the splitter's
// handles. Pure; any thread.

#include <string_view>
#include <vector>

namespace trovix::ui {

enum class MainToolbarItem {
    flexibleSpace,
    sidebarToggle,
    sidebarTrackingSeparator, ///< at the handle between sidebar and list
    listContent,
    listTrackingSeparator, ///< at the handle between list and detail
    detailControls,
    searchField,
};

/// The item's identifier ("SidebarToggle", "SidebarTrackingSeparator",
/// "ListContent", "ListTrackingSeparator", "DetailControls", "SearchField";
/// "FlexibleSpace" for the flexible space).
std::string_view identifier(MainToolbarItem item);

/// The items of the toolbar, in order. Before the split view is known:
/// flexible space, toggle, detail controls, search field. With the sidebar
/// collapsed: separator, list controls, toggle, separator, detail controls,
/// search field. Otherwise: flexible space, toggle, separator, list
/// controls, separator, detail controls, search field.
std::vector<MainToolbarItem> toolbarOrder(bool splitKnown, bool collapsed);

} // namespace trovix::ui
