#pragma once
// The sheet router: builds the one sheet view that belongs to a sheet
// identifier (see Trovix/models/sheets/SheetRouter.hpp), handing it the style, the sheets'
// host and the sources it reads. Sheets of other parts of the application
// that are not built yet show their name and a Close button. Main thread.
//
// The feedback and direct-contact sheets are built over the stores the
// context hands out; without them they show their name and a Close button.

#include "Trovix/models/sheets/DiskSpace.hpp"
#include "Trovix/models/sheets/ProcessingProgressModel.hpp"
#include "Trovix/models/sheets/SheetRouter.hpp"
#include "OrvDirectContact/DirectContactStore.hpp"
#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <functional>

namespace trovix::ui {

/// What the sheets are built from; everything must outlive the sheets.
struct ModalSheetContext {
    const style::PimStyle& style;
    models::sheets::SheetHost& host;
    models::sheets::ProcessingProgressModel::Source progressItems;
    models::sheets::FreeDiskSpace freeDiskSpace;
    /// Builds the AI-folder setup's pages, which live in a module above this
    /// one; empty: those sheets show their name and a Close button.
    std::function<QWidget*(models::sheets::SheetContent, QWidget* parent)> aiFolderPages;
    /// The application's feedback and direct-contact stores (made on first use).
    std::function<std::shared_ptr<orv::FeedbackStore>()> feedbackStore;
    std::function<std::shared_ptr<orv::DirectContactStore>()> directContactStore;
};

/// A new sheet view for `state`, named by its view type (sheetViewName).
QWidget* makeModalSheet(models::sheets::ModalSheetViewStates state, const ModalSheetContext& context,
                        QWidget* parent = nullptr);

} // namespace trovix::ui
