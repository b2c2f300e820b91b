/*
 * Lays out a window that edits the metadata of many files at once: a toolbar on top, below it a
 * splitter with the file table on the left and the field sections on the right. The batch model
 * holds the items, the edits and the save state; the table model turns its items into rows, and
 * the view's buttons, drops and presets act on it. Changes come back as model signals, most of
 * which end in refresh(), which sets the labels, buttons and progress from the model's current
 * state. The panes have to be built before refresh() first runs, because it uses their widgets
 * without checking them.
 */
#include "Trovix/ui/metadata/ExifBatchEditorView.hpp"

#include "Trovix/models/detail/LocalizedStringKey.hpp"
#include "Trovix/models/metadata/MetadataEdits.hpp"
#include "Trovix/ui/metadata/BatchEditorSections.hpp"
#include "Trovix/ui/metadata/EditorWidgets.hpp"
#include "Trovix/ui/metadata/MetadataTexts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaViews/AlertBox.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionViewItem>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace trovix::ui::metadata {

namespace {

// Takes keys that are themselves plain words, such as "Saved" or "Files: "; metadataText serves
// the identifier-like keys, such as "exifBatchFiles".
QString batchViewText(const char* key) {
    return models::detail::LocalizedStringKey(QString::fromUtf8(key)).localizedText();
}

// Writes the colour as #AARRGGBB, since the plain #RRGGBB form would lose the opacity in a style
// sheet. White at 0.7, for example, becomes #b3ffffff.
QString tintedFill(const QColor& color, double opacity) {
    QColor faint = color;
    faint.setAlphaF(static_cast<float>(opacity));
    return faint.name(QColor::HexArgb);
}


} // namespace

