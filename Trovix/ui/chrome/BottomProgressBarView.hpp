#pragma once
// BottomProgressBarView: the processing indicator at the right end of the
// main window's bottom bar: a short bar (at most 60 wide, in the style's
// tint) that runs without end while documents are processed and stands full
// and still otherwise. A click anywhere on it asks for the processing sheet
// (sheetRequested), also while nothing is processed. Main thread.

#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

class QProgressBar;

namespace trovix::ui {

class BottomProgressBarView : public QWidget {
    Q_OBJECT
public:
    explicit BottomProgressBarView(const PimStyle& style, QWidget* parent = nullptr);

    bool processingBusy() const { return busy; }
    QProgressBar* bar() const { return progress; }

public Q_SLOTS:
    void setProcessingBusy(bool value);

Q_SIGNALS:
    /// The user clicked the bar: show the processing sheet even when the
    /// automatic one is switched off.
    void sheetRequested();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyTint();

    const PimStyle& style;
    QProgressBar* progress;
    bool busy = false;
};

} // namespace trovix::ui
