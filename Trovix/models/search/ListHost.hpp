#pragma once
// What both result lists, the search list and the folder list, need of the
// application's global state: the interface mode, the keyboard focus, the
// busy flag and the detail pane. The global state implements it; every call
// comes on the main thread.

#include "TrovixGlobal/PimItem.hpp"

#include <optional>
#include <vector>

namespace trovix::models::search {

using PimItemList = std::vector<PimItem>;
using OptionalPimItem = std::optional<PimItem>;

/// The main window's mode.
enum class UserinterfaceStates { folder, search, duplicateScan, rules, saveEmailAttachments, autoReplyEmails };

/// Where keyboard focus is.
enum class FocusedField { noFocus, sidebarView, listView, searchFieldView, duplicatesScanList };

class ListHost {
public:
    virtual ~ListHost() = default;

    virtual UserinterfaceStates userinterfaceState() const = 0;
    virtual FocusedField focusedField() const = 0;
    virtual void setFocusedField(FocusedField field) = 0;
    /// A list is loading.
    virtual void setListViewBusy(bool busy) = 0;
    /// Hands the selected row (or none) to the detail pane.
    virtual void selectDetailsItem(const std::optional<PimItem>& item) = 0;
};

} // namespace trovix::models::search