// The rows of the file table: one per item, the name with the file's icon and
// the write status. Follows the model's items; a change that keeps the list
// of files redraws the rows, any other starts the table anew.
class BatchItemTableModel : public QAbstractTableModel {
public:
    // Takes the first snapshot of ids here, so later changes have something to compare with. The
    // connection is made while the file pane is being built, before the view connects its own
    // refresh() to the same signal; Qt calls slots in the order of connection, so the rows are up
    // to date when refresh() reads them.
    BatchItemTableModel(models::metadata::ExifBatchEditorViewModel& model, QColor unchangedGrey, QObject* parent)
        : QAbstractTableModel(parent), model(model), unchangedGrey(unchangedGrey) {
        shownIds = currentIds();
        connect(&model, &models::metadata::ExifBatchEditorViewModel::itemsChanged, this, [this] {
            auto ids = currentIds();
            // The same ids in the same order mean that only contents such as a write status
            // changed. Redrawing then keeps the selection and the scroll position, which a reset
            // would lose on every status change during a save.
            if (ids == shownIds) {
                // An empty list has no last row: the range would end at row -1, so no signal is
                // sent.
                if (!ids.empty()) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 1));
                return;
            }
            // The snapshot is swapped between the two calls because views ask for rowCount() again
            // as soon as the reset ends, and must not see a new count before it begins.
            beginResetModel();
            shownIds = std::move(ids);
            endResetModel();
        });
    }

    // Counts the snapshot and not the live items, so the number of rows changes only inside a
    // reset, as Qt's views require. A valid parent has no rows, because the table is flat.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(shownIds.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        return batchViewText(section == 0 ? "Name" : "Status");
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // The cells are filled from the live items while the rows are counted from the snapshot.
        // Until itemsChanged has been handled the live list can be the shorter one, so the row is
        // checked against it.
        if (!index.isValid() || index.row() >= static_cast<int>(model.items().size())) return {};
        const models::metadata::BatchItem& item = model.items()[static_cast<std::size_t>(index.row())];
        if (index.column() == 0) {
            if (role == Qt::DisplayRole) return QString::fromStdString(item.url.filename().string());
            if (role == Qt::ToolTipRole) return QString::fromStdString(item.url.string());
            if (role == Qt::DecorationRole) return icons.icon(QFileInfo(QString::fromStdString(item.url.string())));
            return {};
        }
        const auto shown = shownStatus(item.writeStatus);
        if (!shown) return {};
        switch (role) {
        case Qt::DisplayRole: return batchViewText(shown->text);
        case Qt::ToolTipRole: return shown->reason;
        case Qt::ForegroundRole: return shown->colour;
        case Qt::DecorationRole:
            return ula::views::symbolIcon(shown->symbol, shown->colour);
        default: return {};
        }
    }

    /// How a status shows: its word, symbol and colour, and the reason
    /// behind it (the tool tip and the line under the table). Nothing for pending.
    struct ShownStatus {
        // A key for batchViewText, translated where it is shown or measured and not here.
        const char* text;
        const char* symbol;
        QColor colour;
        QString reason;
    };
    // Used for the cells, the column width and the reason line alike, so the three can't disagree.
    // Only Unchanged and Failed carry a reason; for Saved it is empty, which hides the line under
    // the table.
    std::optional<ShownStatus> shownStatus(const models::metadata::BatchItem::WriteStatus& status) const {
        if (std::holds_alternative<models::metadata::BatchItem::Success>(status))
            return ShownStatus{
                "Saved", "checkmark.circle.fill", ula::views::statusColor(ula::views::StatusColor::green), {}};
        if (std::holds_alternative<models::metadata::BatchItem::Unchanged>(status))
            return ShownStatus{"Unchanged", "minus.circle", unchangedGrey, batchViewText("Nothing in this file needed changing.")};
        if (const auto* failed = std::get_if<models::metadata::BatchItem::Failed>(&status))
            return ShownStatus{"Failed", "xmark.circle.fill", ula::views::statusColor(ula::views::StatusColor::red),
                               QString::fromStdString(failed->error)};
        return std::nullopt;
    }

    /// The width the widest status takes in a cell of `view` (its font and
    /// icon size, the style's margins), so that no status is cut short.
    int widestStatus(const QAbstractItemView& view) const {
        // Builds the option a cell would be drawn with and asks the style for its size, so the
        // icon, the gaps and the translated word are all counted.
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.font = view.font();
        option.fontMetrics = QFontMetrics(option.font);
        option.decorationPosition = QStyleOptionViewItem::Left;
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        option.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
        int widest = 0;
        // Default-made values are enough, since only the word and the symbol are measured; the
        // error text of a failure never appears in the cell. A status added to shownStatus()
        // belongs here too, or its word may be cut short.
        const models::metadata::BatchItem::WriteStatus statuses[] = {models::metadata::BatchItem::Success{}, models::metadata::BatchItem::Unchanged{}, models::metadata::BatchItem::Failed{}};
        for (const auto& status : statuses) {
            const auto shown = shownStatus(status);
            // Dereferenced without a check because each status in the list above has a look.
            // Pending has none and must not be added to that list.
            option.text = batchViewText(shown->text);
            option.icon = ula::views::symbolIcon(shown->symbol, shown->colour);
            option.decorationSize = option.icon.actualSize(view.iconSize());
            widest = std::max(
                widest, view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &view).width());
        }
        return widest;
    }

    /// The reason behind the status of the item in `row`; empty for none.
    QString reasonAt(int row) const {
        // Row -1, which Qt gives for an invalid index, is accepted and has no reason, so refresh()
        // can pass the current row as it is.
        if (row < 0 || row >= static_cast<int>(model.items().size())) return {};
        const auto shown = shownStatus(model.items()[static_cast<std::size_t>(row)].writeStatus);
        return shown ? shown->reason : QString();
    }

    /// The id of the item in `row`.
    std::optional<ula::Uuid> idAt(int row) const {
        // Reads the snapshot, so the id belongs to the row the table is showing.
        if (row < 0 || row >= static_cast<int>(shownIds.size())) return std::nullopt;
        return shownIds[static_cast<std::size_t>(row)];
    }

private:
    std::vector<ula::Uuid> currentIds() const {
        std::vector<ula::Uuid> ids;
        for (const auto& item : model.items()) ids.push_back(item.id);
        return ids;
    }

    models::metadata::ExifBatchEditorViewModel& model;
    QColor unchangedGrey;
    std::vector<ula::Uuid> shownIds;
    QFileIconProvider icons;
};

