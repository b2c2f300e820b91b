#pragma once
// The AI-folder setup sheet: five pages, each a sheet of its own, always in
// this order (the sheet router builds the page for its state):
//   aiFolderSetup          ModalSheetAiFolderSetup (intro)
//   aiFolderSetupPage2     ModalSheetAiFolderSetupPage2 (folders)
//   aiFolderSetupPage3     ModalSheetAiFolderSetupPage3 (company data)
//   aiFolderSetupPage4     ModalSheetAiFolderSetupPage4 (invoice identifiers)
//   aiFolderSetupPageFinal ModalSheetAiFolderSetupFinalPage
// A page moves on by closing its sheet and, after a pause on the main queue
// (0.5 s after the intro, 0.1 s after the folder and company pages, none
// after the identifier page), asking for the next sheet; there is no way
// back. Every page works on the global state's one AiFolderSetupViewModel,
// which the caller that starts the setup has loaded
// (GlobalStateViewModel::startAiFolderSetup). Main thread.

#include "Trovix/models/sheets/SheetHost.hpp"
#include "Trovix/models/sheets/SheetRouter.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::ui {

/// What the pages are built from; everything must outlive the pages.
struct AiFolderPageContext {
    const style::PimStyle& style;
    models::sheets::SheetHost& host;
    state::GlobalStateViewModel& gs;
    /// The sample picker of the identifier test; empty: a file dialog for any one file.
    std::function<std::optional<std::filesystem::path>()> chooseSampleFile;
};

inline constexpr int aiFolderPageWidth = 700;

/// The page for one of the five setup states; nullptr for any other content.
QWidget* makeAiFolderSetupPage(models::sheets::SheetContent content, const AiFolderPageContext& context,
                               QWidget* parent = nullptr);

/// Closes the sheet and asks for `next` `delaySeconds` later (at once for 0).
void handOverAiFolderSetup(models::sheets::SheetHost& host, models::sheets::ModalSheetViewStates next,
                           double delaySeconds);

/// The final page's work: writes the model's setup to the AI folder's
/// ai_config.json, registers each sub-folder the sidebar doesn't show as a
/// searchable folder (in list order), then registers the AI folder as an AI
/// folder, or, when the sidebar shows it already, selects its entry. Paths
/// are compared in composed form. A refused folder stops none of the others.
void saveAndRegisterAiFolder(state::GlobalStateViewModel& gs);

} // namespace trovix::ui
