#include "Trovix/ui/chrome/BottomProgressBarView.hpp"

#include "UlaViews/StylePalette.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QProgressBar>

namespace trovix::ui {

BottomProgressBarView::BottomProgressBarView(const PimStyle& style, QWidget* parent)
    : QWidget(parent), style(style), progress(new QProgressBar) {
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
    connect(&style, &ula::UlaStyle::styleChanged, this, &BottomProgressBarView::applyTint);
    applyTint();
}

void BottomProgressBarView::setProcessingBusy(bool value) {
    busy = value;
    if (busy) {
        progress->setRange(0, 0); // runs without end
    } else {
        progress->setRange(0, 1);
        progress->setValue(1);
    }
}

void BottomProgressBarView::applyTint() {
    QPalette p = progress->palette();
    p.setColor(QPalette::Highlight, ula::toQColor(style.tint()));
    progress->setPalette(p);
}

void BottomProgressBarView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT sheetRequested();
}

} // namespace trovix::ui
