/*
 * Draws wrapped, read-only text that can be selected and copied. One QTextDocument serves
 * measuring, hit testing and painting; it is laid out only when a different width is asked for,
 * and measured heights are remembered because Qt's layouts ask repeatedly. The selection is a pair
 * of document positions, anchor and position, which mouse and keyboard set and which painting and
 * copying read. A font change discards the layout and the heights.
 */
#include "OrvFeedbackKitUI/FeedbackTextBlock.hpp"

#include "UlaViews/OutsideText.hpp"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>

namespace orv::ui {

FeedbackTextBlock::FeedbackTextBlock(const QString& text, OrvTextRole role, OrvColor color, QWidget* parent)
    : QWidget(parent), original(text), role(role), color(color) {
    document.setUndoRedoEnabled(false);
    document.setDocumentMargin(0);
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(wrapping);
    // The document holds the text with break points added, so anchor and position refer to that
    // text and not to original; selectedText() takes the break points out again.
    document.setPlainText(ula::views::withBreakPoints(text));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::IBeamCursor);
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(text);
    applyFont();
}

void FeedbackTextBlock::applyFont() {
    // The role's size is relative to the font of the window it finally sits in.
    const QFont wanted = orvFont(role, parentWidget() ? parentWidget()->font() : font());
    // setFont() can send a FontChange event, which leads back here through changeEvent(); the
    // comparison ends that.
    if (font() != wanted) setFont(wanted);
    if (document.defaultFont() != font()) {
        document.setDefaultFont(font());
        // Old measurements do not hold for the new font. updateGeometry() makes the surrounding
        // layout ask for the height again.
        laidOutWidth = -1;
        heights.fill({-1, 0});
        updateGeometry();
    }
}

void FeedbackTextBlock::layOut(int width) const {
    // QTextDocument takes a negative text width as "do not wrap", so the width is kept at 1 or
    // more.
    width = std::max(1, width);
    if (width == laidOutWidth) return;
    document.setTextWidth(width);
    document.size(); // lays the whole text out now
    laidOutWidth = width;
    ++passes;
}

// May leave the document laid out for a width other than the widget's, which is why paintEvent()
// and positionAt() call layOut(width()) first. When all slots are taken, the oldest measurement is
// overwritten.
int FeedbackTextBlock::heightForWidth(int width) const {
    for (const auto& [known, height] : heights)
        if (known == width) return height;
    layOut(width);
    // Rounded up, so a height of 40.2 becomes 41 and the last line is not cut off.
    const int height = static_cast<int>(std::ceil(document.size().height()));
    heights[nextHeight] = {width, height};
    nextHeight = (nextHeight + 1) % heights.size();
    return height;
}

QSize FeedbackTextBlock::sizeHint() const {
    // Any width fits: the text wraps to it. The height is the one for the
    // width the text was last laid out for; before any, an estimate, so the
    // hint costs no layout at a width the text never gets.
    constexpr int hintWidth = 400;
    if (laidOutWidth > 0) return {std::min(laidOutWidth, hintWidth), heightForWidth(laidOutWidth)};
    const QFontMetrics metrics(font());
    const auto characters = static_cast<qint64>(document.characterCount()) * metrics.averageCharWidth();
    // One line is added per paragraph for its partly filled end. 1000 characters of 8 pixels in
    // one paragraph give 8000 / 400 + 1 = 21 lines. The 64-bit sum and the upper limit keep very
    // long texts within Qt's widget size.
    const auto lines = characters / hintWidth + document.blockCount();
    return {hintWidth, static_cast<int>(std::min<qint64>(lines * metrics.lineSpacing(), QWIDGETSIZE_MAX))};
}

QSize FeedbackTextBlock::minimumSizeHint() const {
    return {fontMetrics().averageCharWidth() * 4, fontMetrics().height()};
}

// An anchor below 0 means nothing was selected yet. The anchor may lie after the position, as in a
// drag backwards; the cursor accepts both directions.
QString FeedbackTextBlock::selectedText() const {
    if (anchor < 0 || anchor == position) return {};
    QTextCursor cursor(&document);
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    // QTextCursor separates paragraphs with U+2029, which other programs may not show as a line
    // break.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return ula::views::withoutBreakPoints(text);
}

void FeedbackTextBlock::selectAll() {
    anchor = 0;
    QTextCursor end(&document);
    end.movePosition(QTextCursor::End);
    position = end.position();
    update();
}

void FeedbackTextBlock::copy() const {
    // An empty selection leaves the clipboard as it is.
    if (const QString text = selectedText(); !text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

int FeedbackTextBlock::positionAt(const QPoint& point) const {
    layOut(width());
    // FuzzyHit gives the nearest position for a point beside the text; a miss is -1 and becomes 0,
    // since a negative anchor would mean "no selection".
    return std::max(0, document.documentLayout()->hitTest(point, Qt::FuzzyHit));
}

void FeedbackTextBlock::paintEvent(QPaintEvent* event) {
    layOut(width());
    QPainter painter(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The colour is looked up at each painting, so a palette change needs only a repaint and no
    // new layout.
    context.palette.setColor(QPalette::Text, orvColor(color, palette()));
    context.clip = event->rect();
    if (anchor >= 0 && anchor != position) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(&document);
        selection.cursor.setPosition(anchor);
        selection.cursor.setPosition(position, QTextCursor::KeepAnchor);
        selection.format.setBackground(palette().brush(QPalette::Highlight));
        selection.format.setForeground(palette().brush(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    painter.setClipRect(event->rect());
    document.documentLayout()->draw(&painter, context);
}

void FeedbackTextBlock::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Both ends on one position make an empty selection, which clears the old one and starts a
    // drag.
    anchor = position = positionAt(event->position().toPoint());
    update();
}

void FeedbackTextBlock::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || anchor < 0) return QWidget::mouseMoveEvent(event);
    position = positionAt(event->position().toPoint());
    update();
}

void FeedbackTextBlock::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    QTextCursor word(&document);
    word.setPosition(positionAt(event->position().toPoint()));
    word.select(QTextCursor::WordUnderCursor);
    // Moving on with the button held changes only position, so the selection then grows from the
    // word's anchor by characters.
    anchor = word.anchor();
    position = word.position();
    update();
}

void FeedbackTextBlock::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) return copy();
    if (event->matches(QKeySequence::SelectAll)) return selectAll();
    // The base class ignores keys it does not use, so they travel on to the parent widget.
    QWidget::keyPressEvent(event);
}

void FeedbackTextBlock::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction =
        menu.addAction(QCoreApplication::translate("OrvFeedbackKitUI", "Copy"), this, [this] { copy(); });
    copyAction->setEnabled(!selectedText().isEmpty());
    menu.addAction(QCoreApplication::translate("OrvFeedbackKitUI", "Select All"), this, [this] { selectAll(); });
    menu.exec(event->globalPos());
}

void FeedbackTextBlock::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ParentChange) applyFont();
    if (event->type() == QEvent::PaletteChange) update();
}

void FeedbackTextBlock::showEvent(QShowEvent* event) {
    // Checked once more because the parent's font may have changed since the last check.
    applyFont();
    QWidget::showEvent(event);
}

} // namespace orv::ui
