#pragma once
// The Appearance tab: sixteen numbered rows over AppearanceModel (scheme,
// path bar, busy indicator, transcript, list, font size 10 to 24, colours).
// Every control writes at once and follows changes made elsewhere. Main thread.

#include "Trovix/models/preferences/AppearanceModel.hpp"
#include "Trovix/preferences/SettingsParts.hpp"

namespace trovix::preferences {

class AppearancePreferencesView : public TabItemView {
    Q_OBJECT
public:
    AppearancePreferencesView(style::PimStyle& style,
                              platform::SettingsStore& settings = platform::SettingsStore::standard(),
                              QWidget* parent = nullptr);

    models::preferences::AppearanceModel& model() { return state; }

private:
    models::preferences::AppearanceModel state;
};

} // namespace trovix::preferences
