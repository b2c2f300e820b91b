#include "UlaViews/ClampedLabel.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ula::views {

namespace {

/// Characters laid out at most, and shown at most in the tool tip: more than
/// any few lines hold, so an endless name costs no more than a long one.
constexpr qsizetype clampedTextLimit = 4096;

QString withinLimit(const QString& text) {
    return text.size() > clampedTextLimit ? text.left(clampedTextLimit) + QChar(0x2026) : text;
}

/// A line as it is shown: without the blanks and the line break it ends with.
QString shownLine(QString line) {
    while (!line.isEmpty() && (line.back().isSpace() || line.back() == QChar::LineSeparator)) line.chop(1);
    return line;
}

} // namespace

ClampedText clampedText(const QString& text, const QFont& font, int width, int maxLines) {
    ClampedText result;
    if (text.isEmpty() || maxLines < 1) return result;
    // QTextLayout breaks a line at U+2028; "\n" would be drawn as a blank.
    QString laidOut = withinLimit(text);
    laidOut.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    laidOut.replace(QChar('\n'), QChar::LineSeparator).replace(QChar('\r'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int lineWidth = std::max(width, 1);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        const int end = line.textStart() + line.textLength();
        if (static_cast<int>(lines.size()) == maxLines - 1 && end < laidOut.size()) {
            // The last line takes what is left, cut with "…"; when that fits
            // (the rest only follows a line break), the line itself gets the "…".
            const QFontMetrics metrics(font);
            const QString rest = laidOut.mid(line.textStart()).replace(QChar::LineSeparator, QChar(' ')).simplified();
            QString last = metrics.elidedText(rest, Qt::ElideRight, lineWidth);
            if (last == rest)
                last = metrics.elidedText(shownLine(laidOut.mid(line.textStart(), line.textLength())) + QChar(0x2026),
                                          Qt::ElideRight, lineWidth);
            lines << last;
            result.elided = true;
            break;
        }
        lines << shownLine(laidOut.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    result.elided = result.elided || text.size() > clampedTextLimit;
    result.lines = static_cast<int>(lines.size());
    result.shown = lines.join(QChar('\n'));
    return result;
}

ClampedLabel::ClampedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(text, parent), full(text), maxLines(maxLines) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false); // the lines are ours
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

int ClampedLabel::heightForWidth(int width) const {
    // Layouts ask again and again for the same width.
    if (width == measuredWidth) return measuredHeight;
    const QMargins margins = contentsMargins();
    const auto fitted = clampedText(full, font(), width - margins.left() - margins.right(), maxLines);
    const int lines = std::max(fitted.lines, 1);
    measuredWidth = width;
    measuredHeight = static_cast<int>(std::ceil(lines * QFontMetricsF(font()).lineSpacing())) + margins.top() +
                     margins.bottom();
    return measuredHeight;
}

QSize ClampedLabel::sizeHint() const {
    // As wide as the text's longest line, but never past 60 average characters:
    // the width is the layout's to give, the height follows it.
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const auto& line : full.split(QChar('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const QMargins margins = contentsMargins();
    const int width = std::min(widest, 60 * metrics.averageCharWidth()) + margins.left() + margins.right() + 1;
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    return {QFontMetrics(font()).horizontalAdvance(QStringLiteral("W\u2026")) + margins.left() + margins.right(),
            QFontMetrics(font()).height() + margins.top() + margins.bottom()};
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ClampedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measuredWidth = -1;
        fit();
        updateGeometry();
    }
}

void ClampedLabel::fit() {
    const auto fitted = clampedText(full, font(), contentsRect().width(), maxLines);
    elided = fitted.elided;
    setText(fitted.shown);
    setToolTip(elided ? withinLimit(full) : QString());
}

} // namespace ula::views
