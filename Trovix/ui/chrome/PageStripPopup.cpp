/*
 * Shows a document's pages as a grid in a popup and sets the page that is picked. The model turns
 * signals of the detail and transcript models into resets and cell updates; the list view asks it
 * for each cell's data, and the delegate paints the cell from that. The delegate keeps scaled
 * thumbnails by row number, which holds for one document only, so a model reset must empty them.
 * showBelow() sizes the popup from the page count before showing it, and choose() hides it and
 * writes the page back to the detail model.
 */
#include "Trovix/ui/chrome/PageStripPopup.hpp"

#include "UlaViews/StylePalette.hpp"

#include <QCache>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace trovix::ui {

namespace {

// A cell: the thumbnail at the left, the number beside it.
constexpr int cellPadding = 4;
constexpr int cellHeight = 64;
// A page of the usual shape drawn 40 wide.
constexpr double blankPageRatio = 1.414;
// Scaled thumbnails kept for redrawing: a few screens of cells.
constexpr int keptThumbnails = 240;
// The strip shows this many rows of cells before it scrolls.
constexpr int visibleRows = 7;

// Wraps the bitmap's pixels without copying them, so the image is valid only while the bitmap
// lives. The rows must be packed, four bytes a pixel with no padding.
QImage imageOf(const processing::Bitmap& bitmap) {
    return QImage(bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4, QImage::Format_RGBA8888);
}

class PageStripDelegate : public QStyledItemDelegate {
public:
    PageStripDelegate(const style::PimStyle& style, double fontSize, QObject* parent)
        : QStyledItemDelegate(parent), style(style), fontSize(fontSize), scaled(keptThumbnails) {}

    // The keys are row numbers: without this, page 3 of a new document could be drawn with the
    // picture of page 3 of the last one.
    void forget() { scaled.clear(); }

