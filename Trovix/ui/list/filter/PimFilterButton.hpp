#pragma once
// PimFilterButton — the button in the search header that shows and hides
// the filter panel (a click) and resets the filter (its context menu's one
// item, "Reset Filters", which clears every criterion and filters again
// without showing or hiding the panel).
//
// Its symbol "slider.horizontal.3" is drawn in the accent colour while a
// criterion is active, else in the secondary label colour, and in the
// style's primary colour under the pointer; its tool tip is "Filter", or
// "Filter (3 active)" with three active criteria. Main thread.

#include "Trovix/ui/chrome/HoverableButton.hpp"
#include "Trovix/ui/list/filter/FilterSections.hpp"

class QMenu;

namespace trovix::ui::list {

class FilterPanelController;

class PimFilterButton : public HoverableButton {
    Q_OBJECT
public:
    /// `controller` must outlive the button.
    PimFilterButton(const FilterModels& models, FilterPanelController& controller, QWidget* parent = nullptr);

    QMenu& menu() { return *contextMenu; }
    void resetFilters();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void refresh();

    FilterModels models;
    QMenu* contextMenu;
};

} // namespace trovix::ui::list
