/*
 * Shows one page with its search hits and the user's selection, and turns the selected part into
 * text. layoutImage() takes picture and zoom from the detail model and sizes the widget. The hit
 * quads depend on that size, so it then moves or rebuilds them. Quads and the region the pulse
 * repaints are both made in setLayers(), while updatePulse() alone starts, pauses, resumes or
 * stops the animation. The selection is kept relative to the page and cropped from the full
 * picture for recognition, whose answer arrives later in a callback. Work that can outlive the
 * widget checks the weak lifetime pointer before touching it.
 */
#include "Trovix/ui/detail/DocumentCanvasView.hpp"

#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/models/detail/TranscriptSearchResultsViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/detail/DetailRules.hpp"
#include "Trovix/ui/detail/OpenWithMenu.hpp"
#include "Trovix/ui/detail/SelectionOverlayView.hpp"
#include "Trovix/ui/detail/internal/Texts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QWindow>

#include <chrono>
#include <cstring>

namespace trovix::ui::detail {
using internal::text;

namespace {

/// `s` without spaces and tabs at both ends; line breaks stay.
QString trimmedSpacesAndTabs(const QString& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(s[begin])) ++begin;
    while (end > begin && blank(s[end - 1])) --end;
    // A string of blanks only ends the first loop with begin == end, so the second loop does
    // nothing and the result is empty.
    return s.mid(begin, end - begin);
}

/// The pixels of `source` inside `area` (which lies within it).
processing::Bitmap cropped(const processing::Bitmap& source, const QRect& area) {
    processing::Bitmap piece;
    piece.width = area.width();
    piece.height = area.height();
    // The cast comes first so that the product is computed in size_t and not in int.
    piece.rgba.resize(static_cast<std::size_t>(piece.width) * piece.height * 4);
    for (int row = 0; row < piece.height; ++row) {
        // Source rows follow each other without padding, 4 bytes a pixel. With a source 100 pixels
        // wide and an area at (10, 5), row 0 starts at byte (5 * 100 + 10) * 4 = 2040.
        const auto* from = source.rgba.data() + (static_cast<std::size_t>(area.y() + row) * source.width + area.x()) * 4;
        std::memcpy(piece.rgba.data() + static_cast<std::size_t>(row) * piece.width * 4, from,
                    static_cast<std::size_t>(piece.width) * 4);
    }
    return piece;
}

} // namespace

DocumentCanvasView::DocumentCanvasView(models::detail::DetailsViewModel& details,
                                       models::detail::TranscriptSearchResultsViewModel& transcript,
                                       state::GlobalStateViewModel& gs, const style::PimStyle& style,
                                       platform::SettingsStore& settings, QWidget* parent)
    : QWidget(parent), details(details), transcript(transcript), gs(gs), style(style), settings(settings),
      showRects(settings.boolValue(SettingsKeys::showOcrRectsKey, true)),
      lifetime(std::make_shared<DocumentCanvasView*>(this)) {
    setObjectName(QStringLiteral("DocumentCanvasView"));
    resize(0, 0);
    overlay = new SelectionOverlayView(this);
    overlay->setGeometry(rect());

    // Hits fade from 0.3 to 0.8 and back: progress 0 → 1 → 0.
    pulse.setStartValue(0.0);
    pulse.setKeyValueAt(0.5, 1.0);
    pulse.setEndValue(0.0);
    pulse.setDuration(1200);
    pulse.setLoopCount(-1);
    pulse.setEasingCurve(QEasingCurve::InOutSine);
    connect(&pulse, &QVariantAnimation::valueChanged, this, [this] { update(pulseArea); });

    // The window that has the keyboard changes: the pulse rests while it is another.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &DocumentCanvasView::updatePulse);
    // Queued, so the rebuild runs from the event loop after the model has finished its change.
    // Until then the layers may belong to an older list of rectangles.
    connect(&transcript, &models::detail::TranscriptSearchResultsViewModel::ocrRectsChanged, this,
            &DocumentCanvasView::rebuildOcrLayers, Qt::QueuedConnection);
    connect(&gs, &state::GlobalStateViewModel::animateOcrRectsChanged, this, &DocumentCanvasView::rebuildOcrLayers,
            Qt::QueuedConnection);
    // Stored before the listener is added, so its first call already has a value to compare with.
    lastScaleAnimateValue = scaleAnimateSetting();
    std::weak_ptr<DocumentCanvasView*> weak = lifetime;
    // The listener holds no strong reference and does nothing but post to the main executor. The
    // canvas is looked up there, and a task that runs after the destructor finds nothing.
    scaleListener = settings.addListener(SettingsKeys::scaleAnimateOcrRectsKey, [weak](const std::string&) {
        platform::mainExecutor().post([weak] {
            if (const auto canvas = weak.lock()) (*canvas)->onScaleSettingChanged();
        });
    });
    rebuildOcrLayers();
}