    // The same for each cell, as the view's uniform item sizes require.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {PageStripPopup::cellWidth, cellHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The inset keeps the 1.5 wide outline, half of which falls outside its path, within the
        // cell.
        const QRectF cell = QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5);
        const QColor tint = ula::views::toQColor(style.tint());
        const bool hit = index.data(PageStripModel::HitsRole).toLongLong() > 0;
        if (hit) {
            QColor fill = tint;
            fill.setAlphaF(0.25f);
            QPainterPath box;
            box.addRoundedRect(cell, 6, 6);
            painter->fillPath(box, fill);
        }
        // The selected cell is the shown page on opening, since showBelow() makes it current; the
        // arrow keys then move the outline without changing the page.
        if (option.state & QStyle::State_Selected) {
            painter->setPen(QPen(tint, 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(cell, 6, 6);
        }

        // The thumbnail, 40 wide in a 1-point black frame, centred in the height.
        const auto thumbnail = index.data(PageStripModel::ThumbnailRole).value<std::shared_ptr<const processing::Bitmap>>();
        const double ratio =
            thumbnail && !thumbnail->empty() ? double(thumbnail->height) / thumbnail->width : blankPageRatio;
        const int width = PageStripPopup::thumbnailWidth;
        // The height follows the page's shape up to 64 - 2 * 4 = 56. A blank page gives 40 *
        // 1.414, rounded to 57 and cut to 56; a page twice as high as wide would need 80 and is
        // squeezed into 56.
        const int height = std::min(cellHeight - 2 * cellPadding, static_cast<int>(std::lround(width * ratio)));
        const QRect picture(option.rect.left() + cellPadding, option.rect.center().y() - height / 2, width, height);
        // White goes down first: it is the blank page while there is no thumbnail, and the ground
        // under transparent pixels.
        painter->fillRect(picture, Qt::white);
        if (thumbnail && !thumbnail->empty()) painter->drawImage(picture, scaledThumbnail(index.row(), *thumbnail, picture.size(), painter));
        // Without smoothing the thin frame stays sharp. A one-pixel pen draws the right and bottom
        // edges one pixel beyond the rectangle, hence the -1 below.
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(Qt::black, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(picture.adjusted(0, 0, -1, -1));

        QFont font = option.font;
        font.setPixelSize(static_cast<int>(std::lround(fontSize)));
        font.setBold(hit);
        painter->setFont(font);
        painter->setPen(hit ? tint : ula::views::toQColor(style.primaryOrLabel()));
        // right() is the last column inside the picture, hence the + 1. In a cell from 0 to 83 the
        // picture takes 4 to 43 and the number 48 to 79, which leaves the padding free on both
        // sides.
        const QRect number(picture.right() + 1 + cellPadding, option.rect.top(),
                           option.rect.right() - picture.right() - 2 * cellPadding, option.rect.height());
        painter->drawText(number, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

private:
    /// The thumbnail at the size drawn, scaled once per page.
    QImage scaledThumbnail(int page, const processing::Bitmap& bitmap, QSize size, QPainter* painter) const {
        // Scaled to device pixels: at a ratio of 2 a 40 x 56 picture becomes 80 x 112, and setting
        // the ratio on the image makes it draw at 40 x 56 again.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QSize pixels = (QSizeF(size) * ratio).toSize();
        // The size is compared too, so a popup that moves to a screen with another pixel ratio
        // gets a newly scaled image.
        if (const QImage* kept = scaled.object(page); kept && kept->size() == pixels) return *kept;
        QImage image = imageOf(bitmap).scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(ratio);
        // The cache owns the copy it is given and may drop it later; the image returned is a
        // handle of its own.
        scaled.insert(page, new QImage(image));
        return image;
    }

    const style::PimStyle& style;
    const double fontSize;
    // Mutable because paint() is const. Each image is entered at the default cost of 1, so the
    // limit counts images.
    mutable QCache<int, QImage> scaled;
};

} // namespace

// --- Model -------------------------------------------------------------------

PageStripModel::PageStripModel(models::detail::DetailsViewModel& details,
                               const models::detail::TranscriptSearchResultsViewModel* transcript, QObject* parent)
    : QAbstractListModel(parent), details(details), transcript(transcript) {
    connect(&details, &models::detail::DetailsViewModel::pimImageContainerChanged, this, &PageStripModel::containerChanged);
    connect(&details, &models::detail::DetailsViewModel::itemChanged, this, &PageStripModel::hitsChanged);
    // A thumbnail came: its cell draws it if it is on screen.
    connect(&details, &models::detail::DetailsViewModel::thumbnailArrived, this, [this](qint64 page) {
        // Checked before the cast to int, and needed because the page may lie outside the rows now
        // listed.
        if (page < 0 || page >= pages) return;
        const QModelIndex cell = index(static_cast<int>(page));
        Q_EMIT dataChanged(cell, cell, {ThumbnailRole});
    });
    // The hits name their document after they arrive: both changes count.
    if (transcript) {
        connect(transcript, &models::detail::TranscriptSearchResultsViewModel::itemsChanged, this,
                &PageStripModel::hitsChanged);
        connect(transcript, &models::detail::TranscriptSearchResultsViewModel::itemsUrlStringChanged, this,
                &PageStripModel::hitsChanged);
    }
    // The signals tell only of later changes, so what the models hold already is read here.
    containerChanged();
    hitsChanged();
}

int PageStripModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a page has no rows below it.
    return parent.isValid() ? 0 : pages;
}

QVariant PageStripModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= pages) return {};
    switch (role) {
    case Qt::DisplayRole: return QString::number(index.row() + 1);
    case HitsRole: return QVariant::fromValue<qlonglong>(hitsOn(index.row()));
    case ThumbnailRole: return QVariant::fromValue(thumbnail(index.row()));
    case Qt::ToolTipRole: {
        const auto count = hitsOn(index.row());
        const QString page = tr("Page %1").arg(index.row() + 1);
        if (count == 0) return page;
        return page + " \u2013 " + (count == 1 ? tr("1 hit") : tr("%1 hits").arg(count));
    }
    default: return {};
    }
}

// Looks up with find(), so asking for a page without hits adds no entry to the map.
std::int64_t PageStripModel::hitsOn(std::int64_t page) const {
    const auto found = hits.find(page);
    return found == hits.end() ? 0 : found->second;
}

std::shared_ptr<const processing::Bitmap> PageStripModel::thumbnail(std::int64_t page) const {
    return details.thumbnail(page);
}

void PageStripModel::containerChanged() {
    const auto& container = details.pimImageContainer();
    const int count = static_cast<int>(std::max<std::int64_t>(0, container.totalPageCount));
    // The same document with the same page count is left alone; a reset would drop the view's
    // selection and the delegate's scaled thumbnails for nothing.
    if (count == pages && container.url == document) return;
    beginResetModel();
    pages = count;
    document = container.url;
    endResetModel();
}

