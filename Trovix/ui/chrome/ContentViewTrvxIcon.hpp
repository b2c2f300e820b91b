#pragma once
// ContentViewTrvxIcon: the application icon in the middle of the main window
// while the application starts. It is drawn 100 × 100 in the style's tint
// (following every change of the style), centred in whatever space it has,
// and pulses: it swells to 1.05 while dimming to 0.75 and back, 0.8 s each
// way (ease in and out), for as long as it is shown. Its overall opacity is
// 1 − initOpacity; the content view raises initOpacity to 1 when start-up is
// done and then removes it. Main thread.

#include "TrovixStyle/PimStyle.hpp"

#include <QVariantAnimation>
#include <QWidget>

namespace trovix::ui {

class ContentViewTrvxIcon : public QWidget {
    Q_OBJECT
public:
    explicit ContentViewTrvxIcon(const style::PimStyle& style, QWidget* parent = nullptr);

    double initOpacity() const { return fadeOut; }
    void setInitOpacity(double value);
    /// The pulse now: the icon's scale (1 … 1.05) and opacity (1 … 0.75).
    double pulseScale() const;
    double pulseOpacity() const;
    bool isPulsing() const { return pulse.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    double pulseProgress() const; ///< 0 … 1, eased

    const style::PimStyle& style;
    double fadeOut = 0;
    QVariantAnimation pulse; ///< 0 → 1 → 0 over 1.6 s, repeated
};

} // namespace trovix::ui