// Removing the listener and cancelling the timer stop new work. Resetting lifetime makes tasks
// already queued, and a recognition still under way, give up before they reach a member.
DocumentCanvasView::~DocumentCanvasView() {
    settings.removeListener(scaleListener);
    if (clearTimer) platform::Scheduler::shared().cancel(*clearTimer);
    lifetime.reset();
}

bool DocumentCanvasView::scaleAnimateSetting() const {
    return settings.boolValue(SettingsKeys::scaleAnimateOcrRectsKey, true);
}

// A notification that leaves the value unchanged ends here, without rebuilding the layers.
void DocumentCanvasView::onScaleSettingChanged() {
    const bool now = scaleAnimateSetting();
    if (lastScaleAnimateValue == now) return;
    lastScaleAnimateValue = now;
    rebuildOcrLayers();
}

void DocumentCanvasView::layoutImage() {
    const models::detail::DetailImage& picture = details.imageObject();
    const auto& ratio = details.heightRatio();
    if (picture && !picture->empty() && ratio) {
        // By rule 1, zoom 1.5 with a height ratio of 1.4 gives 720 × 1008 points. At a device
        // pixel ratio of 2 the model is then told that 1440 pixels of width are needed.
        const QSizeF size = canvasSizeFor(details.zoomLevel(), ratio);
        resize(qRound(size.width()), qRound(size.height()));
        // QImage's constructor from a pixel pointer copies nothing, so page has to hold the bitmap
        // for as long as image is in use.
        page = picture;
        image = QImage(page->rgba.data(), page->width, page->height, page->width * 4, QImage::Format_RGBA8888);
        // Reads the widget's size, so it has to follow the resize above.
        shown = pictureForView(image, QWidget::size(), devicePixelRatioF());
        // A picture drawn larger than it was made is asked for at full size.
        details.setPictureWidthNeeded(qRound(size.width() * devicePixelRatioF()));
        overlay->setGeometry(rect());
        // Existing layers are only moved, which leaves the pulse at its frame. No layers but some
        // hits is the case after a canvas without size, and there they must be created.
        if (!layers.empty())
            repositionOcrLayers();
        else if (!transcript.ocrRects().empty())
            rebuildOcrLayers();
    } else {
        // The hit layers stay until the next rebuild.
        image = QImage();
        shown = QImage();
        // Let go after image, which points into its pixels.
        page.reset();
        resize(0, 0);
        overlay->setGeometry(rect());
    }
    update();
}

void DocumentCanvasView::rebuildOcrLayers() {
    setLayers(rectsToDraw(transcript.ocrRects(), showRects, size()), true);
}

// Asks for the rectangles as if the overlay were on. This cannot bring hidden hits back, because
// setLayers() without a rebuild never changes the number of layers.
void DocumentCanvasView::repositionOcrLayers() {
    if (width() <= 0 || height() <= 0) return;
    setLayers(rectsToDraw(transcript.ocrRects(), true, size()), false);
}

// With rebuild the number of layers follows rects; without it only the quads and scale flags of
// existing layers are rewritten. The scale flag is one decision for the whole set, taken from the
// number of rectangles and the setting.
void DocumentCanvasView::setLayers(const std::vector<OcrRect>& rects, bool rebuild) {
    const bool scale = scalePulse(rects.size(), scaleAnimateSetting());
    if (rebuild) layers.resize(rects.size());
    // Both bounds are needed: a move can run while a changed hit list still waits for its queued
    // rebuild. With 3 layers and 5 rectangles, only the first 3 are used.
    for (std::size_t i = 0; i < layers.size() && i < rects.size(); ++i)
        layers[i] = {hitQuad(rects[i], size()), scale};
    // Built anew each time, since the pulse repaints nothing outside it and moved quads would
    // otherwise keep their old area.
    pulseArea = QRegion();
    for (const HitLayer& layer : layers) pulseArea += pulseRepaintRect(layer.quad, layer.scale);
    if (rebuild) updatePulse();
    update();
}

