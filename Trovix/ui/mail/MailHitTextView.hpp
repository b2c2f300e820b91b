#pragma once
// MailHitTextView — a mail's text section by section, every hit marked and
// the current hit emphasised and scrolled into view.
//
// Attachment sections get a heading ("Attachment “scan.pdf” · Page 2"); the
// body gets none; sections are two line feeds apart. The text is built again
// only when the model changes; moving to another hit only swaps the marks,
// which are extra selections and never part of the text. A hit is scrolled to
// once per selection: the same hit again does not scroll, a new hit or a new
// model does. The text is shown with break points in long unbroken runs
// (UlaViews/OutsideText.hpp); hit ranges count them, copies leave them out.
// Main thread.

#include "Trovix/mail/hits/MailHitModel.hpp"

#include <QColor>
#include <QTextEdit>

#include <map>
#include <optional>

namespace trovix::ui::mail {

class MailHitTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit MailHitTextView(QWidget* parent = nullptr);

    struct Colors {
        QColor text, heading, mark, currentMark;
        bool operator==(const Colors&) const = default;
    };
    /// Shows `model` with `currentHit` emphasised, in `colors` (the text is
    /// laid out again when the model or the text colours changed).
    void update(const trovix::mail::MailHitModel& model, std::optional<int> currentHit, const Colors& colors);

    /// The heading of an attachment section ("" for the body).
    static QString sectionLabel(const trovix::mail::MailHitSection& section);
    /// Where each hit lies in the shown text, in UTF-16 code units, by hit id.
    const std::map<int, std::pair<int, int>>& hitRanges() const { return ranges; }
    /// The hit last scrolled to.
    std::optional<int> scrolledTo() const { return scrolled; }

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    void build(const trovix::mail::MailHitModel& model, const Colors& colors);

    std::optional<trovix::mail::MailHitModel> shownModel;
    std::optional<Colors> shownColors;
    std::map<int, std::pair<int, int>> ranges; ///< hit id → [start, end)
    std::optional<int> scrolled;
};

} // namespace trovix::ui::mail
