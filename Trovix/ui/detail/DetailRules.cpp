/*
 * Computes what the detail pane shows and where, from plain values passed in, with no state kept
 * between calls. A zoom becomes a canvas size, and the picture, the hit quads and the selection
 * are all placed against such a canvas. Selections are stored as fractions of the page, so they
 * survive a zoom change and are turned back into view points or picture pixels when needed. The
 * last functions map an item's type and processing state to the pane's content and to the
 * placeholder's icon and message.
 */
#include "Trovix/ui/detail/DetailRules.hpp"

#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/processing/PimItemsProcessingImage.hpp"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace trovix::ui::detail {

// The empty result is Qt's default QSizeF, -1 by -1 rather than 0 by 0, so callers must test for
// sizes above zero and not compare with zero.
QSizeF canvasSizeFor(double zoom, const std::optional<double>& heightRatio) {
    if (!heightRatio) return {};
    return {models::detail::pageWidthAtZoom1 * zoom, models::detail::pageWidthAtZoom1 * *heightRatio * zoom};
}

QImage pictureForView(const QImage& picture, QSizeF canvas, qreal devicePixelRatio) {
    // Device pixels, not points: a 300 × 400 canvas at ratio 1.5 needs 450 × 600 pixels. Setting
    // the ratio on the result makes it paint at 300 × 400 points again.
    const QSize pixels = (canvas * devicePixelRatio).toSize();
    if (picture.isNull() || pixels.isEmpty()) return {};
    // Qt's smooth scaling averages the source pixels under each target pixel
    // when it shrinks (and interpolates when it grows).
    QImage scaled = pixels == picture.size() ? picture.copy()
                                             : picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled = std::move(scaled).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    scaled.setDevicePixelRatio(devicePixelRatio);
    return scaled;
}

double readableZoom(double textSize) {
    constexpr double bodyTextPoints = 11;
    constexpr double pagePoints = 612;
    // A 612 point page drawn pageWidthAtZoom1 * zoom wide scales its text by that width / 612.
    // Solving 11 * scale = textSize for the zoom gives this; twice the text size gives twice the
    // zoom.
    return textSize / bodyTextPoints * pagePoints / models::detail::pageWidthAtZoom1;
}

double defaultZoom(double viewWidth, int scrollBarExtent, double textSize) {
    const double room = viewWidth - 2 * pageMargin - scrollBarExtent;
    // The cap is never below 1.0, so small window text does not force the page under zoom 1. It
    // also keeps the upper bound of the next clamp above its lower one, which std::clamp requires.
    // A view too narrow for its margins gives a negative room and ends at the smallest zoom.
    const double largest = std::clamp(readableZoom(textSize), 1.0, models::detail::DetailsViewModel::globalMaxZoomLevel);
    return std::clamp(room / models::detail::pageWidthAtZoom1, models::detail::DetailsViewModel::globalMinZoomLevel, largest);
}

QPolygonF hitQuad(const OcrRect& rect, QSizeF canvas) {
    const double w = canvas.width();
    const double h = canvas.height();
    // On a 200 × 400 canvas the corner (0.5, 0.25) lands at (100, 300).
    const auto map = [&](double x, double y) { return QPointF(x * w, h - y * h); };
    return QPolygonF({map(rect.p0x(), rect.p0y()), map(rect.p1x(), rect.p1y()), map(rect.p2x(), rect.p2y()),
                      map(rect.p3x(), rect.p3y())});
}

std::vector<OcrRect> rectsToDraw(const std::vector<OcrRect>& rects, bool show, QSizeF canvas) {
    if (!show || canvas.width() <= 0 || canvas.height() <= 0) return {};
    const std::size_t n = std::min(rects.size(), maxVisibleRects);
    return {rects.begin(), rects.begin() + static_cast<std::ptrdiff_t>(n)};
}

bool scalePulse(std::size_t drawnCount, bool scaleSetting) {
    return scaleSetting && drawnCount <= maxRectsForScaleAnimation;
}

