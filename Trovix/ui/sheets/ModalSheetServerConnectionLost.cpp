/*
 * Shows a fixed-size notice whose warning symbol pulses for as long as the sheet exists. An
 * animation runs a phase between 0 and 1, turns round each time it finishes, and requests a
 * repaint on each change; painting derives opacity and scale from that phase. The texts and
 * buttons are built once, and the buttons share their actions with the Escape and Ctrl+Q keys.
 */
#include "Trovix/ui/sheets/ModalSheetServerConnectionLost.hpp"

#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace trovix::ui {

namespace {

constexpr int warningSymbolSize = 80;

/// The warning symbol, swinging between full size and opacity and 1.05 times
/// the size at opacity 0.3, each swing eased out over 0.5 s.
class PulsingWarning : public QWidget {
public:
    PulsingWarning(const style::PimStyle& style, QWidget* parent) : QWidget(parent), style(style) {
        setObjectName("exclamationmark.triangle.fill");
        // The largest swing is 80 × 1.05 = 84 pixels; the extra one makes up for the cut-off
        // fraction, so the widget's edge doesn't clip the symbol.
        const int room = static_cast<int>(warningSymbolSize * 1.05) + 1;
        setFixedSize(room, room);
        pulse.setStartValue(0.0);
        pulse.setEndValue(1.0);
        pulse.setDuration(500);
        // A backward run retraces the same curve, so it leaves phase 1 slowly and is fastest near
        // phase 0.
        pulse.setEasingCurve(QEasingCurve::OutQuad);
        // The direction must change before start(), because a stopped animation begins at the end
        // its direction calls for: phase 0 going forward, phase 1 going backward. Without the
        // change, the symbol would jump back to phase 0 after each run.
        connect(&pulse, &QVariantAnimation::finished, this, [this] {
            pulse.setDirection(pulse.direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                : QAbstractAnimation::Forward);
            pulse.start();
        });
        connect(&pulse, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        pulse.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // 0: scale 1.05 at opacity 0.3; 1: scale 1.0 at opacity 1.0.
        const double phase = pulse.currentValue().toDouble();
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // Halfway, at phase 0.5, the opacity is 0.65 and the scale below is 1.025, which draws the
        // symbol 82 pixels wide.
        p.setOpacity(0.3 + 0.7 * phase);
        // Moving the origin to the centre first and back by half the unscaled symbol afterwards
        // makes it grow evenly in all directions instead of away from the top left corner.
        p.translate(width() / 2.0, height() / 2.0);
        const double scale = 1.05 - 0.05 * phase;
        p.scale(scale, scale);
        p.translate(-warningSymbolSize / 2.0, -warningSymbolSize / 2.0);
        p.drawPixmap(0, 0,
                     ula::views::symbolPixmap("exclamationmark.triangle.fill", warningSymbolSize,
                                              ula::views::toQColor(style.secondary()), devicePixelRatioF()));
    }

private:
    const style::PimStyle& style;
    QVariantAnimation pulse;
};

} // namespace

ModalSheetServerConnectionLost::ModalSheetServerConnectionLost(const style::PimStyle& style,
                                                               models::sheets::SheetHost& host, QWidget* parent)
    : QWidget(parent) {
    setObjectName("ModalSheetServerConnectionLost");
    setFixedSize(400, 240);
    useSheetBackground(this, style);

    auto* layout = new QVBoxLayout(this);
    auto* message = new QHBoxLayout;
    auto* warning = new PulsingWarning(style, this);
    applyPimSecondary(warning, style);
    message->addWidget(warning, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    auto* title = sheetTitle(style, sheetText("Connection lost"), this);
    texts->addWidget(title);
    texts->addSpacing(4);
    texts->addWidget(secondaryLabel(style, sheetText("The files at path"), this));
    // The placeholder and its line break stay outside the translated text, so the translation key
    // is the sentence alone.
    texts->addWidget(secondaryLabel(style, QStringLiteral("n/a\n") + sheetText("are not available any more."), this));
    texts->addWidget(secondaryLabel(
        style, sheetText("Reestablish the connection and restart the app afterwards to continue."), this));
    texts->addStretch(1);
    message->addLayout(texts, 1);
    layout->addLayout(message);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    // A visible title makes addCloseKey() return a button, which can go straight into the layout;
    // with an empty title it would return null.
    buttons->addWidget(addCloseKey(this, style, host, CloseTiming::atOnce, sheetText("Ignore")));
    buttons->addStretch(1);
    buttons->addWidget(addQuitKey(this, style, host, sheetText("Quit")));
    layout->addLayout(buttons);
}

} // namespace trovix::ui
