#pragma once
// Text from outside (a mail, a document, a service's reply) as the text
// views show it.
//
// Qt lays a line of a word out by searching the word to its end, so a run
// without a break point is laid out in time that grows with the square of
// its length: a mail of one unbroken run freezes the window. Every view that
// shows such text shows withBreakPoints() of it: a zero-width break point
// (U+200B) in each run of more than outsideTextLongestRun characters without
// white space, so no line is searched further than that and laying out takes
// time linear in the text. What the user copies or the view reports is the
// text without them (withoutBreakPoints).
//
// OutsideTextView is a read-only plain text view that does this on its own.
// Main thread (the widget); the text functions are pure.

#include <QPlainTextEdit>
#include <QString>

#include <vector>

class QMimeData;
class QTextCursor;

namespace ula::views {

/// The longest run a view lays out without a break point.
inline constexpr int outsideTextLongestRun = 64;
/// The break point: a zero-width space.
inline constexpr QChar outsideTextBreak(0x200B);

/// `text` with a break point in every run of more than outsideTextLongestRun
/// characters without white space or a break point; never inside a surrogate
/// pair or before a combining mark.
QString withBreakPoints(const QString& text);
/// The positions (UTF-16, in `text`) before which withBreakPoints(text) puts
/// a break point, ascending.
std::vector<int> breakPointPositions(const QString& text);
/// `text` without break points.
QString withoutBreakPoints(QString text);
/// What a text view copies of the selection of `cursor`: its text, lines
/// ending in line feeds, without break points.
QMimeData* selectionWithoutBreakPoints(const QTextCursor& cursor);

/// A read-only plain text view of outside text; copying gives the text as it
/// came.
class OutsideTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit OutsideTextView(QWidget* parent = nullptr);

    void setOutsideText(const QString& text);
    /// The text shown, without its break points.
    QString outsideText() const;

protected:
    QMimeData* createMimeDataFromSelection() const override;
};

} // namespace ula::views
