/*
 * Lists the hits of the navigator's model as one clickable group per section, or shows a
 * placeholder in their stead. A new model or another selected mail goes through refresh, which
 * discards all groups and builds them again; a change of the current hit only goes through
 * markCurrentSection, which recolours the existing groups and may scroll. A click travels the
 * other way: the group calls selectFirstHit, and the highlight follows from the navigator's
 * signal. groupViews ties section ids to widgets for both paths, and shownSection remembers the
 * last section marked, so that scrolling happens on a change of section only.
 */
#include "Trovix/ui/mail/MailHitListView.hpp"

#include "Trovix/ui/mail/MailHitTextView.hpp"

#include "UlaViews/ClampedLabel.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace trovix::ui::mail {

namespace {

// Lines of a header or a row at most; the rest is elided, whole in the tool tip.
constexpr int hitLineLimit = 4;

// One section's group: the whole rectangle takes the click, its texts too
// unless the click selected some of their text.
class MailHitGroup : public QWidget {
public:
    explicit MailHitGroup(std::function<void()> clicked) : clicked(std::move(clicked)) {
        setObjectName("mailHitGroup");
        // A plain QWidget subclass paints no style sheet background without this attribute. The
        // object name is what the selector in markCurrentSection matches, which keeps the fill and
        // rounded corners off the labels inside.
        setAttribute(Qt::WA_StyledBackground);
    }
    void addText(QVBoxLayout* column, ula::views::ClampedLabel* label) {
        // The labels cover most of the group and receive the mouse events there, so the group
        // watches them through eventFilter.
        label->installEventFilter(this);
        column->addWidget(label);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing outside the rectangle does nothing, so a press can be called off by dragging
        // away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            // The cast relies on addText being the only place that installs this filter, and on
            // labels alone.
            const auto* label = static_cast<QLabel*>(watched);
            const auto* release = static_cast<QMouseEvent*>(event);
            if (release->button() == Qt::LeftButton && label->rect().contains(release->position().toPoint()) &&
                !label->hasSelectedText())
                clicked();
        }
        // The event is passed on, not consumed, so the label still finishes its own handling of
        // the release, such as ending a text selection.
        return QWidget::eventFilter(watched, event);
    }

private:
    std::function<void()> clicked;
};

} // namespace

MailHitListView::MailHitListView(const style::PimStyle& style, models::mail::MailHitNavigator& navigator,
                                 double fontSize, QWidget* parent)
    : QWidget(parent), style(style), navigator(navigator), fontSize(fontSize) {
    setObjectName("mailHitList");
    stack = new QStackedLayout(this);
    placeholder = new QWidget;
    placeholder->setObjectName("mailHitListPlaceholder");
    auto* placeholderColumn = new QVBoxLayout(placeholder);
    auto* symbol = new QLabel;
    ula::views::followSymbol(symbol, "text.magnifyingglass", 60,
                             [&style] { return ula::views::toQColor(style.secondary()); });
    symbol->setToolTip(tr("Details for the search results will be displayed here."));
    placeholderColumn->addStretch(1);
    placeholderColumn->addWidget(symbol, 0, Qt::AlignHCenter);
    placeholderColumn->addStretch(1);

    scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    groupList = new QVBoxLayout(content);
    groupList->setContentsMargins(4, 0, 4, 0);
    groupList->setSpacing(6);
    // This stretch stays the last item of the list and keeps a few groups together at the top;
    // refresh inserts in front of it.
    groupList->addStretch(1);
    scroll->setWidget(content);
    stack->addWidget(placeholder);
    stack->addWidget(scroll);

    connect(&navigator, &models::mail::MailHitNavigator::modelChanged, this, &MailHitListView::refresh);
    connect(&navigator, &models::mail::MailHitNavigator::externalIdChanged, this, &MailHitListView::refresh);
    connect(&navigator, &models::mail::MailHitNavigator::currentIndexChanged, this, &MailHitListView::markCurrentSection);
    refresh();
}

