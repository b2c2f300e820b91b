/*
 * Shows one line of hint text beside a button that leads to the search preferences. The view
 * stores neither query nor message: refresh() reads both from the two models and rebuilds the
 * whole text, once at construction and then on their signals. Both models are held by reference,
 * so they must outlive the view.
 */
#include "Trovix/ui/list/NeedMoreCharactersView.hpp"

#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/chrome/PimImageButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "Trovix/ui/list/SearchHeaderTexts.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace trovix::ui::list {

NeedMoreCharactersView::NeedMoreCharactersView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                                               const models::search::ListSearchViewModel& searchList,
                                               std::function<void()> showPreferences, double fontSize, QWidget* parent)
    : QWidget(parent), gs(gs), searchList(searchList), showPreferences(std::move(showPreferences)),
      text(new QLabel(this)) {
    setObjectName("NeedMoreCharactersView");
    const QString tip = tr("You can change this in the preferences.");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    text->setObjectName("needMoreCharactersText");
    text->setContentsMargins(4, 4, 4, 4);
    QFont font = text->font();
    // One pixel larger than the size given, with fractions cut off: the default 13 gives 14, and
    // 13.5 also gives 14.
    font.setPixelSize(static_cast<int>(fontSize + 1));
    font.setWeight(QFont::DemiBold);
    text->setFont(font);
    text->setToolTip(tip);
    applyPimSecondary(text, style);
    auto* info = new PimImageButton(style, "info.circle", true, std::nullopt, false, [this] { openSearchPreferences(); },
                                    fontSize, this);
    info->setObjectName("needMoreCharactersInfo");
    info->setToolTip(tip);
    // The hint wraps in a narrow list rather than lose its end.
    text->setWordWrap(true);
    // The text takes the spare width and the button stays at the right edge, aligned to the top so
    // that it remains beside the first line when the hint wraps.
    layout->addWidget(text, 1);
    layout->addWidget(info, 0, Qt::AlignTop);
    connect(&gs, &state::GlobalStateViewModel::searchParametersChanged, this, &NeedMoreCharactersView::refresh);
    connect(&searchList, &models::search::ListSearchViewModel::queryMessageChanged, this, &NeedMoreCharactersView::refresh);
    // Fills in the text for the present state, since the signals report later changes alone.
    refresh();
}

QString NeedMoreCharactersView::message() const { return text->text(); }

// The tab is chosen before the window is shown, so the window can come up on the search tab. An
// empty callback is allowed: then just the tab changes.
void NeedMoreCharactersView::openSearchPreferences() {
    if (gs.selectedSettingsViewTab() != models::sheets::SettingsViewTabs::search)
        gs.setSelectedSettingsViewTab(models::sheets::SettingsViewTabs::search);
    if (showPreferences) showPreferences();
}

// The minimum length is read anew each time, so a changed setting takes effect at the next
// refresh.
void NeedMoreCharactersView::refresh() {
    text->setText(shortQueryHintText(gs.currentSearchParameters().searchText, gs.startSearchCharacterCount(),
                                     searchList.queryMessage()));
}

} // namespace trovix::ui::list
