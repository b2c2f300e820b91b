#pragma once
// Which sheet the sheet window shows for each sheet identifier. The two
// processing identifiers show the same sheet; connectFolderToMobileApp shows
// an empty sheet and invalid only a spinner. The view type names are the
// sheets' object names, by which the local API's tests and the views' tests
// find them.

#include "Trovix/models/sheets/ModalSheetViewStates.hpp"

#include <array>
#include <string_view>

namespace trovix::models::sheets {

enum class SheetContent {
    spinner,
    processingProgress,
    feedback,
    directContact,
    noSpaceLeftOnDisk,
    serverConnectionLost,
    empty,
    keyboardShortcuts,
    excludePathExtensions,
    aiFolderSetup,
    aiFolderSetupPage2,
    aiFolderSetupPage3,
    aiFolderSetupPage4,
    aiFolderSetupPageFinal,
    folderDropActionSelection,
    mailOnboarding,
};

SheetContent sheetContent(models::sheets::ModalSheetViewStates state);

/// The type name of the view that shows `content` ("ModalSheetKeyboardShortcuts").
std::string_view sheetViewName(SheetContent content);

/// The column titles of the processing sheet, in English (the lookup key).
inline constexpr std::array<const char*, 4> processingSheetHeaders = {"Total Files", "Processed Files", "New OCR Pages",
                                                                      "completed"};

} // namespace trovix::models::sheets