bool MailHitListView::showsPlaceholder() const {
    return stack->currentWidget() == placeholder;
}

void MailHitListView::refresh() {
    for (auto& [id, group] : groupViews) {
        groupList->removeWidget(group);
        // Deletion is deferred because a refresh can be reached through the navigator's signals
        // while a group's own mouse handler is still running.
        group->deleteLater();
    }
    groupViews.clear();
    const auto& model = navigator.model();
    // The old groups are gone by now, so with the placeholder up groups() is empty and
    // markCurrentSection has nothing to colour.
    if (model.hits.empty() || !navigator.matchesSelectedItem()) {
        stack->setCurrentWidget(placeholder);
        return;
    }
    const QString colour = ula::views::toQColor(style.primaryOrLabel()).name(QColor::HexArgb);
    QFont font = this->font();
    // The pixel size is cut to a whole number: the default font size 13 gives 11.05 and so 11.
    font.setPixelSize(static_cast<int>(fontSize * 0.85));
    for (const auto& section : model.sections) {
        const auto hits = model.hitsIn(section.id);
        if (hits.empty()) continue;
        // The id is copied into the handler, since the click comes long after this loop's section
        // reference has ended.
        auto* group = new MailHitGroup([this, id = section.id] { navigator.selectFirstHit(id); });
        auto* column = new QVBoxLayout(group);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(6);
        auto* header = new ula::views::ClampedLabel(
            QString("%1 (%2)").arg(MailHitTextView::sectionLabel(section),
                                   QLocale().toString(static_cast<qlonglong>(hits.size()))),
            hitLineLimit);
        header->setObjectName("mailHitGroupHeader");
        group->addText(column, header);
        for (const auto& hit : hits) {
            auto* row = new ula::views::ClampedLabel(QString::fromUtf8("\u2022 ") + QString::fromStdString(hit.snippet),
                                                     hitLineLimit);
            row->setObjectName("mailHitRow");
            // Only the rows allow selecting text; this is the case in which the group's filter
            // holds back a click.
            row->setTextInteractionFlags(Qt::TextSelectableByMouse);
            group->addText(column, row);
        }
        for (auto* label : group->findChildren<QLabel*>()) {
            label->setFont(font);
            label->setStyleSheet(QString("color: %1").arg(colour));
        }
        // Inserting before the stretch keeps the model's section order: the first group finds a
        // count of 1 and goes to 0, the second finds 2 and goes to 1.
        groupList->insertWidget(groupList->count() - 1, group);
        groupViews.emplace_back(section.id, group);
    }
    stack->setCurrentWidget(scroll);
    // Forgetting the marked section makes the call below scroll to the current section again, as
    // the new groups have lost the old position.
    shownSection.reset();
    markCurrentSection();
}

void MailHitListView::markCurrentSection() {
    const auto section = navigator.currentSection();
    QColor tint = ula::views::toQColor(style.tint());
    // Colouring comes before the early returns because freshly built groups need their background
    // even when no section is current.
    for (auto& [id, group] : groupViews) {
        QColor background = tint;
        background.setAlphaF(section && section->id == id ? 0.3f : 0.15f);
        group->setStyleSheet(QString("#mailHitGroup { background: %1; border-radius: 4px; }")
                                 .arg(background.name(QColor::HexArgb)));
    }
    const std::optional<int> current = section ? std::optional(section->id) : std::nullopt;
    // Stepping between two hits of the same section ends here, so the list stays where the user
    // scrolled it.
    if (current == shownSection) return;
    const bool first = !shownSection && groupViews.size() > 0 && !current;
    shownSection = current;
    if (!current || first) return;
    // The scroll waits for the event loop because y() is right only once the layout has placed the
    // new group. With the group as context, the timer is dropped if a refresh deletes the group
    // first. The scroll bar limits the value, so a group near the end may stop short of the top.
    for (auto& [id, group] : groupViews)
        if (id == *current)
            QTimer::singleShot(0, group, [this, group] { scroll->verticalScrollBar()->setValue(group->y()); });
}

} // namespace trovix::ui::mail
