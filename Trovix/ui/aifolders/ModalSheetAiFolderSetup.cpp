/*
 * Builds the intro page from top to bottom in its constructor and gives the tiles and the button
 * one shared action, which closes this sheet and asks for the folder page. The page reads nothing
 * from the setup model and keeps no state.
 */
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetup.hpp"

#include "Trovix/ui/aifolders/AiFolderSetupTexts.hpp"
#include "Trovix/ui/sheets/BigButtonView.hpp"
#include "Trovix/ui/sheets/MainCategoryItemView.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"

#include <QVBoxLayout>

namespace trovix::ui {

ModalSheetAiFolderSetup::ModalSheetAiFolderSetup(const AiFolderPageContext& context, QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(aiFolderPageWidth);
    useSheetBackground(this, context.style);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sheetTitle(context.style, aiFolderSetupText("aiFolderSetupIntroTitle"), this));
    auto* description = secondaryLabel(context.style, aiFolderSetupText("aiFolderSetupIntroDescription"), this);
    // Works on a copy of the label's font and sets it back, so only this label becomes 2 points
    // smaller.
    QFont small = description->font();
    small.setPointSizeF(small.pointSizeF() - 2);
    description->setFont(small);
    layout->addWidget(description);

    // The action captures the host itself and not the context, which is only a reference parameter
    // and may be gone by the time of a click.
    models::sheets::SheetHost& host = context.host;
    const auto begin = [&host] {
        handOverAiFolderSetup(host, models::sheets::ModalSheetViewStates::aiFolderSetupPage2, handOverSeconds);
    };
    // Titles and descriptions are text keys here and are looked up when the tile is built.
    const struct {
        const char* icon;
        const char* title;
        const char* description;
    } tiles[] = {
        {"folder", "aiFolderSetupSelectFolder", "aiFolderSetupSelectFolderDescription"},
        {"engine.combustion", "aiFolderSetupFolderStructuresTitle", "aiFolderSetupFolderStructuresDescription"},
        {"rectangle.stack.badge.plus", "aiFolderSetupAddSourceFolderTitle", "aiFolderSetupAddSourceFolderDescription"},
    };
    for (const auto& tile : tiles) {
        auto* view = new MainCategoryItemView(context.style, tile.icon, aiFolderSetupText(tile.title),
                                              aiFolderSetupText(tile.description), begin, this);
        // Named after the key and not the shown text, so the name stays the same in every
        // language.
        view->setObjectName(QString::fromUtf8(tile.title));
        layout->addWidget(view);
    }
    auto* button =
        new BigButtonView(context.style, aiFolderSetupText("aiFolderSetupBeginButton"), begin, std::nullopt, this);
    button->setObjectName("beginButton");
    layout->addWidget(button);
    layout->addStretch(1);
}

} // namespace trovix::ui