// Counts anew from nothing. Hits that name another document than the shown one leave the map
// empty, so the marks go until both agree.
void PageStripModel::hitsChanged() {
    hits.clear();
    const auto& shown = details.item();
    // Several entries for one page add up: counts of 2 and 3 on the same page give 5.
    if (transcript && shown && transcript->itemsUrlString() == shown->urlString())
        for (const auto& hit : transcript->items())
            if (hit.resultsCountPerPage > 0) hits[hit.pageIndex] += hit.resultsCountPerPage;
    // The whole range is announced, since pages that lost their hits must be redrawn too. An empty
    // model has no first or last index to name.
    if (pages > 0) Q_EMIT dataChanged(index(0), index(pages - 1), {HitsRole, Qt::ToolTipRole});
}

// --- Popup -------------------------------------------------------------------

PageStripPopup::PageStripPopup(const style::PimStyle& style, models::detail::DetailsViewModel& details,
                               const models::detail::TranscriptSearchResultsViewModel* transcript, double fontSize,
                               QWidget* parent)
    : QFrame(parent, Qt::Popup), details(details), pageModel(details, transcript), view(new QListView(this)) {
    setObjectName("pagePopup");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    // Window colours the popup's frame area, Base the list inside it.
    QPalette background = palette();
    background.setColor(QPalette::Window, ula::views::toQColor(style.background()));
    background.setColor(QPalette::Base, ula::views::toQColor(style.background()));
    setPalette(background);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    view->setObjectName("pageGrid");
    view->setAccessibleName(tr("Pages"));
    view->setModel(&pageModel);
    auto* delegate = new PageStripDelegate(style, fontSize, view);
    view->setItemDelegate(delegate);
    connect(&pageModel, &QAbstractItemModel::modelReset, view, [delegate] { delegate->forget(); });
    // A grid of equal cells laid out by rows: only the rows on screen are drawn.
    view->setViewMode(QListView::ListMode);
    // Flow to the right with wrapping makes a grid of the list, and Adjust lays it out again when
    // the width changes.
    view->setFlow(QListView::LeftToRight);
    view->setWrapping(true);
    view->setResizeMode(QListView::Adjust);
    view->setUniformItemSizes(true);
    view->setSpacing(2);
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setMouseTracking(true);
    layout->addWidget(view);
    connect(view, &QListView::clicked, this, &PageStripPopup::choose);
    connect(view, &QListView::activated, this, &PageStripPopup::choose);
    setFixedWidth(stripWidth);
}

// Works out the grid before it is laid out. With a scroll bar 16 wide, 300 - 16 for the margins -
// 16 leaves 268, which holds 3 cells of 84 + 4. Ten pages then take 4 rows and 4 * 68 + 20 = 292
// in height; no pages still get the height of one row.
void PageStripPopup::showBelow(QWidget* anchor) {
    const int spacing = view->spacing();
    const int room = stripWidth - 16 - view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int columns = std::max(1, room / (cellWidth + 2 * spacing));
    const int rows = (pageModel.rowCount() + columns - 1) / columns;
    const int height = std::max(1, std::min(rows, visibleRows)) * (cellHeight + 2 * spacing) + 20;
    setFixedHeight(height);
    QPoint at = anchor ? anchor->mapToGlobal(QPoint(anchor->width() / 2 - stripWidth / 2, anchor->height() + 4))
                       : QPoint(0, 0);
    if (const QScreen* screen = anchor ? anchor->screen() : nullptr) {
        const QRect screenRoom = screen->availableGeometry();
        // Keeps the popup within the screen from side to side. std::clamp needs an upper bound not
        // below the lower one, which the inner max ensures on a screen narrower than the strip.
        at.setX(std::clamp(at.x(), screenRoom.left(), std::max(screenRoom.left(), screenRoom.right() - stripWidth)));
    }
    move(at);
    // A page index outside the rows gives an invalid index; then no cell is outlined and the
    // scrolling below is skipped.
    const QModelIndex shown = pageModel.index(static_cast<int>(details.pageIndex()));
    view->setCurrentIndex(shown);
    show();
    view->setFocus(Qt::PopupFocusReason);
    if (shown.isValid()) view->scrollTo(shown, QAbstractItemView::PositionAtCenter);
}

void PageStripPopup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Serves both a click and Return. Rows and page indexes both count from 0, so the row is passed on
// as it is.
void PageStripPopup::choose(const QModelIndex& index) {
    if (!index.isValid()) return;
    hide();
    details.setPageIndex(index.row());
}

} // namespace trovix::ui
