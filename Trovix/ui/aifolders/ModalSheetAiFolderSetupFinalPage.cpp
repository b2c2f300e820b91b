/*
 * Builds the closing page, which sums up the setup, and starts the work that makes it take effect.
 * The button closes the sheet and puts the saving on the main queue with a delay; until it is
 * clicked, this page stores and registers nothing.
 */
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupFinalPage.hpp"

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/aifolders/AiFolderSetupTexts.hpp"
#include "Trovix/ui/sheets/BigButtonView.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"
#include "UlaTools/Dispatch.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace trovix::ui {

namespace {

// The same faint background is used for each panel on the page.
constexpr double finalPagePanelOpacity = 0.1;

/// A panel of lines in the default text colour, as wide as the page.
SheetPanel* finalPagePanel(const style::PimStyle& style, const QStringList& lines, QWidget* parent) {
    auto* panel = new SheetPanel(style, finalPagePanelOpacity, parent);
    auto* layout = new QVBoxLayout(panel);
    for (const auto& line : lines) {
        auto* label = new QLabel(line, panel);
        label->setWordWrap(true);
        // Keeps a folder path literal: by default a QLabel guesses the format and could treat a
        // name containing markup as rich text.
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    return panel;
}

} // namespace

ModalSheetAiFolderSetupFinalPage::ModalSheetAiFolderSetupFinalPage(const AiFolderPageContext& context, QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(aiFolderPageWidth);
    useSheetBackground(this, context.style);
    // The folder path is read once while the page is built, so a later change to the model
    // wouldn't show.
    auto& model = context.gs.aiFolderSetupViewModel();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sheetTitle(context.style, aiFolderSetupText("aiFolderSetupCompletedTitle"), this));
    auto* folder = finalPagePanel(context.style,
                                  {aiFolderSetupText("aiFolderSetupFinalAllFilesProcessed"),
                                   aiFolderSetupText("aiFolderSetupSelectedFolder") + QLatin1Char(' ') +
                                       QString::fromStdString(model.item().urlString)},
                                  this);
    folder->setObjectName("folderPanel");
    layout->addWidget(folder);
    layout->addWidget(finalPagePanel(context.style, {aiFolderSetupText("aiFolderSetupFinalDragDropInfo")}, this));
    layout->addWidget(finalPagePanel(context.style, {aiFolderSetupText("aiFolderSetupFinalFinderChangesInfo")}, this));
    // Taken out of the context so that the button's action doesn't refer to the context parameter
    // after the constructor has returned.
    auto& host = context.host;
    auto& gs = context.gs;
    auto* button = new BigButtonView(
        context.style, aiFolderSetupText("aiFolderSetupLetsGoButton"),
        [&host, &gs] {
            host.closeSheet();
            // The queued call captures only the global state, so it doesn't need this page or its
            // button to exist any more. The global state must outlive the delay, and the model is
            // read when the call runs, not at the click.
            ula::runOnMainQueue(saveDelaySeconds, false, [&gs] { saveAndRegisterAiFolder(gs); });
        },
        std::nullopt, this);
    button->setObjectName("letsGoButton");
    layout->addWidget(button);
    layout->addStretch(1);
}

} // namespace trovix::ui
