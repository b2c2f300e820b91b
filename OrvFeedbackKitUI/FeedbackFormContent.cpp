#include "OrvFeedbackKitUI/FeedbackFormContent.hpp"

#include "OrvFeedbackKitUI/FeedbackAttention.hpp"
#include "OrvFeedbackKitUI/FeedbackViews.hpp"
#include "OrvUI/OrvComponents.hpp"
#include "UlaViews/AlertBox.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QVBoxLayout>

namespace orv::ui {

namespace {

QString formQ(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

FeedbackFormContent::FeedbackFormContent(std::shared_ptr<FeedbackStore> storeIn, bool showsSendButton, Host hostIn,
                                         QWidget* parent)
    : QWidget(parent), store(std::move(storeIn)), showsSendButton(showsSendButton), host(std::move(hostIn)),
      nav(feedbackMainLater()) {
    setObjectName("feedback-form");
    if (!host.openURL) host.openURL = openFeedbackURL;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);

    announcer = new QLabel(this);
    announcer->setObjectName("feedback-announcer");
    announcer->hide();
    bannerArea = new QWidget(this);
    bannerArea->setObjectName("feedback-new-replies");
    new QVBoxLayout(bannerArea);
    bannerArea->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bannerArea);
    hintLabel = new OrvLabel({}, OrvTextRole::small, OrvColor::textMuted, this);
    hintLabel->setObjectName("feedback-navigation-hint");
    layout->addWidget(hintLabel);

    // The form.
    auto* form = new OrvFormSection(feedbackText("Feedback"), {}, this);
    auto* typeRow = new QHBoxLayout;
    auto* typeLabel = new OrvLabel(feedbackText("Type"), OrvTextRole::small, OrvColor::textMuted, form);
    typeLabel->setWordWrap(false);
    category = new QComboBox(form);
    category->setObjectName("feedback-category");
    category->setAccessibleName(feedbackText("Type"));
    for (const auto value : allFeedbackCategories()) category->addItem(formQ(title(value)));
    typeLabel->setBuddy(category);
    typeRow->addWidget(typeLabel);
    typeRow->addWidget(category);
    typeRow->addStretch(1);
    form->content()->addLayout(typeRow);
    auto* messageBlock = new QVBoxLayout;
    messageBlock->setSpacing(4);
    messageBlock->addWidget(new OrvLabel(feedbackText("Your message"), OrvTextRole::small, OrvColor::textMuted, form));
    message = new QPlainTextEdit(form);
    message->setObjectName("feedback-message");
    message->setMinimumHeight(140);
    message->setTabChangesFocus(true);
    message->setAccessibleName(feedbackText("Your message"));
    message->setAccessibleDescription(feedbackText("Describe what you did, what happened and what you expected."));
    messageBlock->addWidget(message);
    messageBlock->addWidget(new OrvLabel(feedbackText("Describe what you did, what happened and what you expected."),
                                         OrvTextRole::small, OrvColor::textMuted, form));
    counter = new OrvLabel({}, OrvTextRole::small, OrvColor::textMuted, form);
    counter->setObjectName("feedback-counter");
    messageBlock->addWidget(counter);
    form->content()->addLayout(messageBlock);
    emailBlock = new QWidget(form);
    auto* emailLayout = new QVBoxLayout(emailBlock);
    emailLayout->setContentsMargins(0, 0, 0, 0);
    emailLayout->setSpacing(4);
    email = new QLineEdit(emailBlock);
    email->setObjectName("feedback-email");
    email->setPlaceholderText(feedbackText("Email") + " (name@example.org)");
    email->setAccessibleName(feedbackText("Email for follow-up questions"));
    emailLayout->addWidget(email);
    emailNote = new OrvLabel({}, OrvTextRole::small, OrvColor::textMuted, emailBlock);
    emailNote->setObjectName("feedback-email-note");
    emailLayout->addWidget(emailNote);
    form->content()->addWidget(emailBlock);
    layout->addWidget(form);

