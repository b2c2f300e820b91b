#pragma once
// BottomProgressBarView: the processing indicator at the right end of the
// main window's bottom bar: a short bar (at most 60 wide, in the style's
// tint) that runs without end while documents are processed and stands full
// and still otherwise. A click anywhere on it asks for the processing sheet
// (sheetRequested), also while nothing is processed. Main thread.
//
// While it runs, its stripes move at 15 frames a second on the shared
// scheduler, and only while the bar is on screen (shown, its window exposed,
// not covered); each frame repaints the stripes' rectangle alone.

#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

class QProgressBar;

namespace trovix::ui {

class BottomProgressBarView : public QWidget {
    Q_OBJECT
public:
    explicit BottomProgressBarView(const style::PimStyle& style, QWidget* parent = nullptr);

    bool processingBusy() const { return busy; }
    QProgressBar* bar() const;

public Q_SLOTS:
    void setProcessingBusy(bool value);

Q_SIGNALS:
    /// The user clicked the bar: show the processing sheet even when the
    /// automatic one is switched off.
    void sheetRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class StripedBar;
    void applyTint();

    const style::PimStyle& style;
    StripedBar* progress;
    bool busy = false;
};

} // namespace trovix::ui
