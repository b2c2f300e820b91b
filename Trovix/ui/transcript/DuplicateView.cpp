/*
 * Builds the list of duplicate documents and keeps it in step with a scan model that the view
 * owns. The model's signals drive everything: a change of items rebuilds the rows, and a change of
 * busy state, title or count refreshes only the bar and the choice between list and status text.
 * Selection flows back the other way, from the current row to the model by item id. The scan
 * follows visibility, starting on show and being cancelled on hide, on close and in the
 * destructor. Rows hold a copy of their document but only a reference to the model, through which
 * they trash files.
 */
#include "Trovix/ui/transcript/DuplicateView.hpp"

#include "Trovix/ui/chrome/PimImageButton.hpp"
#include "Trovix/ui/transcript/internal/Texts.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace trovix::ui::transcript {

namespace {

// The text starts as a single space rather than empty, so the label keeps the height of a line and
// the layout does not jump when a count appears; updateBar blanks it the same way.
QLabel* footnote(const style::PimStyle& style) {
    auto* label = new QLabel(" ");
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    // HexArgb writes the alpha channel into the style sheet too; the default name() would drop it
    // and lose any translucency.
    label->setStyleSheet(QString("color: %1;").arg(ula::views::toQColor(style.secondary()).name(QColor::HexArgb)));
    return label;
}

} // namespace

// --- DuplicateItemView --------------------------------------------------------------------

DuplicateItemView::DuplicateItemView(const style::PimStyle& style, std::optional<PimItem> item,
                                     models::duplicates::DuplicatesScanViewModel& model, QWidget* parent)
    : QWidget(parent), pimItem(std::move(item)), model(model) {
    // The parameter `item` has been moved from by now, so the code below reads the member. Without
    // a document both labels stay empty and the row's actions do nothing.
    setObjectName("DuplicateItemView");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(4);
    auto* bar = new QWidget;
    bar->setFixedWidth(2);
    bar->setAutoFillBackground(true);
    bar->setStyleSheet(QString("background: %1;").arg(ula::views::toQColor(style.tint()).name(QColor::HexArgb)));
    row->addWidget(bar);

    const QString color = ula::views::toQColor(style.primaryOrLabel()).name(QColor::HexArgb);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(4, 4, 4, 4);
    texts->setSpacing(0);
    auto* name = new QLabel(pimItem ? QString::fromStdString(pimItem->fileName()) : QString());
    name->setObjectName("duplicateName");
    auto* folder = new QLabel(pimItem ? QString::fromStdString(pimItem->url().parent_path().string()) : QString());
    folder->setObjectName("duplicateFolder");
    QFont small = folder->font();
    small.setPixelSize(11);
    folder->setFont(small);
    for (QLabel* label : {name, folder}) {
        label->setStyleSheet(QString("color: %1;").arg(color));
        texts->addWidget(label);
    }
    row->addLayout(texts, 1);

    // The button's own callback is empty because the menu needs the finished button as its parent
    // and anchor; the clicked connection below opens it.
    auto* actions = new PimImageButton(style, "ellipsis.circle", true, style.primaryOrLabel(), false, [] {}, 17, this);
    actions->setObjectName("duplicateActions");
    auto* popover = new QMenu(actions);
    popover->addAction(ula::views::symbolIcon("trash", QColor(color)), localized("Trash Item"), this,
                       &DuplicateItemView::trashItem);
    popover->addAction(ula::views::symbolIcon("folder", QColor(color)), ula::views::showInFileManagerText(), this,
                       &DuplicateItemView::showInFileManager);
    // popup() returns at once, so the menu must outlive this handler, which is why it is a child
    // of the button and not a local. The point (0, height) puts it at the button's lower left
    // corner.
    connect(actions, &QAbstractButton::clicked, popover,
            [actions, popover] { popover->popup(actions->mapToGlobal(QPoint(0, actions->height()))); });
    row->addWidget(actions);
}

void DuplicateItemView::trashItem() {
    if (pimItem) model.trash(pimItem->url());
}

void DuplicateItemView::showInFileManager() {
    if (pimItem) ula::revealInFinder(pimItem->url());
}

void DuplicateItemView::contextMenuEvent(QContextMenuEvent* event) {
    // A local menu is enough here, as exec() blocks until it is closed.
    QMenu menu;
    menu.addAction(localized("Trash Item"), this, &DuplicateItemView::trashItem);
    if (pimItem) ula::views::addOpenWithItems(menu, pimItem->url());
    menu.exec(event->globalPos());
}

// --- DuplicateView ----------------------------------------------------------------------------

