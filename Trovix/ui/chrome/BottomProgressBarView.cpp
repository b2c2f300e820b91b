#include "Trovix/ui/chrome/BottomProgressBarView.hpp"

#include "Platform/Scheduler.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStyleOptionProgressBar>
#include <QWindow>

#include <chrono>

namespace trovix::ui {

namespace {

// The stripes move 60 px a second, as the style's own bar without end;
// they are drawn 15 times a second, so the main thread paints the bar a
// quarter as often as the style's animation would.
constexpr double stripeSpeed = 60;
constexpr double framesPerSecond = 15;
// The stripes repeat every stripePeriod pixels.
constexpr int stripePeriod = 22;

double secondsNow() {
    const auto now = platform::Scheduler::shared().clock().now();
    return std::chrono::duration<double>(now.time_since_epoch()).count();
}

} // namespace

/// The bar. While busy it shows the style's full bar with the diagonal
/// stripes of the style's bar without end drawn over it, moved by its own
/// frames on the shared scheduler: only while it is on screen, and each frame
/// repaints only the stripes' rectangle. (The style's own animation would
/// repaint the bar 60 times a second on a timer of its own.)
class BottomProgressBarView::StripedBar : public QProgressBar {
public:
    void setStriped(bool value) {
        if (striped == value) return;
        striped = value;
        startedAt = secondsNow();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        if (striped) { // the full bar, the stripes over it
            option.minimum = 0;
            option.maximum = 1;
            option.progress = 1;
        }
        style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
        if (!striped) return;
        drawStripes(painter, option);
        scheduleFrame();
    }

private:
    QRect contentsRect(const QStyleOptionProgressBar& option) const {
        return style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    }

    /// The style's stripes of a bar without end (the lighter tint, half
    /// transparent, 9 px wide, on pixel centres), `step` pixels along.
    void drawStripes(QPainter& painter, const QStyleOptionProgressBar& option) const {
        const QRect contents = contentsRect(option);
        const QRect bar(contents.left(), contents.top(), contents.width() - 1, contents.height() - 1);
        const int step = static_cast<int>((secondsNow() - startedAt) * stripeSpeed) % stripePeriod;
        QColor stripe = option.palette.color(QPalette::Highlight).lighter(120);
        stripe.setAlpha(120);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.translate(0.5, 0.5);
        painter.setPen(QPen(stripe, 9.0));
        painter.setClipRect(bar.adjusted(1, 1, -1, -1));
        for (int x = bar.left() - contents.height(); x < contents.right(); x += stripePeriod)
            painter.drawLine(x + step, bar.bottom() + 1, x + contents.height() + step, bar.top() - 2);
        painter.restore();
    }

    /// Whether a frame would show: busy, shown, in an exposed window and
    /// not covered by the widgets above it.
    bool onScreen() const {
        const QWindow* window = this->window()->windowHandle();
        return striped && isVisible() && window && window->isExposed() && !visibleRegion().isEmpty();
    }

    /// The next frame, unless one is due already. A frame that would not
    /// show ends the frames; the next paint (the bar shown or uncovered
    /// again) starts them again.
    void scheduleFrame() {
        if (framePending) return;
        framePending = true;
        ula::runOnMainQueue(1 / framesPerSecond, false, [self = QPointer<StripedBar>(this)] {
            if (!self) return;
            self->framePending = false;
            if (!self->onScreen()) return;
            QStyleOptionProgressBar option;
            self->initStyleOption(&option);
            self->update(self->contentsRect(option));
        });
    }

    bool striped = false;
    bool framePending = false;
    double startedAt = 0;
};

BottomProgressBarView::BottomProgressBarView(const style::PimStyle& style, QWidget* parent)
    : QWidget(parent), style(style), progress(new StripedBar) {
    progress->setTextVisible(false);
    progress->setMaximumWidth(60);
    progress->setFixedHeight(8);
    progress->setAttribute(Qt::WA_TransparentForMouseEvents); // clicks belong to the whole row
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 1, 8, 1);
    row->addWidget(progress, 0, Qt::AlignVCenter);
    setFixedHeight(10);
    setCursor(Qt::PointingHandCursor);
    setProcessingBusy(false);
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, &BottomProgressBarView::applyTint);
    applyTint();
}

QProgressBar* BottomProgressBarView::bar() const {
    return progress;
}

void BottomProgressBarView::setProcessingBusy(bool value) {
    busy = value;
    if (busy) {
        progress->setRange(0, 0); // runs without end
    } else {
        progress->setRange(0, 1);
        progress->setValue(1);
    }
    progress->setStriped(busy);
}

void BottomProgressBarView::applyTint() {
    QPalette p = progress->palette();
    p.setColor(QPalette::Highlight, ula::views::toQColor(style.tint()));
    progress->setPalette(p);
}

void BottomProgressBarView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT sheetRequested();
}

} // namespace trovix::ui
