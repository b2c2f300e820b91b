/*
 * Gives each toolbar item its fixed identifier and lists the items in order for the three states
 * of the split view, from the arguments alone.
 */
#include "Trovix/ui/chrome/MainToolbarItems.hpp"

#include <cstdlib>

namespace trovix::ui {

std::string_view identifier(MainToolbarItem item) {
    switch (item) {
    case MainToolbarItem::flexibleSpace: return "FlexibleSpace";
    case MainToolbarItem::sidebarToggle: return "SidebarToggle";
    case MainToolbarItem::sidebarTrackingSeparator: return "SidebarTrackingSeparator";
    case MainToolbarItem::listContent: return "ListContent";
    case MainToolbarItem::listTrackingSeparator: return "ListTrackingSeparator";
    case MainToolbarItem::detailControls: return "DetailControls";
    case MainToolbarItem::searchField: return "SearchField";
    }
    // The switch has no default, so a compiler can warn when an enumerator is added without a
    // name; only a value outside the enum gets here.
    std::abort();
}

std::vector<MainToolbarItem> toolbarOrder(bool splitKnown, bool collapsed) {
    using enum MainToolbarItem;
    // Tested first: `collapsed` has no effect until the split view is known.
    if (!splitKnown) return {flexibleSpace, sidebarToggle, detailControls, searchField};
    if (collapsed)
        return {sidebarTrackingSeparator, listContent, sidebarToggle, listTrackingSeparator, detailControls, searchField};
    return {flexibleSpace, sidebarToggle, sidebarTrackingSeparator, listContent, listTrackingSeparator, detailControls,
            searchField};
}

} // namespace trovix::ui