    auto* context = new OrvFormSection(feedbackText("Sent along"),
                                       feedbackText("Helps us reproduce the issue. Nothing else is sent."), this);
    for (const auto& line : store->currentContext().summary()) {
        auto* text = new OrvLabel(formQ(line), OrvTextRole::small, OrvColor::textMuted, context);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        context->content()->addWidget(text);
    }
    context->content()->setSpacing(2);
    layout->addWidget(context);

    statusArea = new QWidget(this);
    statusArea->setObjectName(feedbackStatusAnchor);
    new QVBoxLayout(statusArea);
    statusArea->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(statusArea);
    if (showsSendButton) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(new FeedbackSendButton(store, this));
        layout->addLayout(row);
    }

    auto* history = new OrvFormSection(
        feedbackText("Sent feedback"),
        feedbackText("Stored only on this device. Status and replies are read from the ticket when a connection "
                     "is available."),
        this);
    historyArea = new QWidget(history);
    historyArea->setObjectName("feedback-history");
    new QVBoxLayout(historyArea);
    historyArea->layout()->setContentsMargins(0, 0, 0, 0);
    historyArea->layout()->setSpacing(4);
    history->content()->addWidget(historyArea);
    readReceipts = new QCheckBox(feedbackText("Send read receipts to support"), history);
    readReceipts->setObjectName("feedback-read-receipts");
    history->content()->addWidget(readReceipts);
    history->content()->addWidget(
        new OrvLabel(feedbackText("Support then sees when you have read a reply. Nothing else is sent."),
                     OrvTextRole::small, OrvColor::textMuted, history));
    layout->addWidget(history);

    // Edits go to the store; the store's values come back through syncForm().
    connect(category, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < allFeedbackCategories().size())
            store->setCategory(allFeedbackCategories()[static_cast<std::size_t>(index)]);
    });
    connect(message, &QPlainTextEdit::textChanged, this,
            [this] { store->setMessage(message->toPlainText().toStdString()); });
    connect(email, &QLineEdit::textEdited, this, [this](const QString& text) { store->setEmail(text.toStdString()); });
    connect(readReceipts, &QCheckBox::toggled, this, [this](bool on) { store->setSendsReadReceipts(on); });

    // Ctrl+Alt+Down and Up step through the new replies.
    auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Down), this);
    next->setContext(Qt::WindowShortcut);
    connect(next, &QShortcut::activated, this, [this] { stepNewReply(true); });
    auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Up), this);
    previous->setContext(Qt::WindowShortcut);
    connect(previous, &QShortcut::activated, this, [this] { stepNewReply(false); });

    nav.onChange = [this] { scheduleRebuild(); };
    nav.onScroll = [this](const std::string& anchor) { scrollToAnchor(anchor); };
    nav.onAnnounce = [this](const std::string& text) { announce(formQ(text)); };
    nav.onRefresh = [this](const ula::Uuid& entryID, std::function<void()> then) {
        if (const auto entry = store->history().entry(entryID)) store->refreshStatus(*entry, std::move(then));
    };
    observer = store->addObserver([this](FeedbackStore::Property property) { storeChanged(property); });
    noticeObserver = store->addNewRepliesObserver([this](const std::vector<FeedbackReplyNotice>& notices) {
        nav.pinUnreadEntries(store->entries());
        if (store->isShowingReplies && !notices.empty())
            announce(feedbackText("New reply from support on ticket #%1").arg(notices.front().ticketID));
    });
    syncForm();
    rebuild();
}

FeedbackFormContent::~FeedbackFormContent() {
    *alive = false;
    store->removeObserver(observer);
    store->removeObserver(noticeObserver);
    store->isShowingReplies = false;
}

QString FeedbackFormContent::lastAnnouncement() const {
    return announcer->accessibleName();
}

void FeedbackFormContent::announce(const QString& text) {
    // Qt 6.4 has no announcement request: a changed name of a hidden label is
    // what screen readers pick up as a polite live region.
    announcer->setAccessibleName(text);
}

