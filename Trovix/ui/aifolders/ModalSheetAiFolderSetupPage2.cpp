/*
 * Lets the user pick the AI folder and its sub-folders and keeps the rows in step with the shared
 * setup model. Rows send a chosen folder to the model under their entry's id and take it back
 * through the model's signals, so they show what the model holds, not what was picked. The page in
 * turn matches its rows to the model by id when the main entry or the sub-entries change. Choosers
 * run later from the main queue and hold the global state by reference, so that state must outlive
 * them.
 */
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage2.hpp"

#include "Trovix/models/aifolders/AiFolderSetupViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/aifolders/AiFolderSetupTexts.hpp"
#include "Trovix/ui/chrome/AnimatedImageButton.hpp"
#include "Trovix/ui/sheets/BigButtonView.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

namespace trovix::ui {

namespace {

constexpr int folderRowSymbolWidth = 40;
constexpr int folderRowMargin = 10;
constexpr double folderRowPanelOpacity = 0.1;

std::optional<std::filesystem::path> chooseSetupFolder(state::GlobalStateViewModel& gs) {
    return gs.rootfolderManager().chooseFolder(std::nullopt, std::nullopt);
}

QFrame* dividerLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

} // namespace

// --- One folder row --------------------------------------------------------------

AiFolderSetupSubItemView::AiFolderSetupSubItemView(const AiFolderPageContext& context, aifolders::AiFolderUrlItem item,
                                                   QString buttonDescription, bool showRemoveButton, QWidget* parent)
    : QWidget(parent), style(context.style), gs(context.gs), model(context.gs.aiFolderSetupViewModel()),
      aiFolderUrlItem(std::move(item)) {
    setObjectName(showRemoveButton ? "subFolderRow" : "mainFolderRow");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(folderRowMargin, folderRowMargin, folderRowMargin, folderRowMargin);

    auto* firstLine = new QHBoxLayout;
    auto* symbol = symbolLabel("folder", 32, ula::views::toQColor(style.tint()), this);
    symbol->setFixedWidth(folderRowSymbolWidth);
    firstLine->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    folderText = secondaryLabel(style, {}, this);
    folderText->setObjectName("folderText");
    texts->addWidget(folderText);
    if (!buttonDescription.isEmpty()) {
        auto* description = secondaryLabel(style, buttonDescription, this);
        description->setObjectName("folderDescription");
        QFont small = description->font();
        small.setPointSizeF(small.pointSizeF() - 1);
        description->setFont(small);
        texts->addWidget(description);
    }
    firstLine->addSpacing(8);
    firstLine->addLayout(texts, 1);
    if (showRemoveButton) {
        auto* remove = new AnimatedImageButton(
            style, "x.square", [this] { model.removeSubItem(aiFolderUrlItem.id); }, this);
        remove->setObjectName("removeButton");
        firstLine->addWidget(remove, 0, Qt::AlignVCenter);
    }
    layout->addLayout(firstLine);

    auto* secondLine = new QVBoxLayout;
    // Indents by 40 + 8 = 48 pixels, the symbol's width plus the gap before the texts, so the
    // switch and its button sit below the texts and not below the symbol.
    secondLine->setContentsMargins(folderRowSymbolWidth + 8, 0, 0, 0);
    moveFilesSwitch = new QCheckBox(aiFolderSetupText("aiFolderSetupMoveUnprocessableFiles"), this);
    moveFilesSwitch->setObjectName("moveFilesSwitch");
    useSecondaryText(moveFilesSwitch, style);
    secondLine->addWidget(moveFilesSwitch);
    unknownFilesButton = new QPushButton(this);
    unknownFilesButton->setObjectName("unknownFilesButton");
    unknownFilesButton->setFlat(true);
    unknownFilesButton->setCursor(Qt::PointingHandCursor);
    unknownFilesButton->setStyleSheet("QPushButton { text-align: left; border: none; padding: 0; }");
    // The palette holds a copy of the tint, so it is set once here and again on styleChanged;
    // otherwise the button would keep the old colour after a style change.
    const auto tintButton = [this] {
        QPalette palette = unknownFilesButton->palette();
        palette.setColor(QPalette::ButtonText, ula::views::toQColor(style.tint()));
        unknownFilesButton->setPalette(palette);
    };
    tintButton();
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, tintButton);
    secondLine->addWidget(unknownFilesButton, 0, Qt::AlignLeft);
    layout->addLayout(secondLine);

