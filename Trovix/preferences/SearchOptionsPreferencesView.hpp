#pragma once
// The Search tab: six numbered rows over SearchOptionsModel (start after
// 1 to 5 characters; coloured hit rectangles, their animation and scale and
// two colours; the result limit; the 'edited' check box and its colour).
// Every control writes at once and follows changes made elsewhere. Main thread.

#include "Trovix/models/preferences/SearchOptionsModel.hpp"
#include "Trovix/preferences/SettingsParts.hpp"

namespace trovix::preferences {

class SearchOptionsPreferencesView : public TabItemView {
    Q_OBJECT
public:
    SearchOptionsPreferencesView(style::PimStyle& style, models::preferences::SearchOptionsModel::Mirrors mirrors,
                                 platform::SettingsStore& settings = platform::SettingsStore::standard(),
                                 QWidget* parent = nullptr);

    models::preferences::SearchOptionsModel& model() { return state; }

private:
    models::preferences::SearchOptionsModel state;
};

} // namespace trovix::preferences
