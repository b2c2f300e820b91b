/*
 * Keeps the stored switch, the model's list of extensions and the widgets in step. The widgets
 * write to the settings or the model; the change signals of those two lead back to showRows, which
 * rebuilds the rows, and showCard, which rebuilds the detail card. Edits go into the model as they
 * are typed, and saveIfCardShown writes the list out when editing ends, with cardShown telling
 * whether there is a detail card to save for.
 */
#include "Trovix/ui/sheets/ModalSheetExcludeFileExtensionsFromIndexView.hpp"

#include "Trovix/ui/chrome/DragableWindow.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace trovix::ui {

namespace {

constexpr const char* excludeSwitchKey = SettingsKeys::excludeFilesWithPathExtensionActive;

/// The sheet's own texts: looked up, else their English wording.
QString excludeSheetText(const char* key, const char* english) {
    // Getting the key itself back counts as having no text for it.
    const QString text = sheetText(key);
    return text == QLatin1String(key) ? QString::fromUtf8(english) : text;
}

/// A row of the list: a click selects it.
class ExtensionRow : public SheetPanel {
public:
    ExtensionRow(const style::PimStyle& style, double opacity, std::function<void()> clicked)
        : SheetPanel(style, opacity), clicked(std::move(clicked)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The check box in a row takes its own clicks, so ticking it doesn't select the row; clicks on
    // the labels get here.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) clicked();
    }

private:
    std::function<void()> clicked;
};

} // namespace

