/*
 * Chooses between page, spinner and placeholder, and connects the size of the scroll view with the
 * zoom of the page. updateState() reads the detail model and makes the choice; layoutCanvas() lets
 * the canvas size itself and fits the host widget around it. In the other direction, eventFilter()
 * reports each new scroll view size to the model and offers a default zoom, and a zoom change
 * comes back through a queued signal to layoutCanvas(). The scroll area turns drags into scroll
 * bar movement and Alt-wheel steps into zoom.
 */
#include "Trovix/ui/detail/DocumentView.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/detail/DetailPlaceholders.hpp"
#include "Trovix/ui/detail/DetailRules.hpp"
#include "Trovix/ui/detail/DocumentCanvasView.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/BusyIndicatorView.hpp"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

namespace trovix::ui::detail {

namespace {

/// The scrolled area: the page 8 points in from every edge, on a faint
/// shadow (black at 0.1, 3 points soft, 1.5 points down). Right clicks in the
/// margin do nothing; left presses go on to the scroll view (Ctrl-drag pans).
class PageHost : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const QRect page(pageMargin, pageMargin, width() - 2 * pageMargin, height() - 2 * pageMargin);
        // A canvas without size leaves the host just two margins wide and high, so the page is
        // empty and no shadow is drawn.
        if (page.isEmpty()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        constexpr int softness = 3;
        // Filled shapes from the largest to the smallest, with alpha 8, 13 and 26. They overlap,
        // so the shadow darkens towards the page, and the canvas covers the middle.
        for (int ring = softness; ring >= 1; --ring) {
            painter.setBrush(QColor(0, 0, 0, 26 / ring));
            painter.drawRoundedRect(QRectF(page).translated(0, 1.5).adjusted(-ring, -ring, ring, ring), ring, ring);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton)
            event->accept();
        else
            event->ignore();
    }
    // Follows the same rule as the press, so both go to the same receiver.
    void mouseReleaseEvent(QMouseEvent* event) override { mousePressEvent(event); }
};

} // namespace

PannableScrollArea::PannableScrollArea(models::detail::DetailsViewModel& details, QWidget* parent)
    : QScrollArea(parent), details(details) {
    setObjectName(QStringLiteral("PannableScrollArea"));
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignCenter);
    // The host keeps the size that layoutCanvas() gives it; a resizable widget would be stretched
    // to the view.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // A screen reader meets the page as a picture, named by its number.
    ula::views::setAccessibleRole(this, QAccessible::Graphic);
    // The index counts from 0, so index 0 is read out as "Page 1".
    const auto name = [this] { setAccessibleName(tr("Page %1").arg(this->details.pageIndex() + 1)); };
    name();
    connect(&details, &models::detail::DetailsViewModel::pageIndexChanged, this, name);
}

void PannableScrollArea::panPress(QPointF globalPosition) {
    lastDragPoint = globalPosition;
    // Override cursors stack, so a second press during a pan must not push another; panRelease()
    // takes back just one.
    if (!panning) QApplication::setOverrideCursor(Qt::ClosedHandCursor);
    panning = true;
}

// Works in steps from the last point. Global positions are needed because the content moves under
// the pointer, and local ones would move with it. A pointer going 10 to the right takes the bar
// from 50 to 40.
void PannableScrollArea::panMove(QPointF globalPosition) {
    if (!panning || !lastDragPoint) return;
    const QPointF delta = globalPosition - *lastDragPoint;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - qRound(delta.x()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() - qRound(delta.y()));
    lastDragPoint = globalPosition;
}

void PannableScrollArea::panRelease() {
    if (panning) QApplication::restoreOverrideCursor();
    panning = false;
    lastDragPoint.reset();
}

void PannableScrollArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        panPress(event->globalPosition());
    else
        QScrollArea::mousePressEvent(event);
}

void PannableScrollArea::mouseMoveEvent(QMouseEvent* event) {
    if (panning)
        panMove(event->globalPosition());
    else
        QScrollArea::mouseMoveEvent(event);
}

// Any button's release ends the pan, and the modifiers are not looked at, so letting go of Ctrl
// first does not leave the closed hand behind.
void PannableScrollArea::mouseReleaseEvent(QMouseEvent* event) {
    if (panning)
        panRelease();
    else
        QScrollArea::mouseReleaseEvent(event);
}

