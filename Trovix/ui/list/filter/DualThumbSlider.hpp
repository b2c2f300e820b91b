#pragma once
// DualThumbSlider — a track with two round thumbs that pick a range as two
// fractions (DualThumbSliderState holds the rules).
//
// Mouse: press, drag and release as the state's rules say. Keyboard: the
// slider takes focus with Tab and then moves its active thumb (the lower one
// after Tab, the upper one after Shift+Tab, else the one last pressed);
// Tab and Shift+Tab go from one thumb to the other before they leave the
// slider. Left/Down and Right/Up move the active thumb by 1 % of the track,
// Page Down and Page Up by 10 %, Home and End to the ends.
//
// fractionsChanged follows every movement (drag or key); editingFinished
// comes once when the mouse button is released (also after a press that
// moved nothing) and when a moving key is released. Main thread.

#include "Trovix/ui/list/filter/DualThumbSliderState.hpp"

#include <QColor>
#include <QWidget>

namespace trovix::ui::list {

class DualThumbSlider : public QWidget {
    Q_OBJECT
public:
    explicit DualThumbSlider(QWidget* parent = nullptr);

    const DualThumbSliderState& state() const { return state_; }
    Thumb activeThumb() const { return active; }
    /// Moves the thumbs to values set from outside (rule 3 of the state).
    void followFractions(double lower, double upper);
    void setAccentColor(QColor color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void fractionsChanged(double lower, double upper);
    void editingFinished();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void moved();
    static bool isMovingKey(int key);

    DualThumbSliderState state_;
    Thumb active = Thumb::lower;
    QColor accent;
};

} // namespace trovix::ui::list