ModalSheetExcludeFileExtensionsFromIndexView::ModalSheetExcludeFileExtensionsFromIndexView(
    const style::PimStyle& style, models::sheets::SheetHost& host, platform::SettingsStore& settings, QWidget* parent)
    : QWidget(parent), style(style), stored(settings, {excludeSwitchKey}) {
    setObjectName("ModalSheetExcludeFileExtensionsFromIndexView");
    setFixedWidth(800);
    setMinimumHeight(400);
    setMaximumHeight(800);
    useSheetBackground(this, style);
    makeWindowDraggable(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(sheetTitle(
        style, excludeSheetText("excludeFileExtensionsTitle", "Exclude File Extensions from Indexing"), this));

    auto* activateRow = new SheetPanel(style, 0.1);
    auto* activateLayout = new QHBoxLayout(activateRow);
    // The word is the check box's own text: a click on it ticks the box.
    activate = new QCheckBox(excludeSheetText("generalActivate", "Activate"));
    activate->setObjectName("excludeFilesWithPathExtensionActive");
    applyPimPrimary(activate, style);
    activateLayout->addWidget(activate);
    activateLayout->addStretch(1);
    layout->addWidget(activateRow);

    // Holds the list and the card side by side with equal stretch, so showRows can hide both with
    // one call.
    listSection = new QWidget;
    auto* sectionLayout = new QHBoxLayout(listSection);
    sectionLayout->setContentsMargins(0, 0, 0, 0);
    sectionLayout->setSpacing(10);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* rowHolder = new QWidget;
    rows = new QVBoxLayout(rowHolder);
    rows->setAlignment(Qt::AlignTop);
    scroll->setWidget(rowHolder);
    sectionLayout->addWidget(scroll, 1);
    auto* cardHolder = new QWidget;
    cardColumn = new QVBoxLayout(cardHolder);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    // Keeps the card at the top: showCard inserts it at index 0, above this stretch.
    cardColumn->addStretch(1);
    sectionLayout->addWidget(cardHolder, 1);
    layout->addWidget(listSection, 1);
    // Takes the spare height while listSection is hidden, which keeps the buttons at the bottom; a
    // visible listSection takes it with its stretch of 1.
    layout->addStretch(0);

    auto* buttons = new QHBoxLayout;
    // The card is looked up only after addExtension, because the model's signals may replace it
    // during that call. The placeholder has no such field, and the focus then stays where it is.
    auto* add = new PimButton(style, QStringLiteral("Add"), std::nullopt, [this] {
        model.addExtension();
        // What the user types next names the new entry.
        if (auto* name = card ? card->findChild<QLineEdit*>("extensionName") : nullptr)
            name->setFocus(Qt::OtherFocusReason);
    });
    add->setObjectName("Add");
    addButton = add;
    auto* remove =
        new PimButton(style, QStringLiteral("Remove"), std::nullopt, [this] { model.removeSelectedExtension(); });
    remove->setObjectName("Remove");
    removeButton = remove;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    auto* close = addCloseKey(this, style, host, CloseTiming::atOnce, QStringLiteral("Close"));
    close->setObjectName("Close");
    buttons->addWidget(close);
    addQuitKey(this, style, host);

    connect(activate, &QCheckBox::toggled, this, [this](bool on) {
        // Written before the switch changes; when showRows asks for a save again, cardShown is
        // already false and nothing is written twice.
        if (!on) saveIfCardShown();
        // Must come before showRows, which reads the switch back from the settings through
        // active() and not from the check box.
        stored.set(excludeSwitchKey, on);
        showRows();
    });
    connect(&stored, &models::preferences::StoredSettings::changed, this, [this] { showRows(); });
    connect(&model, &models::preferences::FileExtensionsViewModel::listChanged, this, [this] { showRows(); });
    connect(&model, &models::preferences::FileExtensionsViewModel::selectionChanged, this, [this] { showCard(); });
    // Comes last, since it uses the check box, both buttons, the section and the row layout set up
    // above.
    showRows();
}

// While QWidget's destructor runs, this class's hideEvent can no longer be reached and the model
// is already gone, so the last chance to save is here.
ModalSheetExcludeFileExtensionsFromIndexView::~ModalSheetExcludeFileExtensionsFromIndexView() {
    saveIfCardShown();
}

// A switch that was never stored counts as off.
bool ModalSheetExcludeFileExtensionsFromIndexView::active() const {
    return stored.boolValue(excludeSwitchKey, false);
}

void ModalSheetExcludeFileExtensionsFromIndexView::hideEvent(QHideEvent* event) {
    saveIfCardShown();
    QWidget::hideEvent(event);
}

void ModalSheetExcludeFileExtensionsFromIndexView::saveIfCardShown() {
    if (!cardShown) return;
    // Cleared before the save, so a nested call through the model's signals returns at once, and
    // hiding followed by destruction saves only once.
    cardShown = false;
    model.saveExtensions();
}

// Brings the whole sheet in line with the switch and the model. The rows are thrown away and built
// again, so nothing may keep a pointer to one of them across this call.
void ModalSheetExcludeFileExtensionsFromIndexView::showRows() {
    {
        // Without the blocker, setChecked could emit toggled, whose handler stores the switch and
        // calls showRows again.
        const QSignalBlocker quiet(activate);
        activate->setChecked(active());
    }
    addButton->setVisible(active());
    removeButton->setVisible(active());
    // An empty list hides the section even with the switch on; Add and Remove depend on the switch
    // alone.
    const bool listShown = active() && !model.fileExtensions().empty();
    listSection->setVisible(listShown);
    if (!listShown) {
        // The detail card goes away: its edits are written.
        saveIfCardShown();
        dropCard();
    }

    // takeAt only hands the item over, so the item and its widget are both deleted here. It
    // returns null once the layout is empty, which ends the loop.
    while (auto* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto selected = model.selectedPosition();
    for (std::size_t i = 0; i < model.fileExtensions().size(); ++i) {
        const auto& entry = model.fileExtensions()[i];
        // The row keeps its index, not the entry, so it is right only until the list changes order
        // or length; listChanged then rebuilds the rows. With nothing selected no index matches
        // and the rows get 0.1.
        auto* row = new ExtensionRow(style, selected == i ? 0.3 : 0.1, [this, i] { model.selectExtension(i); });
        row->setObjectName(QStringLiteral("extensionRow%1").arg(i));
        auto* rowLayout = new QHBoxLayout(row);
        auto* toggle = new QCheckBox;
        // Set before the connect below, so showing the stored state doesn't write it back to the
        // model.
        toggle->setChecked(entry.isToggled);
        applyPimPrimary(toggle, style);
        connect(toggle, &QCheckBox::toggled, this, [this, i](bool on) { model.setToggled(i, on); });
        auto* name = new QLabel(QString::fromStdString(entry.extensionName));
        name->setFixedWidth(60);
        auto* info = new QLabel(QString::fromStdString(entry.info));
        rowLayout->addWidget(toggle);
        rowLayout->addWidget(name);
        rowLayout->addWidget(info, 1);
        rows->addWidget(row);
    }
    // The card stays while it shows the selected entry, so typing keeps its focus.
    const QVariant wanted = selected ? QVariant::fromValue<qulonglong>(*selected) : QVariant();
    // The placeholder has no position property, which reads as an invalid QVariant and equals
    // wanted when nothing is selected, so it stays too. If the card shows entry 2 and the
    // selection is now 0, they differ and the card is rebuilt.
    if (listShown && (!card || card->property("position") != wanted)) showCard();
}

// Only takes the card away and writes nothing; showRows therefore saves first when the section
// disappears.
void ModalSheetExcludeFileExtensionsFromIndexView::dropCard() {
    if (!card) return;
    cardColumn->removeWidget(card);
    // Deleted later, not at once, because the call may come from a signal of a field inside this
    // very card.
    card->deleteLater();
    card = nullptr;
}

void ModalSheetExcludeFileExtensionsFromIndexView::showCard() {
    dropCard();
    // isVisibleTo asks whether the section would show if the sheet did, so it also works in the
    // constructor, where isVisible would still be false.
    if (!listSection->isVisibleTo(this)) return;
    const auto position = model.selectedPosition();
    if (!position) {
        auto* placeholder = new SheetPanel(style, 0.1);
        placeholder->setObjectName("selectItemToSeeDetails");
        auto* placeholderLayout = new QVBoxLayout(placeholder);
        placeholderLayout->addWidget(secondaryLabel(
            style, excludeSheetText("selectItemToSeeDetails", "Select an item to see its details."), placeholder));
        card = placeholder;
        // The placeholder has nothing to edit, so hiding the sheet now needs no save.
        cardShown = false;
    } else {
        const std::size_t i = *position;
        const auto& entry = model.fileExtensions()[i];
        auto* details = new SheetPanel(style, 0.3);
        details->setObjectName("extensionDetails");
        // showRows compares this with the selected position to decide whether the card can stay.
        details->setProperty("position", QVariant::fromValue<qulonglong>(i));
        auto* detailsLayout = new QVBoxLayout(details);
        auto* on = new QCheckBox(excludeSheetText("generalActive", "Active"));
        on->setObjectName("isToggled");
        on->setChecked(entry.isToggled);
        applyPimPrimary(on, style);
        connect(on, &QCheckBox::toggled, this, [this, i](bool value) { model.setToggled(i, value); });
        auto* name = new QLineEdit(QString::fromStdString(entry.extensionName));
        name->setObjectName("extensionName");
        name->setPlaceholderText(excludeSheetText("fileExtensionLabel", "File Extension"));
        // textEdited fires for the user's typing only, not for text set from code, so filling the
        // field can't write to the model.
        connect(name, &QLineEdit::textEdited, this,
                [this, i](const QString& text) { model.setExtensionName(i, text.toStdString()); });
        auto* info = new QLineEdit(QString::fromStdString(entry.info));
        info->setObjectName("info");
        info->setPlaceholderText(sheetText("Info"));
        connect(info, &QLineEdit::textEdited, this,
                [this, i](const QString& text) { model.setInfo(i, text.toStdString()); });
        detailsLayout->addWidget(on);
        detailsLayout->addWidget(name);
        detailsLayout->addWidget(info);
        card = details;
        cardShown = true;
    }
    cardColumn->insertWidget(0, card);
}

} // namespace trovix::ui