double pulseScale(double progress, QSizeF hit) {
    constexpr double fullPulse = 0.08;
    const double longest = std::max(hit.width(), hit.height());
    // Scaling about the centre moves an edge by half the length times the growth, hence the factor
    // 2. Up to 75 points the full 0.08 applies; a hit 300 points long gets 6 / 300 = 0.02, which
    // moves its ends by 3. The test for zero avoids a division by zero.
    const double growth = longest > 0 ? std::min(fullPulse, 2 * maxPulseOutset / longest) : fullPulse;
    return 1.0 + growth * std::clamp(progress, 0.0, 1.0);
}

QRect pulseRepaintRect(const QPolygonF& quad, bool scale) {
    // Must cover the largest growth pulseScale allows, or a shrinking pulse would leave traces
    // outside the repainted area. toAlignedRect then rounds outwards.
    const double out = (scale ? maxPulseOutset : 0) + 1;
    return quad.boundingRect().adjusted(-out, -out, out, out).toAlignedRect();
}

QRectF spannedRect(QPointF start, QPointF current) {
    return {QPointF(std::min(start.x(), current.x()), std::min(start.y(), current.y())),
            QSizeF(std::abs(current.x() - start.x()), std::abs(current.y() - start.y()))};
}

namespace {

bool hasArea(QSizeF size) { return size.width() > 0 && size.height() > 0; }

// Divides by the canvas sides, so callers check hasArea(canvas) first.
QRectF relativeOf(const QRectF& view, QSizeF canvas) {
    return {view.x() / canvas.width(), view.y() / canvas.height(), view.width() / canvas.width(),
            view.height() / canvas.height()};
}

} // namespace

QRectF updatedSelection(const QRectF& previous, QPointF start, QPointF current, QSizeF canvas) {
    const QRectF spanned = spannedRect(start, current);
    if (!hasArea(canvas) || !hasArea(spanned.size())) return previous;
    return relativeOf(spanned, canvas);
}

QRectF finishedSelection(const QRectF& previous, QPointF start, QPointF end, QSizeF canvas) {
    if (!hasArea(canvas)) return previous;
    QRectF selection = spannedRect(start, end);
    // A perfectly horizontal or vertical drag has no area either and counts as a click. A click at
    // (50, 40) on a 500 × 800 canvas gives x 0.1, y 0.05, width 0.2, height 0.025.
    if (!hasArea(selection.size())) selection = QRectF(start, QSizeF(clickSelectionWidth, clickSelectionHeight));
    return relativeOf(selection, canvas);
}

QRectF movedSelection(const QRectF& relative, double dx, double dy, QSizeF canvas) {
    if (!hasArea(canvas)) return relative;
    QRectF moved = relative.translated(dx / canvas.width(), dy / canvas.height());
    // The outer max wins when the selection is wider than the page: the right-hand limit is then
    // negative and the left edge stays at 0. std::clamp would be undefined with such crossed
    // bounds.
    moved.moveLeft(std::max(0.0, std::min(1.0 - moved.width(), moved.x())));
    moved.moveTop(std::max(0.0, std::min(1.0 - moved.height(), moved.y())));
    return moved;
}

QRectF selectionInView(const QRectF& relative, QSizeF canvas) {
    if (!hasArea(canvas)) return {};
    return {relative.x() * canvas.width(), relative.y() * canvas.height(), relative.width() * canvas.width(),
            relative.height() * canvas.height()};
}

QRect cropRectInImage(const QRectF& relative, int width, int height) {
    const QRectF pixels(relative.x() * width, relative.y() * height, relative.width() * width,
                        relative.height() * height);
    // Rounds outwards so partly covered pixels are kept: 10.5 to 20.5 becomes pixels 10 to 20. The
    // intersection drops whatever this or the selection puts beyond the picture.
    return pixels.toAlignedRect().intersected(QRect(0, 0, width, height));
}

double wheelZoom(double current, double deltaY, bool precise) {
    // Steps multiply, so they feel alike at every zoom: a precise delta of 20 gives a factor of
    // 1.1. A large negative delta can make the factor zero or negative; the lower bound catches
    // that.
    const double factor = 1 + deltaY * (precise ? 0.005 : 0.01);
    return std::min(models::detail::DetailsViewModel::globalMaxZoomLevel,
                    std::max(models::detail::DetailsViewModel::globalMinZoomLevel, current * factor));
}

