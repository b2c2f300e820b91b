/*
 * Holds the fixed tab order once and derives both the position of a tab and its digit shortcut
 * from it, so reordering the array changes them together.
 */
#include "Trovix/models/preferences/SettingsTabs.hpp"

namespace trovix::models::preferences {

const std::array<SettingsTabItem, 6>& settingsTabItems() {
    using models::sheets::SettingsViewTabs;
    static const std::array<SettingsTabItem, 6> items{{
        {SettingsViewTabs::appearance, "Appearance", "paintpalette"},
        {SettingsViewTabs::search, "Search", "magnifyingglass"},
        {SettingsViewTabs::sharing, "settingsSharingTab", "rectangle.connected.to.line.below"},
        {SettingsViewTabs::mail, "Apple Mail", "envelope"},
        {SettingsViewTabs::integrations, "settingsIntegrationsTab", "network"},
        {SettingsViewTabs::performance, "More", "speedometer"},
    }};
    return items;
}

int settingsTabPosition(models::sheets::SettingsViewTabs tab) {
    const auto& items = settingsTabItems();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].tab == tab) return static_cast<int>(i);
    // A tab that isn't in the array falls back to the first position.
    return 0;
}

std::optional<models::sheets::SettingsViewTabs> settingsTabForDigit(char digit) {
    const auto& items = settingsTabItems();
    // With six tabs the accepted digits are '1' to '6', as '1' + 6 is '7'; '3' gives index 2, the
    // sharing tab.
    if (digit < '1' || digit >= static_cast<char>('1' + items.size())) return std::nullopt;
    return items[static_cast<std::size_t>(digit - '1')].tab;
}

} // namespace trovix::models::preferences