void PannableScrollArea::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::AltModifier)) {
        QScrollArea::wheelEvent(event);
        return;
    }
    // Accepted before the momentum test, so ignored steps do not scroll the page either.
    event->accept();
    if (event->phase() == Qt::ScrollMomentum) return;
    // Some platforms turn an Alt-wheel into a horizontal one.
    const bool precise = !event->pixelDelta().isNull();
    const QPoint raw = precise ? event->pixelDelta() : event->angleDelta();
    const double delta = raw.y() != 0 ? raw.y() : raw.x();
    // A wheel notch is 120 units, so an angle of 240 is passed as 2 steps. Touchpad pixels are
    // passed as they are, with precise telling wheelZoom() which of the two it gets.
    details.setZoomLevel(wheelZoom(details.zoomLevel(), precise ? delta : delta / 120.0, precise));
}

// The host is created before the canvas, which takes it as parent, and setWidget() then hands the
// host to the scroll area. The queued slots read the model when they run, so after several changes
// in a row they see the latest state.
DocumentView::DocumentView(models::detail::DetailsViewModel& details,
                           models::detail::TranscriptSearchResultsViewModel& transcript,
                           state::GlobalStateViewModel& gs, const style::PimStyle& style,
                           platform::SettingsStore& settings, QWidget* parent)
    : QWidget(parent), details(details), gs(gs), style(style), settings(settings),
      scroll(new PannableScrollArea(details, this)), pageHost(new PageHost),
      canvas(new DocumentCanvasView(details, transcript, gs, style, settings, pageHost)),
      busy(new ula::views::BusyIndicatorView(style.tint(), 1.0, this)) {
    setObjectName(QStringLiteral("DocumentView"));
    canvas->setScrollView(scroll);
    canvas->move(pageMargin, pageMargin);
    scroll->setWidget(pageHost);
    scroll->installEventFilter(this);
    busy->setObjectName(QStringLiteral("spinner"));
    busy->hide();
    busy->raise();

    connect(&details, &models::detail::DetailsViewModel::imageObjectChanged, this, &DocumentView::updateState, Qt::QueuedConnection);
    connect(&details, &models::detail::DetailsViewModel::viewIsBusyChanged, this, &DocumentView::updateState, Qt::QueuedConnection);
    connect(&details, &models::detail::DetailsViewModel::zoomLevelChanged, this, &DocumentView::layoutCanvas, Qt::QueuedConnection);
    updateState();
}

// Busy comes first: the old page stays under the spinner and is not laid out again. A picture that
// arrives meanwhile is laid out by the call that follows the end of the busy state.
void DocumentView::updateState() {
    if (details.viewIsBusy()) {
        busy->show();
        scroll->show();
        dropNoPreview();
        return;
    }
    busy->hide();
    if (details.imageObject()) {
        scroll->show();
        dropNoPreview();
        layoutCanvas();
    } else {
        scroll->hide();
        showNoPreview();
    }
}

// The canvas goes first, as the host's size is taken from it. A canvas 480 wide with margins of 8
// gives a host 496 wide.
void DocumentView::layoutCanvas() {
    canvas->layoutImage();
    pageHost->resize(canvas->width() + 2 * pageMargin, canvas->height() + 2 * pageMargin);
    canvas->move(pageMargin, pageMargin);
}

void DocumentView::showNoPreview() {
    // Repeated updates without a picture keep the placeholder that is already there.
    if (noPreviewView) return;
    noPreviewView = new DetailsNoPreviewView(style, gs, details, this);
    noPreviewView->setGeometry(rect());
    noPreviewView->show();
}

// Deleting null does nothing, so this may be called with no placeholder. The pointer is reset
// because showNoPreview() and resizeEvent() test it.
void DocumentView::dropNoPreview() {
    delete noPreviewView;
    noPreviewView = nullptr;
}

// No layout manages the children, so each one is placed here; the spinner is centred on the view,
// not on the page.
void DocumentView::resizeEvent(QResizeEvent*) {
    scroll->setGeometry(rect());
    if (noPreviewView) noPreviewView->setGeometry(rect());
    const QSize spinnerSize = busy->sizeHint();
    busy->setGeometry(QRect(rect().center() - QPoint(spinnerSize.width() / 2, spinnerSize.height() / 2), spinnerSize));
}

bool DocumentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll && event->type() == QEvent::Resize) {
        // Uses the scroll area's outer size, which stays the same when a scroll bar appears. The
        // bar's thickness is given to defaultZoom() separately.
        details.setCanvasSize(QSizeF(scroll->size()));
        details.showDefaultZoom(defaultZoom(scroll->width(), scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent),
                                            settings.doubleValue(SettingsKeys::listFontSizeKey, 13)));
    }
    // The event is only observed here, so the scroll area still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

} // namespace trovix::ui::detail
