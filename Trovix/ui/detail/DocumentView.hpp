#pragma once
// DocumentView — the page view of a processed document: the page canvas in a
// scroll view, a busy spinner while the page loads, and the no-preview
// placeholder when loading ended without a picture. It follows the detail
// model: a new picture or a zoom lays the canvas out again, the busy flag
// shows the spinner over the old page, no picture hides the scroll view.
// The scroll view's size is written to the model's canvasSize, which the fit
// commands read; until the user chose a zoom, the page is shown at the zoom
// that fits the view's width, shrunk or grown up to text of the window's own
// size (the list font size; defaultZoom).
//
// PannableScrollArea keeps a page smaller than the view centred and adds
// hand panning (Ctrl- or Alt-drag anywhere, right drag over the page) and
// zooming with Alt and the wheel (momentum steps of a touchpad are ignored).
// The page sits 8 points in from every edge of the scrolled area.
//
// Main thread.

#include "Trovix/models/detail/DetailsViewModel.hpp"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <optional>

namespace platform {
class SettingsStore;
}
namespace trovix::style {
class PimStyle;
}
namespace trovix::state {
class GlobalStateViewModel;
}
namespace ula::views {
class BusyIndicatorView;
}

namespace trovix::models::detail {
class TranscriptSearchResultsViewModel;
}

namespace trovix::ui::detail {

class DocumentCanvasView;
class DetailsNoPreviewView;

class PannableScrollArea : public QScrollArea {
    Q_OBJECT
public:
    PannableScrollArea(models::detail::DetailsViewModel& details, QWidget* parent = nullptr);

    /// A pan from `globalPosition` (the closed hand shows until panRelease()).
    void panPress(QPointF globalPosition);
    /// The content follows the pointer, held within the scrollable range.
    void panMove(QPointF globalPosition);
    void panRelease();
    bool isPanning() const { return panning; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    models::detail::DetailsViewModel& details;
    std::optional<QPointF> lastDragPoint;
    bool panning = false;
};

class DocumentView : public QWidget {
    Q_OBJECT
public:
    /// The models, the style and the settings must outlive the view.
    DocumentView(models::detail::DetailsViewModel& details,
                 models::detail::TranscriptSearchResultsViewModel& transcript, state::GlobalStateViewModel& gs,
                 const style::PimStyle& style, platform::SettingsStore& settings, QWidget* parent = nullptr);

    DocumentCanvasView* canvasView() const { return canvas; }
    PannableScrollArea* scrollView() const { return scroll; }
    ula::views::BusyIndicatorView* spinner() const { return busy; }
    /// The no-preview placeholder; null while a page or the spinner shows.
    DetailsNoPreviewView* noPreview() const { return noPreviewView; }

    void updateState();
    void layoutCanvas();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNoPreview();
    void dropNoPreview();

    models::detail::DetailsViewModel& details;
    state::GlobalStateViewModel& gs;
    const style::PimStyle& style;
    platform::SettingsStore& settings;
    PannableScrollArea* scroll;
    QWidget* pageHost;
    DocumentCanvasView* canvas;
    ula::views::BusyIndicatorView* busy;
    DetailsNoPreviewView* noPreviewView = nullptr;
};

} // namespace trovix::ui::detail
