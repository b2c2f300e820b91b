#pragma once
// The modal sheets of the main window, named as the local API and the sheet
// router name them, and the panes of the settings window.

#include <string_view>

namespace trovix::models::sheets {

enum class ModalSheetViewStates {
    invalid,
    workFolderProcessing,
    forceShowWorkFolderProcessing,
    supportTicket,
    directContact,
    noSpaceLeftOnDisk,
    modalSheetServerConnectionLost,
    connectFolderToMobileApp,
    keyboardShortcuts,
    exludePathExtensionsFromIndex,
    aiFolderSetup,
    aiFolderSetupPage2,
    aiFolderSetupPage3,
    aiFolderSetupPage4,
    aiFolderSetupPageFinal,
    modalSheetFolderDropActionSelection,
    mailOnboarding,
};

/// The case's name ("keyboardShortcuts").
std::string_view name(ModalSheetViewStates state);

enum class SettingsViewTabs { appearance, search, performance, sharing, integrations, mail };

/// The pane's name ("integrations").
std::string_view name(SettingsViewTabs tab);

} // namespace trovix::models::sheets
