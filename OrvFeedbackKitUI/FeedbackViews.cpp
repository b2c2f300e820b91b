#include "OrvFeedbackKitUI/FeedbackViews.hpp"

#include "OrvFeedbackKitUI/FeedbackAttention.hpp"
#include "OrvFeedbackKitUI/FeedbackTextBlock.hpp"
#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <thread>

namespace orv::ui {

namespace {

QString fq(const std::string& text) {
    return QString::fromStdString(text);
}

OrvLabel* feedbackViewsLabel(const QString& text, OrvTextRole role, OrvColor color, QWidget* parent,
                             bool selectable = false) {
    auto* label = new OrvLabel(text, role, color, parent);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

void feedbackViewsObserve(const std::shared_ptr<FeedbackStore>& store, std::uint64_t& observer, QObject* owner,
                          std::function<void(FeedbackStore::Property)> changed) {
    observer = store->addObserver(
        [guard = QPointer<QObject>(owner), changed = std::move(changed)](FeedbackStore::Property property) {
            if (guard) changed(property);
        });
}

} // namespace

QString feedbackText(const char* english) {
    return QCoreApplication::translate("OrvFeedbackKitUI", english);
}

QString feedbackDateTime(platform::WallTime time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(seconds);
    const QLocale locale;
    return locale.toString(moment.date(), QLocale::ShortFormat) + " " +
           locale.toString(moment.time(), QLocale::ShortFormat);
}

FeedbackLater feedbackMainLater() {
    return [](double seconds, std::function<void()> work) {
        platform::Scheduler::shared().after(platform::seconds(seconds), [work = std::move(work)]() mutable {
            platform::mainExecutor().post(std::move(work));
        });
    };
}

void openFeedbackURL(const std::string& url) {
    if (!url.starts_with("mailto:") && !url.starts_with("https://")) return;
    std::thread([url] { ula::openWithDefaultApplication(url); }).detach();
}

// --- Reply card ----------------------------------------------------------------

FeedbackReplyCard::FeedbackReplyCard(const FeedbackMessage& message, bool isNew, bool isUnread, bool isHighlighted,
                                     std::function<void()> onSeen, QWidget* parent)
    : QWidget(parent), isNew(isNew), unread(isUnread), highlighted(isHighlighted),
      seenTimer(feedbackMainLater(), std::move(onSeen)) {
    setObjectName(fq(feedbackReplyAnchor(message.id)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(isNew ? 19 : 8, 8, 8, 8);
    layout->setSpacing(2);
    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    auto* sender = feedbackViewsLabel(feedbackText("Support"), OrvTextRole::small, OrvColor::textMuted, this);
    sender->setWeight(QFont::DemiBold);
    sender->setWordWrap(false);
    header->addWidget(sender);
    QString accessible = sender->text();
    if (const auto at = parseFeedbackTimestamp(message.createdAt)) {
        auto* when = feedbackViewsLabel(feedbackDateTime(*at), OrvTextRole::small, OrvColor::textMuted, this);
        when->setWordWrap(false);
        header->addWidget(when);
        accessible += " " + when->text();
    }
    if (isNew) {
        auto* marker = feedbackViewsLabel(feedbackText("New"), OrvTextRole::small, OrvColor::brand, this);
        marker->setObjectName("feedback-reply-new");
        marker->setWeight(QFont::DemiBold);
        marker->setWordWrap(false);
        header->addWidget(marker);
        accessible += " " + marker->text();
    }
    header->addStretch(1);
    layout->addLayout(header);
    auto* body = new FeedbackTextBlock(fq(message.body), OrvTextRole::body, OrvColor::text, this);
    body->setObjectName("feedback-reply-body");
    layout->addWidget(body);
    if (message.bodyCut) {
        auto* cut = feedbackViewsLabel(feedbackText("The rest of this reply is in the ticket."), OrvTextRole::small,
                                       OrvColor::textMuted, this);
        cut->setObjectName("feedback-reply-cut");
        layout->addWidget(cut);
    }
    setAccessibleName(accessible + ": " + body->text());
}

FeedbackRect FeedbackReplyCard::frameOnScreen() const {
    if (!isVisible() || width() == 0 || height() == 0) return {};
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    return {double(origin.x()), double(origin.y()), double(width()), double(height())};
}

void FeedbackReplyCard::setVisibleEnough(bool value) {
    if (visibleEnough == value) return;
    visibleEnough = value;
    seenTimer.visibilityChanged(value);
}

void FeedbackReplyCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor brand = orvColor(OrvColor::brand, palette());
    QColor fill = highlighted ? brand : orvColor(OrvColor::surfaceElev, palette());
    if (highlighted) fill.setAlphaF(0.1f);
    const double line = highlighted ? 2 : 1;
    const QRectF box = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.setBrush(fill);
    painter.setPen(QPen(highlighted ? brand : orvColor(OrvColor::border, palette()), line));
    painter.drawRoundedRect(box, 8, 8);
    if (isNew) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(brand);
        painter.drawRoundedRect(QRectF(8, 8, 3, height() - 16), 1.5, 1.5);
    }
}

FeedbackNewDivider::FeedbackNewDivider(QWidget* parent) : QWidget(parent) {
    setObjectName("feedback-new-divider");
    setAccessibleName(feedbackText("New since your last visit"));
}

void FeedbackNewDivider::showEvent(QShowEvent* event) {
    QFont caption = orvFont(OrvTextRole::small, parentWidget() ? parentWidget()->font() : font());
    caption.setWeight(QFont::DemiBold);
    setFont(caption);
    setMinimumHeight(fontMetrics().height() + 4);
    QWidget::showEvent(event);
}

void FeedbackNewDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor brand = orvColor(OrvColor::brand, palette());
    const QString text = accessibleName();
    const int textWidth = fontMetrics().horizontalAdvance(text);
    const int lineWidth = std::max(0, (width() - textWidth - 16) / 2);
    QColor faded = brand;
    faded.setAlphaF(0.5f);
    const int middle = height() / 2;
    painter.fillRect(0, middle, lineWidth, 1, faded);
    painter.fillRect(width() - lineWidth, middle, lineWidth, 1, faded);
    painter.setPen(brand);
    painter.drawText(QRect(lineWidth + 8, 0, textWidth, height()), Qt::AlignCenter, text);
}

// --- History row ---------------------------------------------------------------

FeedbackHistoryRow::Badge FeedbackHistoryRow::badge(const FeedbackHistoryEntry& entry) {
    if (entry.hasUnreadReplies()) return {feedbackText("New reply"), OrvBadgeKind::brand, "bubble.left.fill"};
    if (entry.delivery == FeedbackHistoryEntry::Delivery::failed)
        return {feedbackText("Not sent"), OrvBadgeKind::warning, "exclamationmark.triangle"};
    if (!entry.status) return {feedbackText("Sent"), OrvBadgeKind::success, "paperplane.fill"};
    const auto status = feedbackTicketStatus(*entry.status);
    if (!status) return {fq(*entry.status), OrvBadgeKind::neutral, {}};
    const QString title = fq(orv::title(*status));
    switch (*status) {
    case FeedbackTicketStatus::open:
        return {title, OrvBadgeKind::brand, "envelope"};
    case FeedbackTicketStatus::inProgress:
        return {title, OrvBadgeKind::brand, "gearshape"};
    case FeedbackTicketStatus::waitingUser:
        return {title, OrvBadgeKind::warning, "bubble.left.and.exclamationmark.bubble.right"};
    case FeedbackTicketStatus::closed:
        return {title, OrvBadgeKind::neutral, "checkmark.circle"};
    case FeedbackTicketStatus::reopened:
        return {title, OrvBadgeKind::brand, "arrow.uturn.backward.circle"};
    }
    return {title, OrvBadgeKind::neutral, {}};
}

FeedbackHistoryRow::FeedbackHistoryRow(std::shared_ptr<FeedbackStore> store, const FeedbackHistoryEntry& entry,
                                       FeedbackHistoryRowContext context, QWidget* parent)
    : QWidget(parent), store(std::move(store)), entry(entry), context(std::move(context)) {
    setObjectName(fq(feedbackEntryAnchor(entry.id)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(0);

    // Summary line: a disclosure button over the whole line.
    auto* summary = new QToolButton(this);
    summary->setObjectName("feedback-row-summary");
    summary->setCheckable(true);
    summary->setChecked(this->context.expanded);
    summary->setAutoRaise(true);
    summary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    summary->setAccessibleName(fq(entry.body));
    auto* line = new QHBoxLayout(summary);
    line->setContentsMargins(4, 4, 4, 4);
    line->setSpacing(12);
    auto* arrow = new QLabel(this->context.expanded ? QStringLiteral("▾") : QStringLiteral("▸"), summary);
    arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(arrow);
    auto* dot = new QLabel(summary);
    dot->setFixedSize(8, 8);
    dot->setObjectName("feedback-row-unread-dot");
    dot->setVisible(entry.hasUnreadReplies());
    dot->setStyleSheet(
        QStringLiteral("background:%1;border-radius:4px;").arg(orvColor(OrvColor::brand, palette()).name()));
    line->addWidget(dot);
    const QColor symbolColor = orvColor(
        entry.delivery == FeedbackHistoryEntry::Delivery::failed ? OrvColor::cWarning : OrvColor::textMuted, palette());
    if (ula::views::hasSymbol(entry.categorySymbol())) {
        auto* symbol = new QLabel(summary);
        symbol->setPixmap(ula::views::symbolPixmap(entry.categorySymbol(), 16, symbolColor, devicePixelRatioF()));
        line->addWidget(symbol);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* body = feedbackViewsLabel(fq(entry.body).section('\n', 0, 0), OrvTextRole::body, OrvColor::text, summary);
    body->setWordWrap(false);
    body->setObjectName("feedback-row-body");
    body->setWeight(entry.hasUnreadReplies() ? QFont::DemiBold : QFont::Medium);
    body->setMinimumWidth(40);
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(body);
    auto* meta = feedbackViewsLabel(fq(categoryTitle(entry.category)) + QString::fromUtf8(" · ") +
                                        feedbackDateTime(entry.sentAt),
                                    OrvTextRole::small, OrvColor::textMuted, summary);
    meta->setWordWrap(false);
    texts->addWidget(meta);
    line->addLayout(texts, 1);
    line->addSpacing(8);
    const auto shown = badge(entry);
    auto* status = new OrvStatusBadge(shown.text, shown.kind, shown.symbol, summary);
    status->setObjectName("feedback-row-badge");
    line->addWidget(status);
    for (auto* child : summary->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    summary->setMinimumHeight(line->sizeHint().height());
    connect(summary, &QToolButton::toggled, this, [set = this->context.setExpanded](bool on) {
        if (set) set(on);
    });
    layout->addWidget(summary);
    if (this->context.expanded) {
        auto* details = new QVBoxLayout;
        details->setContentsMargins(24, 8, 4, 8);
        details->setSpacing(12);
        buildDetails(details);
        layout->addLayout(details);
    }
}

void FeedbackHistoryRow::buildDetails(QVBoxLayout* layout) {
    auto* body = new FeedbackTextBlock(fq(entry.body), OrvTextRole::body, OrvColor::text, this);
    body->setObjectName("feedback-row-text");
    layout->addWidget(body);
    if (entry.ticketID) {
        auto* ticket = feedbackViewsLabel(feedbackText("Ticket") + " #" + QString::number(*entry.ticketID),
                                          OrvTextRole::small, OrvColor::textMuted, this, true);
        ticket->setObjectName("feedback-row-ticket");
        layout->addWidget(ticket);
    }
    if (entry.delivery == FeedbackHistoryEntry::Delivery::failed) {
        const QString failure = entry.failureStatus
                                    ? feedbackText("The server responded with error %1.").arg(*entry.failureStatus)
                                    : feedbackText("No connection to the server.");
        layout->addWidget(feedbackViewsLabel(failure, OrvTextRole::small, OrvColor::cWarning, this));
    }
    if (const auto error = store->entryErrors().find(entry.id); error != store->entryErrors().end()) {
        auto* text = feedbackViewsLabel(fq(error->second.description()), OrvTextRole::small, OrvColor::cDanger, this);
        text->setObjectName("feedback-row-error");
        layout->addWidget(text);
    }
    layout->addWidget(
        feedbackViewsLabel(fq(entry.appVersion + " (" + entry.build + ") · " + entry.channel + " · " + entry.osVersion),
                           OrvTextRole::small, OrvColor::textFaint, this, true));
    if (entry.email)
        layout->addWidget(feedbackViewsLabel(fq(*entry.email), OrvTextRole::small, OrvColor::textFaint, this, true));

    if (!entry.replies.empty()) {
        auto* replies = new QVBoxLayout;
        replies->setSpacing(8);
        replies->addWidget(feedbackViewsLabel(feedbackText("Replies"), OrvTextRole::kicker, OrvColor::textMuted, this));
        std::set<std::int64_t> newIDs = entry.unreadReplyIDs();
        for (const auto id : entry.allReplyIDs())
            if (context.sessionNewReplyIDs.contains(id)) newIDs.insert(id);
        std::optional<std::int64_t> firstNew;
        for (const auto& message : entry.replies)
            if (newIDs.contains(message.id)) {
                firstNew = message.id;
                break;
            }
        const auto unread = entry.unreadReplyIDs();
        for (std::size_t i = 0; i < entry.replies.size(); ++i) {
            const auto& message = entry.replies[i];
            if (firstNew == message.id && i > 0) replies->addWidget(new FeedbackNewDivider(this));
            auto onSeen = [weak = std::weak_ptr(store), entryID = entry.id, replyID = message.id] {
                auto owner = weak.lock();
                if (!owner) return;
                if (const auto current = owner->history().entry(entryID)) owner->markRepliesSeen({replyID}, *current);
            };
            replies->addWidget(new FeedbackReplyCard(message, newIDs.contains(message.id), unread.contains(message.id),
                                                     context.highlightedReplyID == message.id, onSeen, this));
        }
        layout->addLayout(replies);
    }

    if (store->canCheckStatus(entry)) {
        auto* composer = new QHBoxLayout;
        composer->setSpacing(8);
        auto* field = new QLineEdit(this);
        field->setObjectName("feedback-reply-field");
        field->setPlaceholderText(feedbackText("Your reply"));
        field->setAccessibleName(feedbackText("Your reply"));
        if (context.replyText) field->setText(*context.replyText);
        auto* reply = new OrvButton(feedbackText("Reply"), OrvButtonStyle::secondary, this);
        reply->setObjectName("feedback-reply-button");
        reply->setAccessibleName(feedbackText("Reply"));
        const bool replying = context.isReplying && *context.isReplying;
        const auto enable = [reply, field, replying] {
            reply->setEnabled(!replying && !trimmedFeedbackText(field->text().toStdString()).empty());
        };
        enable();
        connect(field, &QLineEdit::textChanged, this, [this, enable](const QString& text) {
            if (context.replyText) *context.replyText = text;
            enable();
        });
        connect(reply, &QPushButton::clicked, this, [this, field] { sendReply(field); });
        composer->addWidget(field, 1);
        composer->addWidget(reply);
        layout->addLayout(composer);
    }

    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    const auto icon = [this](const char* name) {
        return ula::views::hasSymbol(name) ? ula::views::symbolIcon(name, orvColor(OrvColor::brand, palette()))
                                           : QIcon();
    };
    if (entry.delivery == FeedbackHistoryEntry::Delivery::failed) {
        auto* resend = new OrvButton(feedbackText("Resend"), OrvButtonStyle::secondary, this);
        resend->setObjectName("feedback-row-resend");
        resend->setIcon(icon("arrow.clockwise"));
        resend->setEnabled(!store->retryingEntryID());
        connect(resend, &QPushButton::clicked, this, [weak = std::weak_ptr(store), entry = entry] {
            if (auto owner = weak.lock()) owner->resend(entry);
        });
        actions->addWidget(resend);
        auto* mail = new OrvButton(feedbackText("Send by email instead"), OrvButtonStyle::ghost, this);
        connect(mail, &QPushButton::clicked, this, [this] {
            if (const auto url = store->mailtoFallbackURL(entry); url && context.openURL) context.openURL(*url);
        });
        actions->addWidget(mail);
    }
    if (store->canCheckStatus(entry)) {
        const bool refreshing = store->refreshingEntryIDs().contains(entry.id);
        auto* check = new OrvButton(feedbackText("Check status"), OrvButtonStyle::ghost, this);
        check->setObjectName("feedback-row-check");
        check->setIcon(icon("arrow.triangle.2.circlepath"));
        check->setEnabled(!refreshing);
        connect(check, &QPushButton::clicked, this, [weak = std::weak_ptr(store), entry = entry] {
            if (auto owner = weak.lock()) owner->refreshStatus(entry);
        });
        actions->addWidget(check);
    }
    auto* adopt = new OrvButton(feedbackText("Use text"), OrvButtonStyle::ghost, this);
    adopt->setObjectName("feedback-row-adopt");
    adopt->setIcon(icon("square.and.pencil"));
    adopt->setToolTip(feedbackText("Puts text and type back into the form above."));
    connect(adopt, &QPushButton::clicked, this, [this] {
        const auto set = context.setExpanded;
        const auto onAdopt = context.onAdopt;
        store->adopt(entry);
        if (set) set(false);
        if (onAdopt) onAdopt();
    });
    actions->addWidget(adopt);
    auto* remove = new OrvButton(feedbackText("Remove"), OrvButtonStyle::ghost, this);
    remove->setObjectName("feedback-row-remove");
    remove->setDestructive(true);
    remove->setIcon(icon("trash"));
    connect(remove, &QPushButton::clicked, this, [this] {
        const auto set = context.setExpanded;
        const bool expanded = context.expanded;
        store->removeEntry(entry.id);
        if (expanded && set) set(false);
    });
    actions->addWidget(remove);
    actions->addStretch(1);
    layout->addLayout(actions);
}

void FeedbackHistoryRow::sendReply(QLineEdit* field) {
    if (!context.isReplying || *context.isReplying) return;
    *context.isReplying = true;
    if (auto* button = findChild<QPushButton*>("feedback-reply-button")) button->setEnabled(false);
    store->sendReply(field->text().toStdString(), entry, context.onReplyFinished);
}

// --- Send button ---------------------------------------------------------------

FeedbackSendButton::FeedbackSendButton(std::shared_ptr<FeedbackStore> storeIn, QWidget* parent)
    : OrvButton(feedbackText("Send feedback"), OrvButtonStyle::primary, parent), store(std::move(storeIn)) {
    setObjectName("feedback-send");
    setToolTip(feedbackText("Sends the message to support. Ctrl+Return also sends."));
    connect(this, &QPushButton::clicked, this, [weak = std::weak_ptr(store)] {
        if (auto owner = weak.lock(); owner && owner->canSend()) owner->send();
    });
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (isEnabled()) click();
    });
    feedbackViewsObserve(store, observer, this, [this](FeedbackStore::Property) { refresh(); });
    refresh();
}

FeedbackSendButton::~FeedbackSendButton() {
    store->removeObserver(observer);
}

void FeedbackSendButton::refresh() {
    setText(store->isSending() ? feedbackText("Sending…") : feedbackText("Send feedback"));
    setEnabled(store->canSend());
    updateGeometry();
}

// --- Failure banner ------------------------------------------------------------

FeedbackFailureBanner::FeedbackFailureBanner(const FeedbackError& error, const std::vector<FeedbackRecovery>& options,
                                             bool isOnline, std::function<void()> onMail,
                                             std::function<void()> onResend, std::function<void()> onDismiss,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName("feedback-failure-banner");
    const auto model = FeedbackFailureBannerModel::make(error, options, isOnline);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    OrvBanner* banner = nullptr;
    if (model.retryAt) {
        banner = new OrvRetryCountdownBanner(*model.retryAt, fq(model.message), onResend, this);
    } else {
        banner = new OrvBanner(model.kind == FeedbackFailureBannerModel::Kind::warning ? OrvBannerKind::warning
                                                                                       : OrvBannerKind::error,
                               fq(model.title), fq(model.message), this);
    }
    int position = 0;
    for (const auto& button : model.buttons) {
        auto* widget =
            new OrvButton(fq(button.title),
                          button.style == FeedbackFailureBannerModel::Style::ghost ? OrvButtonStyle::ghost
                                                                                   : OrvButtonStyle::secondary,
                          banner);
        widget->setObjectName(QStringLiteral("feedback-failure-option-%1").arg(position++));
        widget->setEnabled(button.enabled);
        std::function<void()> action = button.action == FeedbackRecoveryKind::mail     ? onMail
                                       : button.action == FeedbackRecoveryKind::resend ? onResend
                                                                                       : onDismiss;
        connect(widget, &QPushButton::clicked, this, [action] {
            if (action) action();
        });
        banner->actions()->insertWidget(banner->actions()->count() - (model.retryAt ? 1 : 0), widget);
    }
    layout->addWidget(banner);
}

// --- Badge, menu button, status dot ---------------------------------------------

FeedbackBadge::FeedbackBadge(std::shared_ptr<FeedbackStore> owner, QWidget* parent) : QWidget(parent), store(owner) {
    setObjectName("feedback-badge");
    QFont caption = orvFont(OrvTextRole::small, font());
    caption.setWeight(QFont::Bold);
    setFont(caption);
    const auto update = [this] {
        const auto live = store.lock();
        shown = live ? live->unreadCount() : 0;
        setVisible(shown >= 1);
        setAccessibleName(fq(feedbackNewRepliesAnnouncement(shown)));
        updateGeometry();
        QWidget::update();
    };
    feedbackViewsObserve(owner, observer, this, [update](FeedbackStore::Property property) {
        if (property == FeedbackStore::Property::unreadCount) update();
    });
    update();
}

FeedbackBadge::~FeedbackBadge() {
    if (auto live = store.lock()) live->removeObserver(observer);
}

QSize FeedbackBadge::sizeHint() const {
    return {fontMetrics().horizontalAdvance(QString::number(shown)) + 12, fontMetrics().height() + 2};
}

void FeedbackBadge::paintEvent(QPaintEvent*) {
    if (shown < 1) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(orvColor(OrvColor::brand, palette()));
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setPen(orvColor(OrvColor::onBrand, palette()));
    painter.drawText(rect(), Qt::AlignCenter, QString::number(shown));
}

FeedbackMenuButton::FeedbackMenuButton(std::shared_ptr<FeedbackStore> owner, QWidget* parent)
    : QPushButton(parent), store(owner) {
    setObjectName("feedback-menu-button");
    setFlat(true);
    const auto retitle = [this] {
        const auto live = store.lock();
        setText(fq(feedbackMenuTitle(live ? live->unreadCount() : 0)));
    };
    feedbackViewsObserve(owner, observer, this, [retitle](FeedbackStore::Property property) {
        if (property == FeedbackStore::Property::unreadCount) retitle();
    });
    retitle();
    connect(this, &QPushButton::clicked, this, [this] {
        if (auto live = store.lock()) live->open(live->latestUnreadFocus());
    });
}

FeedbackMenuButton::~FeedbackMenuButton() {
    if (auto live = store.lock()) live->removeObserver(observer);
}

FeedbackStatusDotView::FeedbackStatusDotView(QWidget* parent) : QWidget(parent) {
    setObjectName("feedback-status-dot");
    setFixedSize(7, 7);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName({});
}

void FeedbackStatusDotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Window), 1));
    painter.setBrush(orvColor(OrvColor::brand, palette()));
    painter.drawEllipse(QRectF(0.5, 0.5, 6, 6));
}

