/*
 * Draws one clickable tile and turns a click or a key press into one callback. All geometry starts
 * from titleBox: descriptionBox hangs below it, heightForWidth adds the margins, and paintEvent
 * draws into the same boxes, so measured and painted layout agree. Mouse and keyboard both end in
 * tap(), which starts the blur, the press pulse and the callback; a task on the main queue ends
 * the blur.
 */
#include "Trovix/ui/sheets/MainCategoryItemView.hpp"

#include "Trovix/ui/sheets/SheetParts.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QGraphicsBlurEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace trovix::ui {

namespace {
constexpr int padding = 16;
constexpr int iconColumn = 40;
constexpr int iconSize = 30;
constexpr int gap = 8;
constexpr double pressedScale = 0.9;
} // namespace

MainCategoryItemView::MainCategoryItemView(const style::PimStyle& style, std::string iconName, QString buttonTitle,
                                           QString buttonDescription, std::function<void()> callback, QWidget* parent)
    : QWidget(parent), style(style), iconName(std::move(iconName)), buttonTitle(std::move(buttonTitle)),
      buttonDescription(std::move(buttonDescription)), callback(std::move(callback)), pressed(this),
      blur(new QGraphicsBlurEffect(this)) {
    setObjectName("MainCategoryItemView");
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab (or first in its window) and tapped with Space or Return.
    setFocusPolicy(Qt::StrongFocus);
    // The parameters were moved into the members, so the texts are read through this->.
    setAccessibleName(this->buttonTitle);
    setAccessibleDescription(this->buttonDescription);
    ula::views::setAccessibleRole(this, QAccessible::Button);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The effect stays installed; a radius of 0 leaves the tile sharp, and setBlurActive only
    // changes the radius.
    blur->setBlurRadius(0);
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    setGraphicsEffect(blur);
    connect(&pressed, &PressPulse::changed, this, qOverload<>(&QWidget::update));
    connect(&style, &ula::viewmodels::UlaStyle::styleChanged, this, qOverload<>(&QWidget::update));
}

QFont MainCategoryItemView::descriptionFont() const {
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    return small;
}

QRect MainCategoryItemView::titleBox(int width) const {
    // At width 400 the texts get 400 - 32 - 40 - 8 = 320 pixels, starting at x = 64. A very narrow
    // tile still gets 1 pixel, so the wrapping width stays positive.
    const int textWidth = std::max(1, width - 2 * padding - iconColumn - gap);
    const QRect bound =
        QFontMetrics(font()).boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, buttonTitle);
    return {padding + iconColumn + gap, padding, textWidth, bound.height()};
}

QRect MainCategoryItemView::descriptionBox(int width) const {
    const QRect title = titleBox(width);
    // With a height of 0, bottom() + 1 is the end of the title, so callers need no special case
    // and no gap is added.
    if (buttonDescription.isEmpty()) return {title.left(), title.bottom() + 1, title.width(), 0};
    const QRect bound = QFontMetrics(descriptionFont())
                            .boundingRect(QRect(0, 0, title.width(), 100000), Qt::TextWordWrap, buttonDescription);
    return {title.left(), title.bottom() + 1 + gap, title.width(), bound.height()};
}

int MainCategoryItemView::heightForWidth(int width) const {
    // The symbol sets the least height: 16 + 30 + 16 = 62. With a title 20 high and a description
    // 34 high the texts end at 16 + 20 + 8 + 34 = 78, which gives 94.
    return std::max(descriptionBox(width).bottom() + 1, padding + iconSize) + padding;
}

QSize MainCategoryItemView::sizeHint() const {
    return {400, heightForWidth(400)};
}

void MainCategoryItemView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (pressed.isOn()) scaleAbout(p, box, pressedScale);
    paintSheetPanel(p, box, style, 0.1);

    const int middle = height() / 2;
    p.drawPixmap(padding + (iconColumn - iconSize) / 2, middle - iconSize / 2,
                 ula::views::symbolPixmap(iconName, iconSize, ula::views::toQColor(style.tint()), devicePixelRatioF()));
    // The texts as one block, centred in the tile's height.
    const QRect title = titleBox(width());
    const QRect description = descriptionBox(width());
    // In a tile 120 high, texts from 16 to 78 have their centre at 47, so both boxes move down by
    // 60 - 47 = 13.
    const int shift = middle - (title.top() + description.bottom() + 1) / 2;
    p.setPen(ula::views::toQColor(style.secondary()));
    p.drawText(title.translated(0, shift), Qt::TextWordWrap, buttonTitle);
    if (!buttonDescription.isEmpty()) {
        p.setFont(descriptionFont());
        p.drawText(description.translated(0, shift), Qt::TextWordWrap, buttonDescription);
    }
    if (hasFocus()) {
        p.setPen(QPen(ula::views::toQColor(style.tint()), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
    }
}

void MainCategoryItemView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key taps once; its repeats are still accepted, so they don't travel on to the
        // parent.
        if (!event->isAutoRepeat()) tap();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Acts on release, so a press dragged off the tile and let go outside does nothing.
void MainCategoryItemView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

void MainCategoryItemView::tap() {
    setBlurActive(true);
    // The queued task can outlive the tile; the pointer is then null and the task does nothing.
    QPointer<MainCategoryItemView> self(this);
    ula::runOnMainQueue(blurSeconds, false, [self] {
        if (self) self->setBlurActive(false);
    });
    pressed.tap();
    if (callback) callback();
}

void MainCategoryItemView::setBlurActive(bool active) {
    blurActive = active;
    blur->setBlurRadius(active ? 2 : 0);
}

} // namespace trovix::ui