    connect(moveFilesSwitch, &QCheckBox::toggled, unknownFilesButton, &QWidget::setVisible);
    connect(unknownFilesButton, &QPushButton::clicked, this, [this] {
        if (const auto folder = chooseSetupFolder(gs)) model.setUnknownFilesFolder(aiFolderUrlItem.id, *folder);
    });
    connect(&model, &models::aifolders::AiFolderSetupViewModel::uglyViewRefreshChanged, this,
            &AiFolderSetupSubItemView::refreshFromModel);
    // The toggled connection already exists, but setChecked(false) on a new, unchecked box emits
    // nothing, so the button's visibility is also set by hand. showItem then hides both controls
    // if the entry has no folder.
    moveFilesSwitch->setChecked(aiFolderUrlItem.unknowFilesUrlString.has_value());
    unknownFilesButton->setVisible(moveFilesSwitch->isChecked());
    showItem();
}

// Reports the switch, not the entry: it is true when the switch is on and no folder for those
// files has been chosen yet.
bool AiFolderSetupSubItemView::moveFiles() const {
    return moveFilesSwitch->isChecked();
}

// Draws the row from its own copy of the entry. An empty urlString means no folder yet: the
// placeholder appears, and the switch and its button are hidden whatever the switch's state. With
// a folder, the button shows when the switch is on.
void AiFolderSetupSubItemView::showItem() {
    const bool hasFolder = !aiFolderUrlItem.urlString.empty();
    folderText->setText(hasFolder ? QString::fromStdString(aiFolderUrlItem.urlString)
                                  : aiFolderSetupText("aiFolderSetupSelectFolder"));
    moveFilesSwitch->setVisible(hasFolder);
    unknownFilesButton->setText(aiFolderUrlItem.unknowFilesUrlString
                                    ? QString::fromStdString(*aiFolderUrlItem.unknowFilesUrlString)
                                    : aiFolderSetupText("aiFolderSetupSelectFolder"));
    unknownFilesButton->setVisible(hasFolder && moveFilesSwitch->isChecked());
}

void AiFolderSetupSubItemView::refreshFromModel() {
    const auto current = model.currentUrlItem(aiFolderUrlItem.id);
    if (!current) return;
    // Compared before the copy is overwritten. The switch is reset just when this folder has
    // changed: if the user has turned it on and not yet chosen a folder, an unrelated refresh
    // would otherwise turn it off again.
    const bool unknownFilesChanged = current->unknowFilesUrlString != aiFolderUrlItem.unknowFilesUrlString;
    aiFolderUrlItem = *current;
    if (unknownFilesChanged) moveFilesSwitch->setChecked(aiFolderUrlItem.unknowFilesUrlString.has_value());
    showItem();
}

// The insets are half of the lost tenth on either side, cut to whole pixels: a row 410 wide and
// 110 high gets 20 and 5, so its margins become 30 and 15. Releasing gives inset 0 and the plain
// margin of 10.
void AiFolderSetupSubItemView::setButtonPressed(bool value) {
    buttonPressed = value;
    // The children shrink with the panel: the row keeps its place in the page.
    const int inset = value ? static_cast<int>(width() * (1 - pressedScale) / 2) : 0;
    const int insetY = value ? static_cast<int>(height() * (1 - pressedScale) / 2) : 0;
    layout()->setContentsMargins(folderRowMargin + inset, folderRowMargin + insetY, folderRowMargin + inset,
                                 folderRowMargin + insetY);
    update();
}

// Toggles the pressed look rather than setting it, so a second tap within the 0.1 s shows the row
// released; the timers still run for both taps.
void AiFolderSetupSubItemView::tap() {
    setButtonPressed(!buttonPressed);
    // The row can be deleted before the timer fires, for example when its entry is removed, so the
    // release goes through a guarded pointer.
    QPointer<AiFolderSetupSubItemView> row(this);
    ula::runOnMainQueue(releaseDelaySeconds, false, [row] {
        if (row) row->setButtonPressed(false);
    });
    // Captures the global state and a copy of the id instead of the row, so a choice still reaches
    // the model if the row is gone by then.
    ula::runOnMainQueue(chooserDelaySeconds, false, [&gs = gs, id = aiFolderUrlItem.id] {
        if (const auto folder = chooseSetupFolder(gs)) gs.aiFolderSetupViewModel().setFolder(id, *folder);
    });
}

