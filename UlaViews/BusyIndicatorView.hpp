#pragma once
// BusyIndicatorView: three concentric open rings in one tint that turn at
// different speeds and in alternating directions, and fade in when shown.
//
//   ring    arc     opacity  line width  side     one turn
//   outer   3/4     0.75     4·s         100·s    1.0 s clockwise
//   middle  1/2     0.5      8·s         82·s     1.5 s counter-clockwise
//   inner   1/4     0.25     16·s        48·s     3.0 s clockwise
//
// The rings are drawn scaled by s once more about the centre, so the drawing
// grows with s² while the space it takes grows with s. Shown: it starts
// turning and fades in over 0.25 s; hidden: it stops. Main thread.

#include "UlaViewModels/Color.hpp"

#include <QVariantAnimation>
#include <QWidget>

namespace ula::views {

class BusyIndicatorView : public QWidget {
    Q_OBJECT
public:
    BusyIndicatorView(viewmodels::Color tintColor, double scale, QWidget* parent = nullptr);

    void setTintColor(viewmodels::Color color);
    viewmodels::Color tintColor() const { return tint; }
    double scale() const { return factor; }
    /// True while the rings turn (from showing until hiding).
    bool isAnimating() const { return turning.state() == QAbstractAnimation::Running; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    viewmodels::Color tint;
    const double factor;
    QVariantAnimation turning; ///< elapsed time within the common 3 s period
    QVariantAnimation fading;  ///< opacity 0 → 1
};

} // namespace ula::views
