#pragma once
// The detail pane's rules as plain functions, so they are tested without a
// window: the page geometry at a zoom, where a hit rectangle lies on the
// canvas, the user's selection in page-relative coordinates, the zoom of the
// Alt wheel and of the fit commands, the choice of the pane's content and the
// layout of the not-processed-yet placeholder.
//
// Coordinates: canvas and view points have their origin at the top left, y
// growing downwards. OcrRect corners are page-relative (0 ... 1) with the
// origin at the bottom left, y upwards. A selection (relativeRect) is
// page-relative with the origin at the top left; the empty rectangle means
// "no selection".

#include "Trovix/models/detail/DetailCommands.hpp"
#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "Trovix/models/search/SearchListHost.hpp"
#include "TrovixGlobal/OcrRect.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <QImage>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace trovix::ui::detail {

// --- Page geometry -----------------------------------------------------------
/// Margin around the page inside the scroll view, on every side.
inline constexpr int pageMargin = 8;
/// Most hit rectangles drawn, and most for which the scale pulse runs.
inline constexpr std::size_t maxVisibleRects = 100;
inline constexpr std::size_t maxRectsForScaleAnimation = 5;

/// The canvas size for a page of `heightRatio` (height / width) at `zoom`;
/// the empty size without a ratio.
QSizeF canvasSizeFor(double zoom, const std::optional<double>& heightRatio);

/// `picture` scaled to `canvas` points at `devicePixelRatio`, by averaging
/// when it shrinks, in the premultiplied format the screen is painted in (so
/// a paint copies its pixels as they are); the null image for a null picture
/// or an empty canvas.
QImage pictureForView(const QImage& picture, QSizeF canvas, qreal devicePixelRatio);

/// The zoom at which body text of 11 points on a page 612 points wide (the
/// pages drawn for notes; A4 is 595) is drawn `textSize` pixels high: page
/// text at the size of the window's own text.
double readableZoom(double textSize);

/// The zoom a page is shown at until the user chooses one: the page with its
/// margins and a vertical scroll bar of `scrollBarExtent` fills `viewWidth`,
/// so no horizontal scroll bar is needed, but grows no larger than
/// readableZoom(textSize); at least the smallest zoom.
double defaultZoom(double viewWidth, int scrollBarExtent, double textSize);

/// The quad of `rect` on a canvas of `canvas` points, corners p0 ... p3 in
/// drawing order (the vertical flip turns the page's bottom-left origin into
/// the canvas' top-left one).
QPolygonF hitQuad(const OcrRect& rect, QSizeF canvas);

/// The rectangles drawn: none when `show` is false or the canvas is empty,
/// else the first maxVisibleRects of `rects`.
std::vector<OcrRect> rectsToDraw(const std::vector<OcrRect>& rects, bool show, QSizeF canvas);

/// True when the drawn rectangles also pulse in scale.
bool scalePulse(std::size_t drawnCount, bool scaleSetting);

/// Farthest a pulsing hit's edges move out, in view points.
inline constexpr double maxPulseOutset = 3;
/// The scale about its centre of a pulsing hit `hit` wide and high at
/// `progress` (0 … 1): up to 1.08, but no more than moves its edges out by
/// maxPulseOutset, so a long line's hit at a high zoom stays on its words.
double pulseScale(double progress, QSizeF hit);
/// What a pulse step of the hit `quad` repaints, in canvas points: its
/// bounds, out by maxPulseOutset when it also scales, and a point more for
/// the antialiased edge.
QRect pulseRepaintRect(const QPolygonF& quad, bool scale);

// --- Selection ---------------------------------------------------------------
/// Size in view points of the selection a click without drag makes.
inline constexpr double clickSelectionWidth = 100;
inline constexpr double clickSelectionHeight = 20;

/// The rectangle spanned by two points, whichever way the drag went.
QRectF spannedRect(QPointF start, QPointF current);
/// The selection while dragging from `start` to `current`: the spanned
/// rectangle made relative; `previous` when it has no area or the canvas is empty.
QRectF updatedSelection(const QRectF& previous, QPointF start, QPointF current, QSizeF canvas);
/// The selection a finished drag makes: the spanned rectangle, or a click's
/// 100 × 20 rectangle at `start` when that has no area; relative.
/// `previous` when the canvas is empty.
QRectF finishedSelection(const QRectF& previous, QPointF start, QPointF end, QSizeF canvas);
/// `relative` moved by (dx, dy) view points, kept on the page.
QRectF movedSelection(const QRectF& relative, double dx, double dy, QSizeF canvas);
/// The selection in view points; empty for an empty canvas.
QRectF selectionInView(const QRectF& relative, QSizeF canvas);
/// The pixels of a `width` × `height` picture under the selection (rows
/// from the top), clipped to the picture; empty when nothing remains.
QRect cropRectInImage(const QRectF& relative, int width, int height);

// --- Zoom ----------------------------------------------------------------------
/// The zoom after an Alt-wheel step of `deltaY` (scroll units: pixels of a
/// touchpad when `precise`, wheel lines otherwise), held in 0.2 ... 5.0.
double wheelZoom(double current, double deltaY, bool precise);

/// A recognised text shortened for a menu title: runs of white space become
/// one blank, ends trimmed, at most 21 characters and then "...".
QString shortenedForTitle(const QString& text);

// --- Pane content --------------------------------------------------------------
enum class DetailContent {
    nothing,         ///< the rules view owns the window: the pane stays empty
    emptyState,      ///< no document; also for search and date-header rows
    document,        ///< the page view of a processed document
    pdfLocked,       ///< a password-protected PDF
    notProcessedYet, ///< waiting for processing, or failed
    tryCloudService, ///< an Office file while the remote conversion is off or not consented to
    folder,          ///< a folder or the "back" row
    mail,            ///< a mail: the mail detail view
};

/// True when `item` can only be shown after the remote conversion: it is being
/// converted or its conversion failed, or it waits for processing and is an
/// Office file the conversion service converts.
bool needsCloudConversion(const PimItem& item);

/// What the pane shows for `item` in `state`. `cloudAllowed`: the conversion is
/// switched on and its consent is current.
DetailContent detailContentFor(const std::optional<PimItem>& item, models::search::UserinterfaceStates state,
                               bool cloudAllowed);

/// The not-processed-yet placeholder's look for the shown item.
struct NotProcessedLayout {
    bool failure = false; ///< failure layout (small icon, no pulse) or waiting layout
    const char* icon = "";
    const char* message = "";
};
/// `unreadablePicture`: the item is a picture that could not be read (isUnreadablePicture).
NotProcessedLayout notProcessedLayoutFor(const std::optional<PimItem>& item, bool unreadablePicture = false);

/// Whether `item`, marked not supported, is a picture of a type we read that
/// did not decode: a picture of such a type is marked so when it did not
/// decode, or when it was skipped for being small (with `smallPicturesSkipped`),
/// which the size its header gives tells (`headerSize`, asked only then;
/// nothing when the header gives none).
bool isUnreadablePicture(const PimItem& item, bool smallPicturesSkipped,
                         const std::function<std::optional<QSize>()>& headerSize);

} // namespace trovix::ui::detail