ExifBatchEditorView::ExifBatchEditorView(const EditorContext& context, const std::vector<std::filesystem::path>& files,
                                         std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), context(context), model_(files), onClose(std::move(onClose)) {
    setObjectName("ExifBatchEditorView");
    setMinimumSize(820, 640);
    setAcceptDrops(true);
    fontSize = context.settings.doubleValue(SettingsKeys::listFontSizeKey, 13);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildToolbar());

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName("batchSplitter");
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(buildFilePane());
    auto* scroll = new QScrollArea;
    scroll->setObjectName("fieldSections");
    // Tab goes to the controls inside, and the area scrolls to the one that
    // has the focus; the area itself is no stop of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setMinimumWidth(400);
    scroll->setWidget(makeBatchFieldColumn(context.style, model_, fontSize));
    splitter->addWidget(scroll);
    // When the window grows, the file pane keeps its width and the field sections take the extra
    // space.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({320, 560});
    column->addWidget(splitter, 1);

    // The signals share one handler because refresh() works everything out anew from the model and
    // doesn't need to know what changed. Connecting comes after the panes are built, as refresh()
    // uses their widgets.
    for (const auto signal : {&models::metadata::ExifBatchEditorViewModel::itemsChanged, &models::metadata::ExifBatchEditorViewModel::enabledFieldsChanged,
                              &models::metadata::ExifBatchEditorViewModel::isSavingChanged, &models::metadata::ExifBatchEditorViewModel::progressChanged})
        connect(&model_, signal, this, &ExifBatchEditorView::refresh);
    // The refill is queued to the application object, so it runs from the event loop and not
    // inside the store's notification. The view may be gone by then, which is why a QPointer is
    // captured and checked instead of a bare this.
    presetListener = context.presets.addListener([guard = QPointer<ExifBatchEditorView>(this)] {
        QMetaObject::invokeMethod(qApp, [guard] {
            if (guard) guard->fillPresetsMenu();
        }, Qt::QueuedConnection);
    });
    // The signals and the listener report only later changes, so the menu and the controls get
    // their first state here.
    fillPresetsMenu();
    refresh();
}

// Ends the store's calls to the listener. A refill that is already queued still runs, but finds
// its QPointer null and does nothing.
ExifBatchEditorView::~ExifBatchEditorView() {
    context.presets.removeListener(presetListener);
}

// Creates the bar without a parent; the layout it is added to gives it one, and with that an
// owner.
QWidget* ExifBatchEditorView::buildToolbar() {
    auto* bar = new QWidget;
    bar->setObjectName("batchToolbar");
    bar->setAttribute(Qt::WA_StyledBackground);
    // The style is captured by reference, so each run reads the tint in force at that moment. The
    // selector by object name keeps the fill off the buttons inside the bar.
    ula::views::followStyleSheet(bar, [&style = context.style] {
        return QString("#batchToolbar { background-color: %1; }")
            .arg(tintedFill(ula::views::toQColor(style.tint()), 0.08));
    });
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);

    addButton = new QToolButton;
    addButton->setObjectName("addFiles");
    addButton->setText(metadataText("exifBatchAddFiles"));
    addButton->setIcon(ula::views::symbolIcon("plus", QPalette::ButtonText));
    addButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addButton->setAutoRaise(true);
    connect(addButton, &QToolButton::clicked, this, &ExifBatchEditorView::addFilesWithPanel);
    row->addWidget(addButton);
    row->addStretch();

    presetsButton = new QToolButton;
    presetsButton->setObjectName("presetsMenu");
    presetsButton->setText(metadataText("exifEditorPresetsMenu"));
    presetsButton->setIcon(ula::views::symbolIcon("doc.text", QPalette::ButtonText));
    presetsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    presetsButton->setPopupMode(QToolButton::InstantPopup);
    presetsButton->setAutoRaise(true);
    // The button keeps this one menu for good; fillPresetsMenu() only replaces its entries, so the
    // menu has to exist before the constructor calls it.
    presetsButton->setMenu(new QMenu(presetsButton));
    row->addWidget(presetsButton);

    applyButton =
        new QPushButton(ula::views::symbolIcon("checkmark.circle", Qt::white), metadataText("exifBatchApplyToAll"));
    applyButton->setObjectName("applyToAll");
    ula::views::followStyleSheet(applyButton, [&style = context.style] {
        const QColor tint = ula::views::toQColor(style.tint());
        return QString("QPushButton#applyToAll { background-color: %1; color: white; border-radius: 6px; "
                       "padding: 5px 12px; }"
                       "QPushButton#applyToAll:disabled { background-color: %2; color: %3; }")
            .arg(tint.name(), tintedFill(tint, 0.3), tintedFill(Qt::white, 0.7));
    });
    connect(applyButton, &QPushButton::clicked, this, &ExifBatchEditorView::saveAll);
    row->addWidget(applyButton);
    return bar;
}

