#pragma once
// MailHitListView — the transcript pane's list of the shown mail's hits,
// grouped by section: a header "<section> (<hits>)" and one "• snippet" row
// per hit, each wrapped to the pane's width over at most four lines, then
// elided with the whole text as tool tip. A click on a group (its texts
// included, unless it selects text) makes the section's first hit current; the
// current section is highlighted and scrolled to the top when it changes.
// While the navigator holds no hits of the mail the detail pane shows, a
// placeholder stands in. Follows the navigator; main thread.

#include "Trovix/models/mail/MailHitNavigator.hpp"

#include "TrovixStyle/PimStyle.hpp"

#include <QScrollArea>

#include <optional>
#include <vector>

class QStackedLayout;
class QVBoxLayout;

namespace trovix::ui::mail {

class MailHitListView : public QWidget {
    Q_OBJECT
public:
    MailHitListView(const style::PimStyle& style, models::mail::MailHitNavigator& navigator, double fontSize = 13,
                    QWidget* parent = nullptr);

    /// Builds the groups again (also when the detail pane's item changed).
    void refresh();
    /// The groups shown, by section id, in order.
    const std::vector<std::pair<int, QWidget*>>& groups() const { return groupViews; }
    bool showsPlaceholder() const;

private:
    void markCurrentSection();

    const style::PimStyle& style;
    models::mail::MailHitNavigator& navigator;
    double fontSize;
    QStackedLayout* stack;
    QWidget* placeholder;
    QScrollArea* scroll;
    QVBoxLayout* groupList;
    std::vector<std::pair<int, QWidget*>> groupViews;
    std::optional<int> shownSection;
};

} // namespace trovix::ui::mail