void FeedbackFormContent::storeChanged(FeedbackStore::Property property) {
    switch (property) {
    case FeedbackStore::Property::form:
    case FeedbackStore::Property::isAuthenticated:
    case FeedbackStore::Property::sendsReadReceipts:
        syncForm();
        break;
    case FeedbackStore::Property::sendState: {
        const auto state = store->sendState().state;
        if (state == FeedbackStore::SendState::Case::sent || state == FeedbackStore::SendState::Case::failed)
            scrollToAnchor(feedbackStatusAnchor);
        scheduleRebuild();
        break;
    }
    case FeedbackStore::Property::focusRequest:
        if (onScreen) handleFocusRequest();
        break;
    case FeedbackStore::Property::isCheckingForReplies:
        break;
    default:
        scheduleRebuild();
        break;
    }
}

void FeedbackFormContent::syncForm() {
    const auto index = static_cast<int>(store->category());
    if (category->currentIndex() != index) category->setCurrentIndex(index);
    const QString text = formQ(store->message());
    if (message->toPlainText() != text) message->setPlainText(text);
    if (email->text() != formQ(store->email())) email->setText(formQ(store->email()));
    counter->setVisible(store->isMessageNearLimit());
    counter->setText(feedbackText("%1 of %2 characters")
                         .arg(static_cast<qlonglong>(store->messageLength()))
                         .arg(static_cast<qlonglong>(FeedbackStore::maxMessageLength)));
    counter->setColor(store->isMessageTooLong() ? OrvColor::cDanger : OrvColor::textMuted);
    emailBlock->setVisible(store->asksForEmail());
    if (store->isEmailTooLong()) {
        emailNote->setText(feedbackText("The email address is too long."));
        emailNote->setColor(OrvColor::cDanger);
    } else {
        emailNote->setText(feedbackText("Optional. Only for follow-up questions about this feedback. Without email or "
                                        "account, this message cannot be attributed after a reinstall."));
        emailNote->setColor(OrvColor::textMuted);
    }
    if (readReceipts->isChecked() != store->sendsReadReceipts()) readReceipts->setChecked(store->sendsReadReceipts());
}

