/*
 * Turns the filter state into the button's look and the user's input into calls on others. A click
 * hands the button itself to the controller's toggle, while the menu's action goes to the models
 * and never touches the panel. Changes of the filter state or of the style both end in refresh,
 * which reads the count of active criteria afresh, so the button keeps no count that could go
 * stale.
 */
#include "Trovix/ui/list/filter/PimFilterButton.hpp"

#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/models/search/SearchFilterViewModel.hpp"
#include "Trovix/ui/list/filter/FilterPanelController.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QContextMenuEvent>
#include <QMenu>

namespace trovix::ui::list {

PimFilterButton::PimFilterButton(const FilterModels& models, FilterPanelController& controller, QWidget* parent)
    : HoverableButton(parent), models(models), contextMenu(new QMenu(this)) {
    setObjectName("PimFilterButton");
    setAccessibleName(QStringLiteral("Filter"));
    setSymbol("slider.horizontal.3", static_cast<int>(models.fontSize));
    contextMenu->addAction(tr("Reset Filters"), this, &PimFilterButton::resetFilters);
    connect(this, &QPushButton::clicked, this, [this, &controller] { controller.toggle(this); });
    connect(&models.filter, &models::search::SearchFilterViewModel::filterStateChanged, this, &PimFilterButton::refresh);
    connect(&models.style, &ula::viewmodels::UlaStyle::styleChanged, this, &PimFilterButton::refresh);
    // The signals report only later changes, so the first colours and tool tip are set here.
    refresh();
}

void PimFilterButton::resetFilters() {
    // The state is cleared first, since applyFilter is to filter the results by the emptied
    // criteria.
    models.filter.reset();
    models.search.applyFilter();
}

void PimFilterButton::contextMenuEvent(QContextMenuEvent* event) {
    // popup returns at once instead of waiting for a choice; the menu is a child of the button and
    // so outlives this call.
    contextMenu->popup(event->globalPos());
}

void PimFilterButton::refresh() {
    const int active = models.filter.filterState().activeFilterCount();
    setIdleTintColor(active >= 1 ? ula::views::toQColor(models.style.tint())
                                 : ula::views::toQColor(ula::viewmodels::systemColors::secondaryLabel));
    setHoverTintColor(ula::views::toQColor(models.style.primaryOrLabel()));
    ula::views::setHelp(this,
                        active == 0 ? QStringLiteral("Filter") : QStringLiteral("Filter (%1 active)").arg(active));
}

} // namespace trovix::ui::list
