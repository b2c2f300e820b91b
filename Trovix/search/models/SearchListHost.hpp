#pragma once
// What the search list model needs of the application's global state: the
// interface mode, the keyboard focus, the current search parameters, the
// busy flag, the shown-hits count and the detail pane. The global state
// implements it; every call comes on the main thread.

#include "Trovix/search/MatchCounts.hpp"
#include "TrovixGlobal/PimItem.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace trovix::search {

/// The main window's mode.
enum class UserinterfaceStates { folder, search, duplicateScan, rules, saveEmailAttachments, autoReplyEmails };

/// Where keyboard focus is.
enum class FocusedField { noFocus, sidebarView, listView, searchFieldView, duplicatesScanList };

class SearchListHost {
public:
    virtual ~SearchListHost() = default;

    virtual UserinterfaceStates userinterfaceState() const = 0;
    virtual FocusedField focusedField() const = 0;
    virtual void setFocusedField(FocusedField field) = 0;
    /// The search parameters the global state holds now.
    virtual std::optional<SearchParameters> searchParameters() const = 0;
    /// Characters (blanks not counted) a query needs before it is searched.
    virtual std::int64_t startSearchCharacterCount() const = 0;
    /// A list is loading.
    virtual void setListViewBusy(bool busy) = 0;
    /// Hits shown by the search list.
    virtual std::int64_t searchResultsCount() const = 0;
    virtual void setSearchResultsCount(std::int64_t count) = 0;
    /// Hands the selected hit (or none) to the detail pane.
    virtual void selectDetailsItem(const std::optional<PimItem>& item) = 0;
    /// Gives the result table keyboard focus, when the table exists.
    virtual void focusResultTable() = 0;
};

/// The search filter as the list sees it: the filter model narrows a result
/// list with its criteria and offers the value ranges of the current one.
class SearchResultFilter {
public:
    virtual ~SearchResultFilter() = default;

    /// The hits that pass the current criteria, in input order.
    virtual std::vector<PimItem> filter(const std::vector<PimItem>& items, const MatchCounts& matchCounts) = 0;
    /// Recomputes the value ranges the filter panel offers for `items`.
    virtual void refreshMetadata(const std::vector<PimItem>& items, const MatchCounts& matchCounts) = 0;
    /// Clears every criterion.
    virtual void reset() = 0;
    /// Saves the filter panel's frame and hides it.
    virtual void hideFilterPanel() = 0;
};

} // namespace trovix::search