QWidget* ExifBatchEditorView::buildFilePane() {
    auto* pane = new QWidget;
    pane->setObjectName("filePane");
    pane->setMinimumWidth(280);
    pane->setAttribute(Qt::WA_StyledBackground);
    ula::views::followStyleSheet(pane, [&style = context.style] {
        return QString("#filePane { background-color: %1; }").arg(tintedFill(ula::views::toQColor(style.tint()), 0.15));
    });
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 10, 12, 10);
    filesCount = styledLabel(
        {}, fontSize, [&style = context.style] { return ula::views::toQColor(style.primaryOrLabel()); }, true);
    filesCount->setObjectName("filesCount");
    header->addWidget(filesCount);
    header->addStretch();
    removeButton = new QToolButton;
    removeButton->setObjectName("removeSelected");
    // The button shows only an icon, so a screen reader needs the name set here.
    removeButton->setAccessibleName(metadataText("exifBatchRemoveSelected"));
    removeButton->setAutoRaise(true);
    ula::views::followLook(removeButton, [button = removeButton] {
        button->setIcon(ula::views::symbolIcon("minus.circle", ula::views::statusColor(ula::views::StatusColor::red)));
    });
    connect(removeButton, &QToolButton::clicked, this, &ExifBatchEditorView::removeSelectedItems);
    header->addWidget(removeButton);
    column->addLayout(header);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    tableModel = new BatchItemTableModel(model_, ula::views::toQColor(context.style.secondary()), this);
    table = new QTableView;
    table->setObjectName("fileTable");
    table->setAccessibleName(metadataText("exifBatchFiles"));
    table->setModel(tableModel);
    // removeSelectedItems() relies on whole rows being selected: selectedRows() leaves out a row
    // of which only one cell is selected.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab moves on to the next control; the arrow keys move between rows.
    table->setTabKeyNavigation(false);
    table->setShowGrid(false);
    table->setFrameShape(QFrame::NoFrame);
    table->setStyleSheet("QTableView#fileTable { background: transparent; }");
    table->setTextElideMode(Qt::ElideMiddle);
    table->setIconSize(QSize(22, 22));
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(30);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
    table->horizontalHeader()->setMinimumSectionSize(70);
    QFont rowFont = table->font();
    rowFont.setPixelSize(static_cast<int>(std::lround(fontSize - 1)));
    table->setFont(rowFont);
    // Measured only now because the result depends on the font and icon size set above. The user
    // can still drag the column; the name column takes up whatever width is left.
    table->horizontalHeader()->resizeSection(1, std::max(100, tableModel->widestStatus(*table)));
    // The selection model exists only once the table has its model, so this can't move above
    // setModel().
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ExifBatchEditorView::refresh);
    // A reset clears the selection without a selectionChanged signal, so the remove button and the
    // reason line are brought up to date from here.
    connect(tableModel, &QAbstractItemModel::modelReset, this, &ExifBatchEditorView::refresh);
    connect(tableModel, &QAbstractItemModel::dataChanged, this, &ExifBatchEditorView::refresh);
    column->addWidget(table, 1);

    // Why the selected file was not written: the reason its status carries.
    statusReason =
        styledLabel({}, fontSize - 2, [&style = context.style] { return ula::views::toQColor(style.secondary()); });
    statusReason->setObjectName("statusReason");
    statusReason->setWordWrap(true);
    statusReason->setContentsMargins(12, 6, 12, 6);
    // Room for three lines of text plus the 6 pixels of margin above and below: with a line
    // spacing of 14, that is 14 * 3 + 12 = 54.
    statusReason->setMaximumHeight(statusReason->fontMetrics().lineSpacing() * 3 + 12);
    column->addWidget(statusReason);

    progressBlock = new QWidget;
    progressBlock->setObjectName("progressBlock");
    auto* progress = new QVBoxLayout(progressBlock);
    progress->setContentsMargins(10, 10, 10, 10);
    progress->setSpacing(4);
    progressBar = new QProgressBar;
    progressBar->setObjectName("saveProgress");
    // Steps of a tenth of a percent, so the bar moves smoothly; refresh() scales the model's
    // fraction to it, 0.375 becoming 375.
    progressBar->setRange(0, 1000);
    progressBar->setTextVisible(false);
    progress->addWidget(progressBar);
    progressText =
        styledLabel({}, fontSize - 2, [&style = context.style] { return ula::views::toQColor(style.secondary()); });
    progressText->setObjectName("savePercent");
    progress->addWidget(progressText, 0, Qt::AlignHCenter);
    column->addWidget(progressBlock);
    return pane;
}

