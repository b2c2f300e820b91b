/*
 * Turns a search field's input into changes of the global state, which holds the query. Edits are
 * stored at once but searched after a delay, while Return drops the delay and searches now. Both
 * paths end in the same helper, which sets the quote flag before the run.
 */
#include "Trovix/ui/chrome/SearchFieldModel.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/QuotedSearchText.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

namespace trovix::ui {

using models::search::UserinterfaceStates;

SearchFieldModel::SearchFieldModel(state::GlobalStateViewModel& gs, platform::SettingsStore& settings, QObject* parent)
    : QObject(parent), gs(gs), settings(settings) {}

void SearchFieldModel::beginEditing() {
    if (gs.userinterfaceState() != UserinterfaceStates::search) gs.activateSearch();
}

void SearchFieldModel::textEdited(const QString& text) {
    auto parameters = gs.currentSearchParameters();
    parameters.searchText = text.toStdString();
    gs.setSearchParameters(parameters);
    // Edits at 0 s and 0.3 s lead to one search, at 0.8 s.
    delayedSearch.start(searchDelaySeconds, [this, text] {
        if (gs.userinterfaceState() == UserinterfaceStates::search) runSearch(text);
    });
}

bool SearchFieldModel::submit(const QString& text) {
    if (gs.userinterfaceState() != UserinterfaceStates::search) return true;
    // Otherwise the waiting search would run a second time after this one.
    delayedSearch.cancel();
    runSearch(text);
    afterSubmit.start(focusListDelaySeconds, [this] {
        gs.focusList();
        if (settings.boolValue(SettingsKeys::autoToggleTranscriptKey, false))
            gs.setTranscriptVisibleType(state::TranscriptVisibleTypes::split);
    });
    return true;
}

void SearchFieldModel::cancel() {
    gs.cancelSearch();
}

void SearchFieldModel::clear() {
    delayedSearch.cancel();
    gs.cancelSearch();
}

QString SearchFieldModel::stateText() const {
    return QString::fromStdString(gs.currentSearchParameters().searchText);
}

void SearchFieldModel::runSearch(const QString& text) {
    auto parameters = gs.currentSearchParameters();
    // Only the flag comes from `text`; the query that runs is the searchText stored by
    // textEdited().
    parameters.searchWithQuotes = isQuotedSearchText(text.toStdString());
    gs.setSearchParameters(parameters);
    gs.runSearch();
}

} // namespace trovix::ui
