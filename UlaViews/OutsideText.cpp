/*
 * Splits long runs on the way into a view and joins them again on the way out.
 * breakPointPositions() alone decides where the breaks go and withBreakPoints() inserts them
 * there, while reading the text back and copying a selection both end in withoutBreakPoints().
 */
#include "UlaViews/OutsideText.hpp"

#include <QMimeData>
#include <QTextCursor>

namespace ula::views {

std::vector<int> breakPointPositions(const QString& text) {
    std::vector<int> positions;
    int run = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isSpace() || c == outsideTextBreak) {
            run = 0;
            continue;
        }
        // A run of 130 letters gives 64 and 128: the count restarts at a break and includes the
        // character after it. A low surrogate or a mark puts the break off to the next character
        // that can take one.
        if (run >= outsideTextLongestRun && !c.isLowSurrogate() && !c.isMark()) {
            positions.push_back(i);
            run = 0;
        }
        ++run;
    }
    return positions;
}

QString withBreakPoints(const QString& text) {
    const auto positions = breakPointPositions(text);
    if (positions.empty()) return text;
    QString out;
    out.reserve(text.size() + static_cast<qsizetype>(positions.size()));
    int from = 0;
    for (const int at : positions) {
        out += QStringView(text).mid(from, at - from);
        out += outsideTextBreak;
        from = at;
    }
    out += QStringView(text).mid(from);
    return out;
}

QString withoutBreakPoints(QString text) {
    text.remove(outsideTextBreak);
    return text;
}

// The caller owns the returned object.
QMimeData* selectionWithoutBreakPoints(const QTextCursor& cursor) {
    auto* data = new QMimeData;
    QString text = cursor.selectedText();
    // QTextCursor separates paragraphs with U+2029, not with line feeds.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    data->setText(withoutBreakPoints(text));
    return data;
}

OutsideTextView::OutsideTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
}

void OutsideTextView::setOutsideText(const QString& text) {
    setPlainText(withBreakPoints(text));
}

QString OutsideTextView::outsideText() const {
    return withoutBreakPoints(toPlainText());
}

QMimeData* OutsideTextView::createMimeDataFromSelection() const {
    return selectionWithoutBreakPoints(textCursor());
}

} // namespace ula::views