// Brings the animation in line with the switch, the layers and the window. It can be called at any
// time, as a state that already fits is left alone.
void DocumentCanvasView::updatePulse() {
    if (!gs.animateOcrRects() || layers.empty()) return pulse.stop();
    const QWindow* shownIn = window()->windowHandle();
    const bool seen = onScreen && shownIn && shownIn->isActive();
    switch (pulse.state()) {
    case QAbstractAnimation::Running:
        if (!seen) pulse.pause();
        return;
    case QAbstractAnimation::Paused:
        if (seen) pulse.resume();
        return;
    case QAbstractAnimation::Stopped:
        // Started even when unseen, because a stopped animation cannot be paused. isPulsing() is
        // then true and the hits are painted at the first frame until the window is active.
        pulse.start();
        if (!seen) pulse.pause();
        return;
    }
}

void DocumentCanvasView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    onScreen = true;
    updatePulse();
}

// Also when the window is minimised.
void DocumentCanvasView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    onScreen = false;
    updatePulse();
}

void DocumentCanvasView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // One to one: the picture is at the canvas' size in device pixels.
    if (!shown.isNull()) painter.drawImage(QPointF(0, 0), shown);
    if (layers.empty()) return;
    painter.setRenderHint(QPainter::Antialiasing);

    // A paused pulse counts as pulsing, so the hits keep the animated colour and their last
    // opacity.
    const bool pulsing = isPulsing();
    QColor fill = ula::views::toQColor(
        style.markColor(pulsing ? style::MarkColor::animatedOcrRectsColor : style::MarkColor::ocrRectsColor));
    fill.setAlphaF(0.5f);
    const double progress = pulsing ? pulse.currentValue().toDouble() : 0.0;
    // Multiplies with the fill's own alpha of 0.5, so the hits cover between 0.15 and 0.4. The
    // picture is already drawn and stays opaque.
    if (pulsing) painter.setOpacity(0.3 + 0.5 * progress);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    for (const HitLayer& layer : layers) {
        if (pulsing && layer.scale) {
            const QRectF box = layer.quad.boundingRect();
            const QPointF centre = box.center();
            const double factor = pulseScale(progress, box.size());
            // Without save and restore, each hit's transform would add to that of the hit before
            // it.
            painter.save();
            // The quad is moved to the origin, scaled and moved back, so its centre stays put.
            // With the centre at x = 100 and a factor of 1.08, a corner at 150 lands on 154.
            painter.translate(centre);
            painter.scale(factor, factor);
            painter.translate(-centre);
            painter.drawPolygon(layer.quad);
            painter.restore();
        } else {
            painter.drawPolygon(layer.quad);
        }
    }
}

// --- Selection -------------------------------------------------------------------

void DocumentCanvasView::updateSelection(QPointF start, QPointF current) {
    if (width() <= 0 || height() <= 0) return;
    relative = trovix::ui::detail::updatedSelection(relative, start, current, size());
    overlay->update();
}

// The rectangle has to be final before recognizeSelection(), which crops from it.
void DocumentCanvasView::finishSelection(QPointF start, QPointF end) {
    if (width() <= 0 || height() <= 0) return;
    openTranscriptWhenHidden();
    relative = finishedSelection(relative, start, end, size());
    overlay->update();
    recognizeSelection();
}

QColor DocumentCanvasView::selectionColor() const {
    return ula::views::toQColor(style.markColor(style::MarkColor::userOcrTextSelectionColor));
}

void DocumentCanvasView::openTranscriptWhenHidden() {
    if (gs.transcriptVisibleType() == state::TranscriptVisibleTypes::hidden)
        gs.setTranscriptVisibleType(state::TranscriptVisibleTypes::split);
}

// Only shifts the rectangle. The result remains that of the former place until
// recognizeSelection() is called.
void DocumentCanvasView::moveSelection(double dx, double dy) {
    if (width() <= 0 || height() <= 0) return;
    relative = movedSelection(relative, dx, dy, size());
    overlay->update();
}

void DocumentCanvasView::clearSelection() {
    relative = QRectF();
    result.clear();
    overlay->update();
}

