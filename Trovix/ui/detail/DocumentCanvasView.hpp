#pragma once
// DocumentCanvasView — one page of the shown document: the page picture at
// the detail model's zoom and, over it, the recognised word rectangles of the
// page that match the query (the hit rectangles of the transcript model),
// filled in the style's hit colour and, while the global state asks for it,
// pulsing. It carries the selection overlay (a child widget over the whole
// page), holds the user's selection and the text recognised in it, and builds
// the context menu.
//
//   (1) The canvas is 480 × zoom points wide and 480 × heightRatio × zoom
//       high (layoutImage); without a picture it has no size. The picture is
//       drawn from a copy made at the canvas' size in device pixels, scaled
//       down by averaging (pictureForView): a page picture is drawn large and
//       shrunk to a third or less, where plain interpolation turns small
//       text into noise. The width it is drawn at goes to the model, which
//       loads a sharper picture when the page is drawn larger than its
//       picture.
//   (2) ocrShapeLayers() are the quads drawn, rectangle i in layer i: at most
//       100, none while the overlay is hidden or the canvas has no size.
//       They are rebuilt when the hit rectangles, the pulse switch or the
//       scale setting ("scaleAnimateOcrRectsKey") change, and moved when the
//       canvas is resized (a zoom), so the pulse keeps running.
//   (3) Pulsing hits fade between 0.3 and 0.8 (0.6 s each way); up to five of
//       them also grow by 8 % about their centres. A step of the pulse
//       repaints the hits' bounds only (pulseRepaintRect), from the picture
//       already at the canvas' size: an idle page with its hits costs the
//       processor next to nothing. The pulse pauses, its frame kept, while
//       the canvas is hidden (its window too, minimised) or its window is
//       not the active one, and goes on when both hold again.
//   (4) The selection (relativeRect, page-relative, top-left origin) stays on
//       the same part of the page when the zoom changes. Finishing or moving
//       it recognises the picture under it (OcrManager); a text is handed to
//       the global state as a new transcript block, an empty result clears
//       the selection one second later.
//
// Main thread. The canvas reads the models; it loads nothing itself.

#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "Trovix/processing/OcrManager.hpp"
#include "TrovixGlobal/OcrRect.hpp"

#include <QImage>
#include <QPolygonF>
#include <QRegion>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace platform {
class SettingsStore;
}
namespace trovix::style {
class PimStyle;
}
namespace trovix::state {
class GlobalStateViewModel;
}

namespace trovix::models::detail {
class TranscriptSearchResultsViewModel;
}

namespace trovix::ui::detail {

class SelectionOverlayView;
class PannableScrollArea;

class DocumentCanvasView : public QWidget {
    Q_OBJECT
public:
    /// One drawn hit rectangle.
    struct HitLayer {
        QPolygonF quad;     ///< canvas points
        bool scale = false; ///< also pulses in scale
    };

    /// The models, the style and the settings must outlive the canvas.
    DocumentCanvasView(models::detail::DetailsViewModel& details,
                       models::detail::TranscriptSearchResultsViewModel& transcript, state::GlobalStateViewModel& gs,
                       const style::PimStyle& style, platform::SettingsStore& settings, QWidget* parent = nullptr);
    ~DocumentCanvasView() override;

    /// Rule 1: sizes the canvas to the page and shows the page picture.
    void layoutImage();
    void rebuildOcrLayers();
    void repositionOcrLayers();
    const std::vector<HitLayer>& ocrShapeLayers() const { return layers; }
    bool showOcrRects() const { return showRects; }
    /// True while the hit rectangles pulse (also while the pulse is paused).
    bool isPulsing() const { return pulse.state() != QAbstractAnimation::Stopped; }
    /// True while the pulse's steps run (rule 3).
    bool isPulseRunning() const { return pulse.state() == QAbstractAnimation::Running; }

    // --- Selection (rule 4) -----------------------------------------------------
    const QRectF& relativeRect() const { return relative; }
    const QString& ocrResult() const { return result; }
    void updateSelection(QPointF start, QPointF current);
    void finishSelection(QPointF start, QPointF end);
    void moveSelection(double dx, double dy);
    void clearSelection();
    void recognizeSelection();
    SelectionOverlayView* selectionOverlay() const { return overlay; }
    /// The colour of the user's selection.
    QColor selectionColor() const;
    /// Opens the transcript beside the page when it is hidden.
    void openTranscriptWhenHidden();

    /// The scroll view that panning gestures over the page go to.
    void setScrollView(PannableScrollArea* view) { scrollArea = view; }
    PannableScrollArea* scrollView() const { return scrollArea; }

    /// The context menu; null when it would have no entries.
    std::unique_ptr<QMenu> contextMenu();

    // --- Menu actions -------------------------------------------------------------
    void showInFinder();
    void triggerQuickLook();
    void toggleAnimations();
    void toggleOverlay();
    void copyOcrResult();
    void searchOcrResult();
    void clearRect() { clearSelection(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setLayers(const std::vector<OcrRect>& rects, bool restyle);
    void updatePulse();
    bool scaleAnimateSetting() const;
    void onScaleSettingChanged();

    models::detail::DetailsViewModel& details;
    models::detail::TranscriptSearchResultsViewModel& transcript;
    state::GlobalStateViewModel& gs;
    const style::PimStyle& style;
    platform::SettingsStore& settings;
    processing::OcrManager ocrManager;

    models::detail::DetailImage page;  ///< the picture shown; keeps image's pixels alive
    QImage image;      ///< a view of page's pixels
    QImage shown;      ///< image at the canvas' size in device pixels
    std::vector<HitLayer> layers;
    QRegion pulseArea;       ///< what a pulse step repaints: the layers' pulseRepaintRects
    QVariantAnimation pulse; ///< 0 ... 1 ... 0 over 1.2 s while pulsing
    bool onScreen = false;   ///< between a show and a hide event
    SelectionOverlayView* overlay = nullptr;
    PannableScrollArea* scrollArea = nullptr;
    QRectF relative;
    QString result;
    bool showRects = true;
    std::optional<bool> lastScaleAnimateValue;
    std::uint64_t scaleListener = 0;
    std::optional<std::uint64_t> clearTimer;
    // Work queued on the scheduler holds a weak reference to this.
    std::shared_ptr<DocumentCanvasView*> lifetime;
};

} // namespace trovix::ui::detail
