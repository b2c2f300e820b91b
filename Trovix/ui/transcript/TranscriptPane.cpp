/*
 * Lets the user resize the transcript pane by dragging its edge, and keeps its width, visibility
 * and layout in step with stored state. The drag handle knows nothing of the pane: it writes each
 * new width to the settings store, whose listener has the pane read the setting again and apply it
 * on the main queue. The global state's visible type reaches two places separately, the pane,
 * which shows or hides itself, and its content, which adds or drops the lower half. Each
 * constructor applies the current state once, since the signals tell only of later changes.
 */
#include "Trovix/ui/transcript/TranscriptPane.hpp"

#include "Trovix/models/transcript/TranscriptPaneRules.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/Log.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace trovix::ui::transcript {

// --- TranscriptDragHandle -----------------------------------------------------------

TranscriptDragHandle::TranscriptDragHandle(const style::PimStyle& style, platform::SettingsStore& settings,
                                           QWidget* parent)
    : QWidget(parent), style(style), settings(settings) {
    setObjectName("TranscriptDragHandle");
    setFixedWidth(stripWidth);
    setCursor(Qt::SizeHorCursor);
    setAttribute(Qt::WA_Hover);
}

QColor TranscriptDragHandle::lineColor() const {
    if (!hovering) return palette().color(QPalette::Mid);
    QColor tint = ula::views::toQColor(style.tint());
    tint.setAlphaF(0.5);
    return tint;
}

void TranscriptDragHandle::paintEvent(QPaintEvent*) {
    // The line sits in the middle of the 9 point strip, with 4 points on either side that still
    // take the mouse.
    QPainter(this).fillRect(QRect(4, 0, 1, height()), lineColor());
}

void TranscriptDragHandle::enterEvent(QEnterEvent*) {
    hovering = true;
    update();
}

void TranscriptDragHandle::leaveEvent(QEvent*) {
    hovering = false;
    update();
}

void TranscriptDragHandle::mousePressEvent(QMouseEvent* event) {
    pressed = event->button() == Qt::LeftButton;
    dragging = false;
    // Global coordinates are needed because the handle itself moves while the pane is resized; a
    // position relative to the widget would shift with it.
    pressX = lastX = event->globalPosition().x();
}

// The handle moves with the pane's edge, so each step's translation is taken
// from the previous step and applied to the current width.
void TranscriptDragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed) return;
    const double x = event->globalPosition().x();
    // The threshold holds only until the drag has begun. lastX stays at the press until then, so
    // nothing is lost: pressed at 500, a move to 495 is ignored, and one to 488 passes and hands
    // on the full -12.
    if (!dragging && std::abs(x - pressX) < dragMinimumDistance) return;
    dragging = true;
    const double width = settings.doubleValue(SettingsKeys::transcriptWidthKey, models::transcript::transcriptDefaultWidth);
    try {
        settings.set(SettingsKeys::transcriptWidthKey, models::transcript::draggedTranscriptWidth(width, x - lastX));
    } catch (const platform::SettingsError& error) {
        // A failed write does not end the drag. The step is dropped, as lastX still moves on
        // below.
        ula::logMessage(std::string("[Transcript] width not stored: ") + error.what());
    }
    lastX = x;
}

void TranscriptDragHandle::mouseReleaseEvent(QMouseEvent*) {
    pressed = dragging = false;
}

// --- TranscriptView ---------------------------------------------------------------------

TranscriptView::TranscriptView(const style::PimStyle& style, platform::SettingsStore&, state::GlobalStateViewModel& gs,
                               TranscriptSearchResultsView* results, TranscriptOcrView* blocks, QWidget* parent)
    : QWidget(parent), gs(gs), results(results), divider(new QWidget), blockList(blocks) {
    setObjectName("TranscriptView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    divider->setObjectName("transcriptDivider");
    divider->setFixedHeight(1);
    divider->setStyleSheet(
        QString("background: %1;").arg(ula::views::toQColor(style.secondaryDisabled()).name(QColor::HexArgb)));
    // The layout makes the three widgets children of this view. Both lists have stretch 1 and
    // share the height evenly in split mode; hidden widgets take no room, so otherwise the hit
    // list gets all of it.
    layout->addWidget(results, 1);
    layout->addWidget(divider);
    layout->addWidget(blockList, 1);
    connect(&gs, &state::GlobalStateViewModel::transcriptVisibleTypeChanged, this, &TranscriptView::updateMode);
    updateMode();
}

void TranscriptView::updateMode() {
    const bool split = gs.transcriptVisibleType() == state::TranscriptVisibleTypes::split;
    divider->setVisible(split);
    blockList->setVisible(split);
}

// --- TranscriptPane -------------------------------------------------------------------------

TranscriptPane::TranscriptPane(const style::PimStyle& style, platform::SettingsStore& settings,
                               state::GlobalStateViewModel& gs, models::detail::DetailsViewModel& details,
                               models::detail::TranscriptSearchResultsViewModel& results,
                               models::transcript::TranscriptOcrItemsViewModel& blocks,
                               models::transcript::SearchResultsModifiedManager& marks, QWidget* mailHitList,
                               QWidget* parent)
    : QWidget(parent), settings(settings), gs(gs), handle(new TranscriptDragHandle(style, settings)),
      content(
          new TranscriptView(style, settings, gs,
                             new TranscriptSearchResultsView(style, settings, gs, details, results, marks, mailHitList),
                             new TranscriptOcrView(style, settings, blocks, gs))),
      lifetime(std::make_shared<TranscriptPane*>(this)) {
    setObjectName("TranscriptPane");
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(handle);
    // The handle's width is fixed, so the content takes the rest: 271 of a 280 point pane.
    row->addWidget(content, 1);

    // The store tells on the writer's thread; the width is applied on the main queue.
    widthListener = settings.addListener(SettingsKeys::transcriptWidthKey, [weak = std::weak_ptr(lifetime)](const std::string&) {
        // A queued call can run after the pane is gone. The weak pointer then no longer locks,
        // because `lifetime` died with the pane, and the call does nothing.
        ula::runOnMainQueue([weak] {
            if (const auto self = weak.lock()) (*self)->applyWidth();
        });
    });
    connect(&gs, &state::GlobalStateViewModel::transcriptVisibleTypeChanged, this, &TranscriptPane::updateVisibility);
    applyWidth();
    updateVisibility();
}

TranscriptPane::~TranscriptPane() {
    // The listener has to go before the members do; calls it has already queued are covered by
    // `lifetime`.
    settings.removeListener(widthListener);
}

double TranscriptPane::transcriptWidth() const {
    return settings.doubleValue(SettingsKeys::transcriptWidthKey, models::transcript::transcriptDefaultWidth);
}

void TranscriptPane::applyWidth() {
    // The fraction is cut off only here: a stored 291.7 shows as 291, while the next drag step
    // starts from 291.7 again.
    setFixedWidth(static_cast<int>(transcriptWidth()));
}

// Hiding is always carried out, even without a parent, so a pane hidden early stays hidden when it
// is later put into a window.
void TranscriptPane::updateVisibility() {
    const bool shown = gs.transcriptVisibleType() != state::TranscriptVisibleTypes::hidden;
    // Without a parent, showing would open the pane as a window of its own.
    if (!shown || parentWidget()) setVisible(shown);
}

} // namespace trovix::ui::transcript