// Depends only on the current state of the model and the selection, so it may be called at any
// time and any number of times once the panes exist.
void ExifBatchEditorView::refresh() {
    const bool saving = model_.isSaving();
    filesCount->setText(batchViewText("Files: ") + QString::number(model_.items().size()));
    removeButton->setEnabled(table->selectionModel()->hasSelection() && !saving);
    addButton->setEnabled(!saving);
    // Applying needs at least one field switched on, at least one file, and no save under way.
    applyButton->setEnabled(!model_.enabledFields().empty() && !model_.items().empty() && !saving);
    progressBlock->setVisible(saving);
    // With several rows selected, the reason shown is that of the current row, the one last
    // clicked or reached by keyboard. A row can stay current after a Ctrl-click has deselected it,
    // so its selection is checked as well.
    const auto current = table->selectionModel()->currentIndex();
    const QString reason = table->selectionModel()->isRowSelected(current.row(), {}) ? tableModel->reasonAt(current.row())
                                                                                      : QString();
    statusReason->setText(reason);
    statusReason->setVisible(!reason.isEmpty());
    progressBar->setValue(static_cast<int>(std::lround(model_.progress() * 1000)));
    // Cut off and not rounded, so "100%" appears only at the very end: a progress of 0.996 shows
    // as 99%.
    progressText->setText(QString::number(static_cast<int>(model_.progress() * 100)) + "%");
}

// A widget gets a show event each time it is shown again, so the flag limits the loading to the
// first one. Until then building the view starts no loading from here.
void ExifBatchEditorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loadStarted) return;
    loadStarted = true;
    model_.loadAllMetadata();
}

// Qt delivers a drop only if the drag was accepted on entering. Any URL is enough here;
// handleFileDrop() picks out the local files.
void ExifBatchEditorView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void ExifBatchEditorView::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    handleFileDrop(event->mimeData()->urls());
}

// URLs that aren't local files, such as a link dragged from a browser, are skipped without a
// message, and the rest are still added.
void ExifBatchEditorView::handleFileDrop(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> files;
    for (const auto& url : urls)
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    model_.addFiles(files);
}

void ExifBatchEditorView::addFilesWithPanel() {
    model_.addFiles(ExifBatchEditorWindowController::pickImageFiles(this, metadataText("exifBatchAddFiles")));
}

// Collects all the ids before removing anything, because a removal changes the list and can reset
// the table. Going by row would miss: with rows 1 and 3 selected, taking out row 1 moves the other
// file to row 2.
void ExifBatchEditorView::removeSelectedItems() {
    std::vector<ula::Uuid> ids;
    for (const auto& row : table->selectionModel()->selectedRows())
        if (const auto id = tableModel->idAt(row.row())) ids.push_back(*id);
    for (const auto& id : ids) model_.removeItem(id);
    table->clearSelection();
}

