/*
 * Turns sheet identifiers and settings panes into their text names, one switch for each enum. The
 * returned views refer to string literals, so callers may keep them for the whole run. A value
 * that matches no case ends the program and never yields an empty name.
 */
#include "Trovix/models/sheets/ModalSheetViewStates.hpp"

#include <cstdlib>

namespace trovix::models::sheets {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when a sheet is added.
std::string_view name(ModalSheetViewStates state) {
    switch (state) {
    case ModalSheetViewStates::invalid:
        return "invalid";
    case ModalSheetViewStates::workFolderProcessing:
        return "workFolderProcessing";
    case ModalSheetViewStates::forceShowWorkFolderProcessing:
        return "forceShowWorkFolderProcessing";
    case ModalSheetViewStates::supportTicket:
        return "supportTicket";
    case ModalSheetViewStates::directContact:
        return "directContact";
    case ModalSheetViewStates::noSpaceLeftOnDisk:
        return "noSpaceLeftOnDisk";
    case ModalSheetViewStates::modalSheetServerConnectionLost:
        return "modalSheetServerConnectionLost";
    case ModalSheetViewStates::connectFolderToMobileApp:
        return "connectFolderToMobileApp";
    case ModalSheetViewStates::keyboardShortcuts:
        return "keyboardShortcuts";
    // Spelled exactly as the enumerator, without the c; changing only this text would make it
    // differ from the case's name.
    case ModalSheetViewStates::exludePathExtensionsFromIndex:
        return "exludePathExtensionsFromIndex";
    case ModalSheetViewStates::aiFolderSetup:
        return "aiFolderSetup";
    case ModalSheetViewStates::aiFolderSetupPage2:
        return "aiFolderSetupPage2";
    case ModalSheetViewStates::aiFolderSetupPage3:
        return "aiFolderSetupPage3";
    case ModalSheetViewStates::aiFolderSetupPage4:
        return "aiFolderSetupPage4";
    case ModalSheetViewStates::aiFolderSetupPageFinal:
        return "aiFolderSetupPageFinal";
    case ModalSheetViewStates::modalSheetFolderDropActionSelection:
        return "modalSheetFolderDropActionSelection";
    case ModalSheetViewStates::mailOnboarding:
        return "mailOnboarding";
    }
    // Reached only by a value outside the enum, such as a bad cast from an integer.
    std::abort();
}

// An overload of the function above, chosen by the argument's enum type; a new pane needs its case
// here too.
std::string_view name(SettingsViewTabs tab) {
    switch (tab) {
    case SettingsViewTabs::appearance:
        return "appearance";
    case SettingsViewTabs::search:
        return "search";
    case SettingsViewTabs::performance:
        return "performance";
    case SettingsViewTabs::sharing:
        return "sharing";
    case SettingsViewTabs::integrations:
        return "integrations";
    case SettingsViewTabs::mail:
        return "mail";
    }
    std::abort();
}

} // namespace trovix::models::sheets
