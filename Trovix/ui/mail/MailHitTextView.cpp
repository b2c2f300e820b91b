/*
 * Shows all sections of a mail's hit model in one read-only document, marks the hits and scrolls
 * to the current one. update is the entry: it calls build only when the model or colours differ
 * from those shown, then lays the marks over the text as extra selections. build turns each hit's
 * UTF-8 byte range into document positions and keeps them in ranges by hit id, which both the
 * marking and the scrolling use. The text is shown with break points added, so positions are
 * shifted for them and copying takes them out again.
 */
#include "Trovix/ui/mail/MailHitTextView.hpp"

#include "UlaViews/OutsideText.hpp"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>

namespace trovix::ui::mail {

using trovix::mail::MailHitModel;
using trovix::mail::MailHitSection;

namespace {

// UTF-16 length of the UTF-8 bytes [from, to) of `text`.
int hitUtf16Length(const std::string& text, std::size_t from, std::size_t to) {
    // Both offsets must lie on character boundaries, as a split sequence would decode to
    // replacement characters and spoil the count. An "é" is 2 bytes and 1 unit, an emoji outside
    // the basic plane 4 bytes and 2 units.
    return static_cast<int>(QString::fromUtf8(text.data() + from, static_cast<qsizetype>(to - from)).size());
}

} // namespace

MailHitTextView::MailHitTextView(QWidget* parent) : QTextEdit(parent) {
    setObjectName("mailHitText");
    setAccessibleName(tr("Mail text"));
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    // Must follow setReadOnly, which sets the interaction flags itself and would drop selection by
    // keyboard.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The pane's own background shows through.
    setStyleSheet("QTextEdit { background: transparent; }");
    viewport()->setAutoFillBackground(false);
}

QString MailHitTextView::sectionLabel(const MailHitSection& section) {
    if (section.origin.body) return tr("Message text");
    QString label = section.origin.name ? tr("Attachment “%1”").arg(QString::fromStdString(*section.origin.name))
                                        : tr("Attachment");
    if (section.origin.page) label += QString::fromUtf8(" \u00B7 ") + tr("Page %1").arg(*section.origin.page);
    return label;
}

void MailHitTextView::build(const MailHitModel& model, const Colors& colors) {
    clear();
    ranges.clear();
    QTextCursor cursor(document());
    QTextCharFormat body;
    QFont bodyFont = font();
    bodyFont.setPixelSize(13);
    body.setFont(bodyFont);
    body.setForeground(colors.text);
    QTextCharFormat heading;
    QFont headingFont = font();
    headingFont.setPixelSize(12);
    headingFont.setWeight(QFont::DemiBold);
    heading.setFont(headingFont);
    heading.setForeground(colors.heading);
    for (const auto& section : model.sections) {
        if (!cursor.atStart()) cursor.insertText("\n\n", body);
        if (!section.origin.body) cursor.insertText(sectionLabel(section) + "\n", heading);
        // Taken after the separator and heading, so that hit offsets, which count from the
        // section's text, can be added to it directly.
        const int start = cursor.position();
        const QString text = QString::fromStdString(section.text);
        const auto breaks = ula::views::breakPointPositions(text);
        cursor.insertText(ula::views::withBreakPoints(text), body);
        // A position of the text lies behind the break points before it; a
        // hit's end behind those before its last character.
        const auto shown = [&breaks](int position, bool end) {
            // With breaks at 5 and 9, a hit from 5 to 9 starts at 5 + 1 = 6 and ends at 9 + 1 =
            // 10: the break before its first character and the one after its last stay unmarked.
            // The binary search needs the breaks in ascending order.
            const auto before = end ? std::lower_bound(breaks.begin(), breaks.end(), position)
                                    : std::upper_bound(breaks.begin(), breaks.end(), position);
            return position + static_cast<int>(before - breaks.begin());
        };
        // Hits are in text order within a section: count code units onwards.
        std::size_t countedTo = 0;
        int offset = 0;
        for (const auto& hit : model.hits) {
            if (hit.sectionId != section.id) continue;
            // A hit that begins before the previous one is counted from the section's start again,
            // so order affects the cost but not the result.
            if (hit.range.begin < countedTo) {
                countedTo = 0;
                offset = 0;
            }
            // In "é foo foo" the hits are bytes 3 to 6 and 7 to 10. The first adds 2 units and
            // lands on 2 to 5; the second adds the 4 units from byte 3 to 7 and lands on 6 to 9.
            // Counting resumes at a hit's beginning, not its end, so overlapping hits work too.
            offset += hitUtf16Length(section.text, countedTo, hit.range.begin);
            const int length = hitUtf16Length(section.text, hit.range.begin, hit.range.end);
            ranges[hit.id] = {start + shown(offset, false), start + shown(offset + length, true)};
            countedTo = hit.range.begin;
        }
    }
}

QMimeData* MailHitTextView::createMimeDataFromSelection() const {
    // Qt calls this for copy and for drag, so neither carries the added break points.
    return ula::views::selectionWithoutBreakPoints(textCursor());
}

void MailHitTextView::update(const MailHitModel& model, std::optional<int> currentHit, const Colors& colors) {
    if (!shownModel || *shownModel != model || !shownColors || *shownColors != colors) {
        // Hit ids of another model name other hits, so an equal id must not suppress the scroll.
        if (!shownModel || *shownModel != model) scrolled.reset();
        build(model, colors);
        shownModel = model;
        shownColors = colors;
    }
    QList<QTextEdit::ExtraSelection> marks;
    for (const auto& [id, range] : ranges) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(document());
        mark.cursor.setPosition(range.first);
        mark.cursor.setPosition(range.second, QTextCursor::KeepAnchor);
        mark.format.setBackground(currentHit && *currentHit == id ? colors.currentMark : colors.mark);
        marks.append(mark);
    }
    setExtraSelections(marks);
    // A repeated update for the same hit stops here and leaves the reader's own scroll position
    // alone.
    if (!currentHit || !ranges.contains(*currentHit) || scrolled == currentHit) return;
    scrolled = currentHit;
    const auto range = ranges.at(*currentHit);
    // After the text is laid out, on a later turn of the main loop.
    QTimer::singleShot(0, this, [this, range] {
        QTextCursor cursor(document());
        // The end is made visible first and the beginning last, so a hit taller than the view
        // still shows its beginning.
        cursor.setPosition(range.second);
        setTextCursor(cursor);
        ensureCursorVisible();
        cursor.setPosition(range.first);
        setTextCursor(cursor);
        ensureCursorVisible();
    });
}

} // namespace trovix::ui::mail
