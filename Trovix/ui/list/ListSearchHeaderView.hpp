#pragma once
// ListSearchHeaderView — the header above the result list in the search
// state (hand it to ListColumnContainerView::setSearchHeader). By the query
// (searchHeaderMode) it shows:
//   - an empty query: "Enter some text to start the search ...";
//   - a query shorter than the minimum, or one the search says finds
//     nothing and why: NeedMoreCharactersView;
//   - otherwise one row: the count line (resultCountLine) with the hints
//     "The search index is currently being built." (while processing runs)
//     and "Emojis and special characters are ignored in the search."
//     (hasIgnoredTerms), the filter button with a badge of the active
//     criteria, and the sort button, which opens the sort popup.
//
// The sort popup (ListSearchHeaderPopupOptionsView, a Qt::Popup) lists the
// six sort orders, all in the text colour, with a check mark on the current
// one alone, "Cancel Search" and
// "Settings". A new order is set in the search parameters and stored under
// "sortOrderKey" at once; 0.25 s later the search runs again and the popup
// closes. The current order does nothing (the popup stays). "Settings"
// closes the popup and 0.1 s later opens the preferences on their search
// tab. Delays run on the shared scheduler. Main thread.

#include "Platform/MainTimer.hpp"
#include "Trovix/ui/list/SearchHeaderTexts.hpp"
#include "Trovix/ui/list/filter/FilterSections.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <QFrame>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;

namespace platform {
class SettingsStore;
}
namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::ui {
class HoverableButton;
}

namespace trovix::ui::list {

class FilterPanelController;
class NeedMoreCharactersView;
class PimFilterButton;

struct SearchHeaderModels {
    state::GlobalStateViewModel& gs;
    FilterModels filter;
    platform::SettingsStore& settings;
    /// Shows (or makes) the preferences window.
    std::function<void()> showPreferences;
};

class ListSearchHeaderPopupOptionsView : public QFrame {
    Q_OBJECT
public:
    ListSearchHeaderPopupOptionsView(const SearchHeaderModels& models, QWidget* parent = nullptr);

    /// The row of a sort order ("a2z", ...), "cancelSearch" or "settings".
    QAbstractButton* row(const QString& name) const;
    /// The colour of a sort row's title.
    QColor rowColor(SortOrders order) const;
    /// Whether the sort row shows the check mark (the current order alone).
    bool isRowMarked(SortOrders order) const;
    void chooseSortOrder(SortOrders order);
    void refresh();

private:
    SearchHeaderModels models;
    platform::MainTimer delayed;
};

class ListSearchHeaderView : public QWidget {
    Q_OBJECT
public:
    ListSearchHeaderView(const SearchHeaderModels& models, FilterPanelController& filterPanel,
                         QWidget* parent = nullptr);

    /// "empty", "needMoreCharacters", "queryMessage" or "results".
    QString currentMode() const;
    QString countLine() const;
    /// The badge's number; empty while no criterion is active.
    QString badgeText() const;

    PimFilterButton& filterButton() { return *filter; }
    HoverableButton& sortButton() { return *sort; }
    ListSearchHeaderPopupOptionsView& popup() { return *popup_; }
    NeedMoreCharactersView& needMoreCharacters() { return *needMore; }
    void openPopup();

    void refresh();

private:
    /// A hint line with its symbol; its text label is named `name` + "Text".
    QWidget* hintRow(const QString& text, const char* name);

    SearchHeaderModels models;
    SearchHeaderMode mode = SearchHeaderMode::emptyPrompt;
    QStackedWidget* pages;
    QWidget* emptyPage;
    NeedMoreCharactersView* needMore;
    QWidget* resultRow;
    QLabel* count;
    QWidget* indexHint;
    QWidget* ignoredHint;
    QWidget* openingFoldersHint;
    PimFilterButton* filter;
    QLabel* badge;
    HoverableButton* sort;
    ListSearchHeaderPopupOptionsView* popup_;
};

} // namespace trovix::ui::list
