#pragma once
// MailHitBar — the row above a mail's text while it has hits: previous and
// next hit, "Hit 2 of 7", and, when the current hit lies on an attachment
// page, the choice between the page and the text. Follows the navigator;
// main thread.

#include "Trovix/models/mail/MailHitNavigator.hpp"

#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

class QLabel;
class QToolButton;

namespace trovix::ui::mail {

class MailHitBar : public QWidget {
    Q_OBJECT
public:
    MailHitBar(const style::PimStyle& style, models::mail::MailHitNavigator& navigator, QWidget* parent = nullptr);

    /// "Hit N of M" (N is 1 without a current hit).
    static QString counterText(const models::mail::MailHitNavigator& navigator);

private:
    void refresh();

    const style::PimStyle& style;
    models::mail::MailHitNavigator& navigator;
    QLabel* counter;
    QWidget* modePicker;
    QToolButton* pageButton;
    QToolButton* textButton;
};

} // namespace trovix::ui::mail