void DocumentCanvasView::recognizeSelection() {
    // A selection made after an empty result is not cleared by that result's timer.
    if (clearTimer) platform::Scheduler::shared().cancel(*clearTimer);
    clearTimer.reset();
    const models::detail::DetailImage& picture = details.imageObject();
    if (relative.isNull() || !picture) return;
    // Cropped from the picture's own pixels and not from shown, so the zoom has no influence on
    // the text.
    const QRect area = cropRectInImage(relative, picture->width, picture->height);
    if (area.isEmpty()) return;
    std::weak_ptr<DocumentCanvasView*> weak = lifetime;
    // The crop is a copy, so the page may change while recognition runs. The weak pointer is
    // tested before anything is reached through this.
    ocrManager.recognize(cropped(*picture, area), [this, weak](const std::string& recognised) {
        if (weak.expired()) return;
        // The menu works with the trimmed text; the global state receives the text as recognised.
        result = trimmedSpacesAndTabs(QString::fromStdString(recognised));
        if (!recognised.empty()) {
            gs.addTranscriptOcrItemSearch(recognised);
            return;
        }
        // The timer only posts to the main executor, where the widget may be touched. Its id is
        // kept so that a new recognition or the destructor can cancel it.
        clearTimer = platform::Scheduler::shared().after(std::chrono::seconds(1), [weak] {
            platform::mainExecutor().post([weak] {
                const auto canvas = weak.lock();
                if (!canvas) return;
                (*canvas)->clearTimer.reset();
                (*canvas)->relative = QRectF();
                (*canvas)->overlay->update();
            });
        });
    });
}

// --- Menu ------------------------------------------------------------------------

std::unique_ptr<QMenu> DocumentCanvasView::contextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    if (const auto& item = details.item()) {
        menu->addAction(ula::views::showInFileManagerText(), this, &DocumentCanvasView::showInFinder);
        menu->addAction(text("Quick Look"), this, &DocumentCanvasView::triggerQuickLook);
        auto* openWith = menu->addMenu(text("Open With"));
        addOpenWithEntries(*openWith, item->url(), maxOpenWithApplications);
        menu->addSeparator();
    }
    // Tests the model's hits and not the layers, which are empty while the overlay is hidden;
    // otherwise "Show Overlay" could not be reached.
    if (!transcript.ocrRects().empty()) {
        menu->addAction(text("Animations"), this, &DocumentCanvasView::toggleAnimations);
        menu->addAction(text(showRects ? "Hide Overlay" : "Show Overlay"), this, &DocumentCanvasView::toggleOverlay);
    }
    if (!relative.isNull()) {
        // QMenu collapses a leading separator by default, so the groups above need not be checked.
        menu->addSeparator();
        if (!result.isEmpty()) {
            menu->addAction(text("Copy"), this, &DocumentCanvasView::copyOcrResult);
            menu->addAction(text("Search") + QStringLiteral(" '") + shortenedForTitle(result) + QStringLiteral("'"),
                            this, &DocumentCanvasView::searchOcrResult);
        }
        menu->addAction(text("Clear Rect"), this, &DocumentCanvasView::clearRect);
    }
    if (menu->actions().isEmpty()) return nullptr;
    return menu;
}

void DocumentCanvasView::showInFinder() {
    if (const auto& item = details.item()) ula::revealInFinder(item->url());
}

// A counter, so each request is a new value even for the same page.
void DocumentCanvasView::triggerQuickLook() { gs.setQuickLookTrigger(gs.quickLookTrigger() + 1); }

// Also turns the overlay on, since a pulse on hidden hits would not be seen.
void DocumentCanvasView::toggleAnimations() {
    gs.setAnimateOcrRects(!gs.animateOcrRects());
    showRects = true;
    rebuildOcrLayers();
}

// Changes this canvas only; the setting that gave the first value is not written.
void DocumentCanvasView::toggleOverlay() {
    showRects = !showRects;
    rebuildOcrLayers();
}

void DocumentCanvasView::copyOcrResult() {
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setText(result);
}

void DocumentCanvasView::searchOcrResult() {
    // Starts from a copy of the current parameters, so only the search text changes.
    SearchParameters parameters = gs.currentSearchParameters();
    // Line breaks become spaces before trimming, so those at the ends go too: "\nnet\ntotal\n"
    // gives "net total".
    parameters.searchText = trimmedSpacesAndTabs(QString(result).replace(u'\n', u' ')).toStdString();
    gs.setSearchParameters(parameters);
}

} // namespace trovix::ui::detail
