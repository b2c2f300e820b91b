/*
 * Resolves a sheet in two steps: an identifier gives the kind of content, and the content gives
 * the type name of its view. For example, supportTicket leads to feedback and then to
 * "FeedbackSheet". Both steps are pure lookups without state, so they can be called in any order.
 * A new sheet needs a case in each switch unless it shares existing content.
 */
#include "Trovix/models/sheets/SheetRouter.hpp"

#include <cstdlib>

namespace trovix::models::sheets {

using models::sheets::ModalSheetViewStates;

// The 17 identifiers give 16 contents, because the two processing ones share a case. Code that
// must tell those two apart has to look at the identifier, since the content no longer shows the
// difference.
SheetContent sheetContent(ModalSheetViewStates state) {
    switch (state) {
    // Has its own content, so an unset identifier still gets a view and doesn't run into the abort
    // below.
    case ModalSheetViewStates::invalid:
        return SheetContent::spinner;
    case ModalSheetViewStates::workFolderProcessing:
    case ModalSheetViewStates::forceShowWorkFolderProcessing:
        return SheetContent::processingProgress;
    case ModalSheetViewStates::supportTicket:
        return SheetContent::feedback;
    case ModalSheetViewStates::directContact:
        return SheetContent::directContact;
    case ModalSheetViewStates::noSpaceLeftOnDisk:
        return SheetContent::noSpaceLeftOnDisk;
    case ModalSheetViewStates::modalSheetServerConnectionLost:
        return SheetContent::serverConnectionLost;
    case ModalSheetViewStates::connectFolderToMobileApp:
        return SheetContent::empty;
    case ModalSheetViewStates::keyboardShortcuts:
        return SheetContent::keyboardShortcuts;
    case ModalSheetViewStates::exludePathExtensionsFromIndex:
        return SheetContent::excludePathExtensions;
    case ModalSheetViewStates::aiFolderSetup:
        return SheetContent::aiFolderSetup;
    case ModalSheetViewStates::aiFolderSetupPage2:
        return SheetContent::aiFolderSetupPage2;
    case ModalSheetViewStates::aiFolderSetupPage3:
        return SheetContent::aiFolderSetupPage3;
    case ModalSheetViewStates::aiFolderSetupPage4:
        return SheetContent::aiFolderSetupPage4;
    case ModalSheetViewStates::aiFolderSetupPageFinal:
        return SheetContent::aiFolderSetupPageFinal;
    case ModalSheetViewStates::modalSheetFolderDropActionSelection:
        return SheetContent::folderDropActionSelection;
    case ModalSheetViewStates::mailOnboarding:
        return SheetContent::mailOnboarding;
    }
    // Every enumerator returns above; a value cast from outside the enum stops the program here
    // and shows no wrong sheet.
    std::abort();
}

// The names are string literals, so the views stay valid for the whole run. They don't follow from
// the enumerator by a rule, so each one is written out.
std::string_view sheetViewName(SheetContent content) {
    switch (content) {
    case SheetContent::spinner:
        return "ProgressView";
    case SheetContent::processingProgress:
        return "ModalSheetViewBusyWithProgress_v2";
    case SheetContent::feedback:
        return "FeedbackSheet";
    case SheetContent::directContact:
        return "DirectContactSheet";
    case SheetContent::noSpaceLeftOnDisk:
        return "ModalSheetViewNoSpaceLeftOnDisk";
    case SheetContent::serverConnectionLost:
        return "ModalSheetServerConnectionLost";
    case SheetContent::empty:
        return "EmptySheet";
    case SheetContent::keyboardShortcuts:
        return "ModalSheetKeyboardShortcuts";
    case SheetContent::excludePathExtensions:
        return "ModalSheetExcludeFileExtensionsFromIndexView";
    case SheetContent::aiFolderSetup:
        return "ModalSheetAiFolderSetup";
    case SheetContent::aiFolderSetupPage2:
        return "ModalSheetAiFolderSetupPage2";
    case SheetContent::aiFolderSetupPage3:
        return "ModalSheetAiFolderSetupPage3";
    case SheetContent::aiFolderSetupPage4:
        return "ModalSheetAiFolderSetupPage4";
    // The word order differs from the enumerator: the name ends in "FinalPage", not "PageFinal",
    // so it can't be built from the pattern of pages 2 to 4.
    case SheetContent::aiFolderSetupPageFinal:
        return "ModalSheetAiFolderSetupFinalPage";
    case SheetContent::folderDropActionSelection:
        return "ModalSheetFolderDropActionSelection";
    case SheetContent::mailOnboarding:
        return "MailOnboardingSheet";
    }
    // As above, only a value outside the enum gets here.
    std::abort();
}

} // namespace trovix::models::sheets