DuplicateView::DuplicateView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                             std::unique_ptr<models::duplicates::DuplicatesScanViewModel> scan, QWidget* parent)
    : QWidget(parent), style(style), gs(gs), model(std::move(scan)), progress(new QProgressBar),
      barCount(footnote(style)), busyCount(footnote(style)), list(new QListWidget), status(new QLabel) {
    setObjectName("DuplicateView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(8, 4, 8, 4);
    bar->setSpacing(0);
    progress->setObjectName("duplicatesProgress");
    // An empty range of 0 to 0 makes QProgressBar show a busy animation instead of a percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(120);
    QPalette tinted = progress->palette();
    tinted.setColor(QPalette::Highlight, ula::views::toQColor(style.tint()));
    progress->setPalette(tinted);
    rescan = new PimImageButton(style, "arrow.triangle.2.circlepath.circle", true, style.secondary(), false,
                                [this] { model->startScan(); }, 22, this);
    rescan->setObjectName("duplicatesRescan");
    barCount->setObjectName("duplicatesCount");
    auto* closeButton = new PimImageButton(style, "xmark.circle", true, style.secondary(), false, [this] { close(); },
                                           22, this);
    closeButton->setObjectName("duplicatesClose");
    bar->addWidget(progress);
    bar->addWidget(rescan);
    bar->addSpacing(6);
    bar->addWidget(barCount);
    bar->addStretch();
    bar->addWidget(closeButton);
    layout->addLayout(bar);
    busyCount->setObjectName("duplicatesBusyCount");
    busyCount->setContentsMargins(8, 0, 0, 0);
    layout->addWidget(busyCount);

    body = new QStackedLayout;
    list->setObjectName("duplicatesList");
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    QPalette accent = list->palette();
    QColor highlight = ula::views::toQColor(style.tint());
    highlight.setAlphaF(0.35);
    accent.setColor(QPalette::Highlight, highlight);
    list->setPalette(accent);
    status->setObjectName("duplicatesStatus");
    status->setAlignment(Qt::AlignCenter);
    status->setStyleSheet(QString("color: %1;").arg(ula::views::toQColor(style.secondary()).name(QColor::HexArgb)));
    body->addWidget(list);
    body->addWidget(status);
    layout->addLayout(body, 1);

    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        // Row numbers index straight into the model's items, dividers included, because
        // rebuildList adds one entry for each. Changes during a rebuild are ignored, or refilling
        // the list would overwrite the model's selection; row -1 means no current row.
        if (rebuilding || row < 0 || row >= static_cast<int>(model->items().size())) return;
        model->setSelectedItemId(model->items()[static_cast<std::size_t>(row)].id);
    });
    connect(model.get(), &models::duplicates::DuplicatesScanViewModel::itemsChanged, this, &DuplicateView::rebuildList);
    for (auto signal : {&models::duplicates::DuplicatesScanViewModel::busyChanged, &models::duplicates::DuplicatesScanViewModel::busyTitleChanged,
                        &models::duplicates::DuplicatesScanViewModel::itemsCountChanged})
        connect(model.get(), signal, this, &DuplicateView::updateBar);
    // Signals report later changes only, so whatever the model holds already is shown here.
    rebuildList();
}

DuplicateView::~DuplicateView() {
    model->cancelScan();
}

// With the untranslated text, a count of 3 gives "Duplicates found (3)". Only the last placeholder
// is replaced, in either case of letters; a translation without one is returned unchanged.
QString DuplicateView::countLabel(qint64 count) {
    QString text = localized("Duplicates found (__magic_placeholder__)");
    const QString placeholder = "__magic_placeholder__";
    const auto at = text.lastIndexOf(placeholder, -1, Qt::CaseInsensitive);
    if (at >= 0) text.replace(at, placeholder.size(), QString::number(count));
    return text;
}

void DuplicateView::close() {
    // The scan is told to stop before its results are cleared. hideEvent keeps the same order.
    model->cancelScan();
    model->clearItems();
    if (gs.userinterfaceState() != models::search::UserinterfaceStates::folder)
        gs.setUserinterfaceState(models::search::UserinterfaceStates::folder);
}

void DuplicateView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    gs.selectDetailsItem(std::nullopt);
    model->startScan();
}

void DuplicateView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model->cancelScan();
    model->clearItems();
}

// Must keep one list entry per model item, in the same order, since the selection handler relies
// on it. clear() also deletes the old row widgets, so no pointer to a row may be kept across a
// rebuild.
void DuplicateView::rebuildList() {
    rebuilding = true;
    list->clear();
    const auto& selected = model->selectedItemId();
    for (const auto& row : model->items()) {
        auto* entry = new QListWidgetItem(list);
        if (row.type == models::duplicates::DuplicateItemViewModelTypes::seperator) {
            auto* line = new QFrame;
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(
                QString("color: %1;").arg(ula::views::toQColor(style.secondary()).name(QColor::HexArgb)));
            // A list entry does not take its size from its widget, so each kind of row sets a
            // hint: 9 pixels high for a divider, the widget's own hint for a document.
            entry->setSizeHint(QSize(0, 9));
            list->setItemWidget(entry, line);
        } else {
            auto* view = new DuplicateItemView(style, row.pimItem, *model);
            entry->setSizeHint(view->sizeHint());
            list->setItemWidget(entry, view);
        }
        // Restores the selection by id, as row numbers may have shifted. If the id is gone, the
        // model's selection is left as it is.
        if (selected && row.id == *selected) list->setCurrentItem(entry);
    }
    rebuilding = false;
    updateBar();
}

// Busy with 0 found shows the progress bar and the status text; busy with 3 shows the list and the
// count in the line below the bar; idle with 3 moves the count beside the rescan button; idle with
// 0 shows the status text alone.
void DuplicateView::updateBar() {
    const bool busy = model->busy();
    const qint64 count = model->itemsCount();
    progress->setVisible(busy);
    rescan->setVisible(!busy);
    barCount->setText(count >= 1 && !busy ? countLabel(count) : " ");
    busyCount->setText(busy && count > 0 ? countLabel(count) : " ");
    // The cast gives both branches a common type, which QListWidget and QLabel pointers lack.
    body->setCurrentWidget(count != 0 ? static_cast<QWidget*>(list) : status);
    // The model's title serves as the lookup key for localized(), so it has to be handed over
    // untranslated.
    status->setText(localized(model->busyTitle().toUtf8().constData()));
}

} // namespace trovix::ui::transcript