QString shortenedForTitle(const QString& text) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QString shortened = QString(text).replace(whiteSpace, QStringLiteral(" ")).trimmed();
    constexpr int maxCharacters = 21;
    // Measured after collapsing and trimming, so blanks don't use up the limit. 21 characters stay
    // whole; 22 become 21 plus the dots.
    if (shortened.size() <= maxCharacters) return shortened;
    return shortened.left(maxCharacters) + QStringLiteral("...");
}

bool needsCloudConversion(const PimItem& item) {
    switch (item.processingState()) {
    case PimItemProcessingStates::cloudProcessing:
    case PimItemProcessingStates::cloudFailed:
    case PimItemProcessingStates::cloudRejected:
        return true;
    case PimItemProcessingStates::readyForProcessing:
        return indexing::isCloudFile(item.url());
    default:
        return false;
    }
}

DetailContent detailContentFor(const std::optional<PimItem>& item, models::search::UserinterfaceStates state,
                               bool cloudAllowed) {
    if (state == models::search::UserinterfaceStates::rules) return DetailContent::nothing;
    if (!item) return DetailContent::emptyState;
    switch (item->type()) {
    case PimItemTypes::file:
    case PimItemTypes::sidebarScannerItem:
        break;
    case PimItemTypes::folder:
    case PimItemTypes::folderBackNavigationItem:
        return DetailContent::folder;
    case PimItemTypes::emailMessage:
        return DetailContent::mail;
    case PimItemTypes::search:
    case PimItemTypes::scannerDateHeader:
        return DetailContent::emptyState;
    }
    // Comes before the state switch, which would otherwise show waiting and failed conversions as
    // notProcessedYet. Only files and scanner items get this far.
    if (!cloudAllowed && needsCloudConversion(*item)) return DetailContent::tryCloudService;
    switch (item->processingState()) {
    case PimItemProcessingStates::complete:
        return DetailContent::document;
    case PimItemProcessingStates::pdfLocked:
        return DetailContent::pdfLocked;
    default:
        return DetailContent::notProcessedYet;
    }
}

bool isUnreadablePicture(const PimItem& item, bool smallPicturesSkipped,
                         const std::function<std::optional<QSize>()>& headerSize) {
    if (item.processingState() != PimItemProcessingStates::notSupported || !indexing::isImageFile(item.url()))
        return false;
    if (!smallPicturesSkipped) return true;
    const auto size = headerSize();
    // A header without a size counts as unreadable. The product is widened first because 50000 ×
    // 50000 overflows an int. A picture of exactly smallImagePixels still counts as skipped, not
    // damaged.
    return !size || static_cast<long long>(size->width()) * size->height() >
                        processing::PimItemsProcessingImage::smallImagePixels;
}

NotProcessedLayout notProcessedLayoutFor(const std::optional<PimItem>& item, bool unreadablePicture) {
    // An empty optional equals none of the states, so a missing item falls through to the final
    // waiting layout.
    const auto state = item ? std::optional(item->processingState()) : std::nullopt;
    if (state == PimItemProcessingStates::cloudRejected)
        return {true, "exclamationmark.icloud",
                "The cloud service could not convert this file. It will only be tried again if the file changes or "
                "you retry it manually."};
    if (state == PimItemProcessingStates::cloudFailed)
        return {true, "exclamationmark.icloud",
                "The cloud conversion of this file has failed. This can happen due to server issues or temporary "
                "network problems."};
    // Must precede the plain notSupported case, which would otherwise claim the file type is the
    // problem.
    if (state == PimItemProcessingStates::notSupported && unreadablePicture)
        return {true, "exclamationmark.triangle", "This file can't be read. It may be damaged."};
    if (state == PimItemProcessingStates::notSupported)
        return {true, "xmark.octagon", "This file type is not supported yet."};
    if (state == PimItemProcessingStates::cloudProcessing)
        return {false, "cloud", "It normally takes between 10-15 minutes to get an available queue on the cloud."};
    return {false, "doc.badge.gearshape", "This file is not processed yet."};
}

} // namespace trovix::ui::detail