void ExifBatchEditorView::saveAll() {
    if (model_.isSaving()) return;
    // The handler has to disconnect itself, but its connection exists only after connect()
    // returns. The shared pointer lets the lambda hold the place that is filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&model_, &models::metadata::ExifBatchEditorViewModel::saveFinished, this, [this, connection](int written) {
        // One handler serves one save; left connected, it would show a second result after the
        // next save.
        QObject::disconnect(*connection);
        showSaveResult(written);
    });
    // Connecting comes before save(), so a finish reported from within that call isn't missed. If
    // no save starts, the handler is taken off again, or the next save would set it off as well.
    if (!model_.save()) QObject::disconnect(*connection);
}

void ExifBatchEditorView::showSaveResult(int written) {
    // Replaces a result that is still open. It goes through deleteLater(), so its destroyed signal
    // arrives when resultAlert already points to the new alert.
    if (resultAlert) resultAlert->deleteLater();
    resultAlert = new QMessageBox(this);
    resultAlert->setObjectName("saveResultAlert");
    resultAlert->setAttribute(Qt::WA_DeleteOnClose);
    resultAlert->setWindowModality(Qt::WindowModal);
    resultAlert->setIcon(QMessageBox::Information);
    resultAlert->setWindowTitle(metadataText("exifBatchSaveCompleteTitle"));
    resultAlert->setText(metadataText("exifBatchSaveCompleteTitle"));
    QString message =
        metadataText("exifBatchSaveResultFormat").arg(written).arg(static_cast<qulonglong>(model_.items().size()));
    for (const auto& line : saveOutcomeLines(model_.items())) message += "\n\n" + QString::fromStdString(line);
    resultAlert->setInformativeText(message);
    auto* ok = resultAlert->addButton(metadataText("generalOkTitle"), QMessageBox::AcceptRole);
    ok->setObjectName("alertOk");
    // As the only button with the reject role, this is also the one Escape presses, while Return
    // presses OK and leaves the editor open.
    auto* close = resultAlert->addButton(batchViewText("Close"), QMessageBox::RejectRole);
    close->setObjectName("alertClose");
    resultAlert->setDefaultButton(ok);
    ula::views::keepTitleWhole(resultAlert);
    // Queued so that the alert finishes handling the click first: closing may destroy this view,
    // and the alert with it as its child.
    connect(close, &QPushButton::clicked, this, &ExifBatchEditorView::closeWindow, Qt::QueuedConnection);
    connect(resultAlert, &QObject::destroyed, this, [this, alert = resultAlert] {
        // Cleared only if it still points to the alert being destroyed; the late end of a replaced
        // alert must not wipe the pointer to its successor.
        if (resultAlert == alert) resultAlert = nullptr;
    });
    // Returns at once, without an event loop of its own; what follows is left to the connections
    // above.
    resultAlert->open();
}

void ExifBatchEditorView::fillPresetsMenu() {
    // The namespace is needed because the member function of the same name hides the free one. The
    // ink colour is read at each refill.
    metadata::fillPresetsMenu(
        *presetsButton->menu(), context.presets.presets(), "plus", ula::views::toQColor(context.style.primaryOrLabel()),
        [this] { showSavePresetSheet(); },
        [this](const trovix::metadata::MetadataPreset& preset) { model_.applyPreset(preset); });
}

void ExifBatchEditorView::showSavePresetSheet() {
    // One sheet at a time: while one is open, choosing the menu entry again does nothing.
    if (presetSheet) return;
    // The edits are read when Save is pressed, not when the sheet opens. If they yield no preset,
    // nothing is stored. The menu isn't touched here; the listener on the store refills it.
    presetSheet = presetNameSheet(this, [this](const QString& name) {
        if (const auto preset = models::metadata::descriptionPreset(name.toStdString(), model_.edits())) context.presets.add(*preset);
    });
    presetSheet->setWindowModality(Qt::WindowModal);
    connect(presetSheet, &QObject::destroyed, this, [this, sheet = presetSheet] {
        if (presetSheet == sheet) presetSheet = nullptr;
    });
    presetSheet->open();
}

// The creator of the view can decide what closing means through onClose. Without it, the top-level
// window that holds the view is closed.
void ExifBatchEditorView::closeWindow() {
    if (onClose) onClose();
    else window()->close();
}

} // namespace trovix::ui::metadata
