/*
 * Takes a folder in two separate ways. A tap on the tile queues a delayed task that calls hideHost
 * and then the callback; a drop goes straight to the host, one call per folder. The drag handlers
 * share one test, carriesFiles, and one flag, dropTargeted, which paintEvent turns into the
 * outline.
 */
#include "Trovix/ui/sheets/MainCategorySelectionView.hpp"

#include "Trovix/ui/sheets/MainCategoryItemView.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace trovix::ui {

namespace {

QString pickerText(const char* english) {
    return QCoreApplication::translate("MainCategorySelectionView", english);
}

// One local file is enough: a file mixed with a web link passes, web links alone don't.
bool carriesFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return true;
    return false;
}

} // namespace

MainCategorySelectionView::MainCategorySelectionView(
    const style::PimStyle& style, models::sheets::SheetHost& host, std::function<void()> hideHost,
    std::function<void(models::sheets::MainCategorySelectionTypes)> callback, QWidget* parent)
    : QWidget(parent), style(style), host(host), hideHost(std::move(hideHost)), callback(std::move(callback)) {
    setObjectName("MainCategorySelectionView");
    setAcceptDrops(true);
    setMaximumWidth(maximumWidth);
    // Both lambdas hold this pointer by value: if the picker is destroyed during the delay, the
    // task finds it null and neither hides nor reports.
    QPointer<MainCategorySelectionView> self(this);
    searchableFolderTile =
        new MainCategoryItemView(style, "folder", pickerText("Searchable Folder"),
                                 pickerText("Select a folder and benefit from full-text search."), [self] {
                                     ula::runOnMainQueue(tileActionDelaySeconds, false, [self] {
                                         if (!self) return;
                                         if (self->hideHost) self->hideHost();
                                         if (self->callback)
                                             self->callback(
                                                 models::sheets::MainCategorySelectionTypes::searchableFolder);
                                     });
                                 });
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(searchableFolderTile);
    layout->addStretch(1);
}

// Null just removes the current intro. Pass a new widget, since the old one is deleted before the
// new one is placed.
void MainCategorySelectionView::setIntro(QWidget* widget) {
    // Relies on the constructor having installed a QVBoxLayout.
    auto* stack = static_cast<QVBoxLayout*>(layout());
    if (intro) {
        stack->removeWidget(intro);
        delete intro;
    }
    intro = widget;
    if (!intro) return;
    intro->setParent(this);
    // The layout holds stretch, tile, stretch: the intro takes the tile's index 1 and the tile
    // moves to 2, so the pair stays centred.
    stack->insertWidget(stack->indexOf(searchableFolderTile), intro);
}

void MainCategorySelectionView::paintEvent(QPaintEvent*) {
    if (!dropTargeted) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = ula::views::toQColor(style.tint());
    QPainterPath outline;
    // Inset by 1, the 2 pixel wide pen reaches just to the widget's edge and isn't cut off.
    outline.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    QColor fill = tint;
    fill.setAlphaF(0.05);
    p.fillPath(outline, fill);
    p.setPen(QPen(tint, 2));
    p.drawPath(outline);
}

void MainCategorySelectionView::dragEnterEvent(QDragEnterEvent* event) {
    if (!carriesFiles(event->mimeData())) return event->ignore();
    event->acceptProposedAction();
    setDropTargeted(true);
}

void MainCategorySelectionView::dragLeaveEvent(QDragLeaveEvent*) {
    setDropTargeted(false);
}

void MainCategorySelectionView::dropEvent(QDropEvent* event) {
    // No drag-leave follows a drop, so the outline is cleared here, before the drop can be
    // refused.
    setDropTargeted(false);
    if (!carriesFiles(event->mimeData())) return event->ignore();
    event->acceptProposedAction();
    std::vector<std::filesystem::path> urls;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) urls.emplace_back(url.toLocalFile().toStdString());
    for (const auto& folder : models::sheets::droppedFoldersToAdd(urls)) host.addSearchableFolder(folder);
}

void MainCategorySelectionView::setDropTargeted(bool targeted) {
    if (dropTargeted == targeted) return;
    dropTargeted = targeted;
    update();
}

} // namespace trovix::ui