void AiFolderSetupSubItemView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
    QWidget::mouseReleaseEvent(event);
}

void AiFolderSetupSubItemView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    scaleAbout(painter, box, buttonPressed ? pressedScale : 1.0);
    paintSheetPanel(painter, box, style, folderRowPanelOpacity);
}

// --- The page ---------------------------------------------------------------------

ModalSheetAiFolderSetupPage2::ModalSheetAiFolderSetupPage2(const AiFolderPageContext& context, QWidget* parent)
    : QWidget(parent), context(context), model(context.gs.aiFolderSetupViewModel()) {
    setFixedWidth(aiFolderPageWidth);
    useSheetBackground(this, context.style);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sheetTitle(context.style, aiFolderSetupText("aiFolderSetupStep1Of3"), this));
    layout->addWidget(secondaryLabel(context.style, aiFolderSetupText("aiFolderSetupPage2Description"), this));
    layout->addWidget(new AiFolderSetupSubItemView(
        context, model.item(), aiFolderSetupText("aiFolderSetupPage2FilesAutoProcessed"), false, this));

    optionalSection = new QWidget(this);
    optionalSection->setObjectName("optionalSection");
    auto* optional = new QVBoxLayout(optionalSection);
    optional->setContentsMargins(0, 0, 0, 0);
    auto* separator = new QHBoxLayout;
    separator->addWidget(dividerLine(optionalSection), 1);
    separator->addWidget(secondaryLabel(context.style, aiFolderSetupText("generalOptional"), optionalSection), 0);
    separator->addWidget(dividerLine(optionalSection), 1);
    optional->addLayout(separator);
    optional->addWidget(secondaryLabel(
        context.style, aiFolderSetupText("aiFolderSetupPage2AdditionalFoldersDescription"), optionalSection));
    subRows = new QVBoxLayout;
    optional->addLayout(subRows);
    auto& gs = context.gs;
    auto* add = new AnimatedImageButton(
        context.style, "plus.rectangle",
        [&gs] {
            // The queued call holds the global state and nothing of the page, which may be closed
            // during the delay.
            ula::runOnMainQueue(addDelaySeconds, false, [&gs] {
                if (const auto folder = chooseSetupFolder(gs)) gs.aiFolderSetupViewModel().addSubItem(*folder);
            });
        },
        optionalSection);
    add->setObjectName("addSubFolderButton");
    optional->addWidget(add, 0, Qt::AlignLeft);
    auto& host = context.host;
    auto* next = new BigButtonView(
        context.style, aiFolderSetupText("generalNextButton"),
        [&host] {
            handOverAiFolderSetup(host, models::sheets::ModalSheetViewStates::aiFolderSetupPage3, handOverSeconds);
        },
        std::nullopt, optionalSection);
    next->setObjectName("nextButton");
    optional->addWidget(next);
    layout->addWidget(optionalSection);
    layout->addStretch(1);

    connect(&model, &models::aifolders::AiFolderSetupViewModel::itemChanged, this,
            &ModalSheetAiFolderSetupPage2::updateSections);
    connect(&model, &models::aifolders::AiFolderSetupViewModel::subItemsChanged, this,
            &ModalSheetAiFolderSetupPage2::updateSections);
    updateSections();
}

// Matches rows to entries by id: rows whose entry is gone are dropped, kept ones are reused with
// their switch state, and missing ones are created. The section, and with it "Next", stays hidden
// until the main entry has a folder.
void ModalSheetAiFolderSetupPage2::updateSections() {
    optionalSection->setVisible(!model.item().urlString.empty());
    std::set<std::string> present;
    for (const auto& item : model.subItems()) present.insert(item.id.toString());
    for (auto it = rowsById.begin(); it != rowsById.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        // deleteLater, since the removal can start in a click on this very row's button, whose
        // handler may still be running. The pointer is null if the row was destroyed elsewhere.
        if (it->second) it->second->deleteLater();
        it = rowsById.erase(it);
    }
    int index = 0;
    for (const auto& item : model.subItems()) {
        auto& row = rowsById[item.id.toString()];
        if (!row) row = new AiFolderSetupSubItemView(context, item, {}, true, optionalSection);
        // Taking the row out and putting it back at the next index gives the model's order: rows
        // A, B, C with the model at A, C, B become A, C, B once C has gone to index 1.
        subRows->removeWidget(row);
        subRows->insertWidget(index++, row);
    }
}

} // namespace trovix::ui
