#pragma once
// The tab bar of the settings window: its own order (which also numbers the
// digit shortcuts 1 to 6), differing from the declaration order of
// SettingsViewTabs; the label and the icon's symbol name of each tab.

#include "Trovix/models/sheets/ModalSheetViewStates.hpp"

#include <array>
#include <optional>

namespace trovix::models::preferences {

struct SettingsTabItem {
    models::sheets::SettingsViewTabs tab;
    const char* label;  ///< the label's key text
    const char* symbol; ///< the icon's symbol name
};

/// Appearance, Search, Sharing, Apple Mail, Integrations, More.
const std::array<SettingsTabItem, 6>& settingsTabItems();

/// The tab bar position (0-based) of `tab`.
int settingsTabPosition(models::sheets::SettingsViewTabs tab);

/// The tab of the digit shortcut `digit` ('1' is the first tab); none for
/// other characters.
std::optional<models::sheets::SettingsViewTabs> settingsTabForDigit(char digit);

} // namespace trovix::models::preferences