FeedbackStatusItemBadge::FeedbackStatusItemBadge(const std::shared_ptr<FeedbackStore>& owner,
                                                 QAbstractButton* statusButton, QObject* parent)
    : QObject(parent), store(owner) {
    feedbackViewsObserve(owner, observer, this, [this](FeedbackStore::Property property) {
        if (property != FeedbackStore::Property::unreadCount || !dot) return;
        const auto live = store.lock();
        dot->setVisible(live && live->unreadCount() > 0);
    });
    attach(statusButton);
}

FeedbackStatusItemBadge::~FeedbackStatusItemBadge() {
    if (dot) delete dot.data();
    if (auto live = store.lock()) live->removeObserver(observer);
}

void FeedbackStatusItemBadge::attach(QAbstractButton* statusButton) {
    if (dot) delete dot.data();
    if (button) button->removeEventFilter(this);
    button = statusButton;
    if (!button) return;
    dot = new FeedbackStatusDotView(button);
    button->installEventFilter(this);
    place();
    const auto live = store.lock();
    dot->setVisible(live && live->unreadCount() > 0);
}

bool FeedbackStatusItemBadge::eventFilter(QObject* watched, QEvent* event) {
    if (watched == button && event->type() == QEvent::Resize) place();
    return QObject::eventFilter(watched, event);
}

void FeedbackStatusItemBadge::place() {
    // Trailing edge 1 pixel inside the button's, top edge 2 pixels below its top.
    if (dot && button) dot->move(button->width() - 1 - dot->width(), 2);
}

} // namespace orv::ui