void FeedbackFormContent::scheduleRebuild() {
    if (rebuildPending) return;
    rebuildPending = true;
    QMetaObject::invokeMethod(
        this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void FeedbackFormContent::rebuild() {
    rebuildPending = false;
    setUpdatesEnabled(false);
    rebuildBanner();
    rebuildStatus();
    rebuildHistory();
    setUpdatesEnabled(true);
    QMetaObject::invokeMethod(
        this, [this] { evaluateReplyCards(); }, Qt::QueuedConnection);
}

void FeedbackFormContent::rebuildBanner() {
    orvClearLayout(bannerArea->layout());
    const auto count = store->unreadCount();
    bannerArea->setVisible(count >= 1);
    if (count >= 1) {
        auto* banner = new OrvBanner(OrvBannerKind::info, formQ(feedbackNewRepliesAnnouncement(count)),
                                     feedbackText("Show jumps to the reply. Ctrl+Alt+Down Arrow goes to the next one."),
                                     bannerArea);
        auto* show = new OrvButton(feedbackText("Show"), OrvButtonStyle::secondary, banner);
        show->setObjectName("feedback-show-reply");
        show->setToolTip(feedbackText("Next new reply (Ctrl+Alt+Down Arrow)"));
        connect(show, &QPushButton::clicked, this, [this] { stepNewReply(true); });
        auto* markAll = new OrvButton(feedbackText("Mark all as read"), OrvButtonStyle::ghost, banner);
        markAll->setObjectName("feedback-mark-all-read");
        connect(markAll, &QPushButton::clicked, this, [this] { store->markAllRepliesRead(); });
        banner->actions()->addWidget(show);
        banner->actions()->addWidget(markAll);
        bannerArea->layout()->addWidget(banner);
    }
    const auto& hint = nav.navigationHint();
    hintLabel->setVisible(hint.has_value());
    hintLabel->setText(hint ? formQ(*hint) : QString());
}

void FeedbackFormContent::rebuildStatus() {
    orvClearLayout(statusArea->layout());
    auto* layout = statusArea->layout();
    const auto& state = store->sendState();
    switch (state.state) {
    case FeedbackStore::SendState::Case::idle:
    case FeedbackStore::SendState::Case::sending:
        if (!store->isOnline())
            layout->addWidget(new OrvBanner(OrvBannerKind::warning, {},
                                            feedbackText("You are offline. Your text is kept; sending is possible "
                                                         "once the connection is back."),
                                            statusArea));
        break;
    case FeedbackStore::SendState::Case::failed: {
        if (!state.error) break;
        layout->addWidget(new FeedbackFailureBanner(
            *state.error, recoveryOptions(*state.error), store->isOnline(),
            [this] {
                if (const auto url = store->mailtoFallbackURL()) host.openURL(*url);
            },
            [this] { store->send(); }, [this] { store->dismissFailure(); }, statusArea));
        break;
    }
    case FeedbackStore::SendState::Case::sent: {
        QString text = feedbackText("Your feedback has arrived. Thank you.");
        if (state.ticketID)
            text = (state.expectsReply ? feedbackText("Ticket #%1. We will reply by email.")
                                       : feedbackText("Ticket #%1. Note the number in case you want to follow up."))
                       .arg(*state.ticketID);
        auto* banner = new OrvBanner(OrvBannerKind::success, feedbackText("Received"), text, statusArea);
        banner->setObjectName("feedback-received");
        auto* more = new OrvButton(feedbackText("Send more feedback"), OrvButtonStyle::ghost, banner);
        more->setObjectName("feedback-send-more");
        connect(more, &QPushButton::clicked, this, [this] {
            store->resetSendState();
            focusMessage();
        });
        banner->actions()->addWidget(more);
        layout->addWidget(banner);
        break;
    }
    }
    statusArea->setVisible(layout->count() > 0);
}

void FeedbackFormContent::rebuildHistory() {
    orvClearLayout(historyArea->layout());
    auto* layout = qobject_cast<QVBoxLayout*>(historyArea->layout());
    const auto& entries = store->entries();
    if (entries.empty()) {
        layout->addWidget(new OrvEmptyState("tray", feedbackText("No feedback yet"),
                                            feedbackText("What you send lands here and with the developer."),
                                            historyArea));
        return;
    }
    const auto visible = nav.visibleEntries(entries);
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const auto& entry = visible[i];
        FeedbackHistoryRowContext context;
        context.expanded = nav.expandedEntryID() == entry.id;
        context.sessionNewReplyIDs = nav.sessionNewReplyIDs();
        context.highlightedReplyID = nav.highlightedReplyID();
        context.setExpanded = [this, id = entry.id](bool on) {
            if (on)
                nav.setExpandedEntryID(id);
            else if (nav.expandedEntryID() == id)
                nav.setExpandedEntryID(std::nullopt);
        };
        context.onAdopt = [this] { focusMessage(); };
        context.openURL = host.openURL;
        context.replyText = &replyTexts[entry.id];
        context.isReplying = &replying[entry.id];
        context.onReplyFinished = [weak = std::weak_ptr(alive), this, id = entry.id](bool sent) {
            if (const auto live = weak.lock(); !live || !*live) return;
            replying[id] = false;
            if (sent) replyTexts[id].clear();
            scheduleRebuild();
        };
        layout->addWidget(new FeedbackHistoryRow(store, entry, std::move(context), historyArea));
        if (i + 1 < visible.size()) {
            auto* line = new QFrame(historyArea);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setForegroundRole(QPalette::Mid);
            layout->addWidget(line);
        }
    }
    auto* footer = new QHBoxLayout;
    footer->setSpacing(12);
    if (FeedbackReplyNavigation::offersShowAll(entries)) {
        auto* toggle = new OrvButton(
            nav.showsAllHistory() ? feedbackText("Show less")
                                  : feedbackText("Show all %1 entries").arg(static_cast<qlonglong>(entries.size())),
            OrvButtonStyle::ghost, historyArea);
        toggle->setObjectName("feedback-show-all");
        connect(toggle, &QPushButton::clicked, this, [this] { nav.setShowsAllHistory(!nav.showsAllHistory()); });
        footer->addWidget(toggle);
    }
    footer->addStretch(1);
    auto* clear = new OrvButton(feedbackText("Clear history"), OrvButtonStyle::ghost, historyArea);
    clear->setObjectName("feedback-clear-history");
    clear->setDestructive(true);
    connect(clear, &QPushButton::clicked, this, [this] { confirmClear(); });
    footer->addWidget(clear);
    layout->addLayout(footer);
}

void FeedbackFormContent::confirmClear() {
    auto* box = new QMessageBox(QMessageBox::Warning, feedbackText("Clear history?"),
                                feedbackText("All entries are removed from this device. Feedback already sent stays "
                                             "with support; only the ticket numbers can no longer be looked up here."),
                                QMessageBox::NoButton, this);
    box->setObjectName("feedback-clear-confirmation");
    ula::views::keepTitleWhole(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(OrvStrings::cancel(), QMessageBox::RejectRole);
    auto* remove = box->addButton(feedbackText("Delete"), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        if (button != remove) return;
        store->clearHistory();
        nav.historyCleared();
    });
    box->open();
}

void FeedbackFormContent::focusMessage() {
    message->setFocus(Qt::OtherFocusReason);
}

void FeedbackFormContent::stepNewReply(bool forward) {
    nav.stepNewReply(store->entries(), forward);
}

void FeedbackFormContent::handleFocusRequest() {
    const auto request = store->focusRequest();
    if (!request) return;
    store->consumeFocusRequest(request->id);
    nav.handleFocus(store->entries(), request->entryID, request->replyID);
}

void FeedbackFormContent::scrollToAnchor(const std::string& anchor) {
    if (!host.scrollTo) return;
    // A moment later, so a list that grows for the jump has its rows.
    feedbackMainLater()(0.15, [weak = std::weak_ptr(alive), this, anchor] {
        if (!weak.lock() || !*weak.lock()) return;
        if (auto* target = findChild<QWidget*>(formQ(anchor))) host.scrollTo(target);
        evaluateReplyCards();
    });
}

void FeedbackFormContent::evaluateReplyCards() {
    const auto viewport = host.viewport ? host.viewport() : std::nullopt;
    for (auto* card : findChildren<FeedbackReplyCard*>())
        card->setVisibleEnough(
            onScreen && feedbackReplyIsVisibleEnough(card->isUnread(), windowActive, viewport, card->frameOnScreen()));
}

void FeedbackFormContent::setWindowIsActive(bool value) {
    if (windowActive == value) return;
    windowActive = value;
    if (value && onScreen) {
        nav.pinUnreadEntries(store->entries());
        store->checkForReplies(ReplyCheckTrigger::viewAppeared);
    }
    store->isShowingReplies = value && onScreen;
    evaluateReplyCards();
}

void FeedbackFormContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (onScreen) return;
    onScreen = true;
    nav.pinUnreadEntries(store->entries());
    store->isShowingReplies = windowActive;
    handleFocusRequest();
    store->refreshAuthentication();
    store->checkForReplies(ReplyCheckTrigger::viewAppeared);
    scheduleRebuild();
}

void FeedbackFormContent::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!onScreen || isVisible()) return;
    onScreen = false;
    store->isShowingReplies = false;
    nav.endVisit();
    store->saveDraftNow();
    evaluateReplyCards();
}

void FeedbackFormContent::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    evaluateReplyCards();
}

} // namespace orv::ui
