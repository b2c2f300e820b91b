#pragma once
// The feedback window's pieces as widgets, each thin over the store and the
// logic of FeedbackAttention and FeedbackReplyNavigation:
//   FeedbackReplyCard      one reply of support, with its own seen timer (its
//                          text in a FeedbackTextBlock; a cut reply says the
//                          rest is in the ticket)
//   FeedbackNewDivider     "New since your last visit"
//   FeedbackHistoryRow     one sent feedback: summary, details, replies, actions
//   FeedbackSendButton     "Send feedback" (Ctrl+Return in its window)
//   FeedbackFailureBanner  the banner of a failed send with its recovery buttons
//   FeedbackBadge          the unread count as a capsule
//   FeedbackMenuButton     "Feedback & Support (n)…" that opens the feedback
//   FeedbackStatusItemBadge a dot on a status button while replies are unread
// Addresses are handed to an opener the host gives (the desktop's, by default
// only "mailto:" and https). Main thread.

#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "OrvFeedbackKitUI/FeedbackReplyNavigation.hpp"
#include "OrvUI/OrvComponents.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QLineEdit;

namespace orv::ui {

/// A text of the feedback views, through Qt's translation.
QString feedbackText(const char* english);
/// The date and time of a moment in the user's short formats.
QString feedbackDateTime(platform::WallTime time);
/// Runs work after a delay on the shared scheduler, then on the main executor.
FeedbackLater feedbackMainLater();
/// Hands "mailto:" and https addresses to the desktop (xdg-open, off the main thread).
void openFeedbackURL(const std::string& url);

class FeedbackReplyCard : public QWidget {
    Q_OBJECT

public:
    FeedbackReplyCard(const FeedbackMessage& message, bool isNew, bool isUnread, bool isHighlighted,
                      std::function<void()> onSeen, QWidget* parent = nullptr);

    bool isUnread() const { return unread; }
    bool isHighlighted() const { return highlighted; }
    /// The card's rectangle in screen coordinates; zero before it was laid out.
    FeedbackRect frameOnScreen() const;
    /// Starts the one-second timer when the card became visible enough; a change stops it.
    void setVisibleEnough(bool value);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool isNew;
    bool unread;
    bool highlighted;
    std::optional<bool> visibleEnough;
    FeedbackSeenTimer seenTimer;
};

class FeedbackNewDivider : public QWidget {
public:
    explicit FeedbackNewDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
};

/// What the history list hands each row.
struct FeedbackHistoryRowContext {
    bool expanded = false;
    std::set<std::int64_t> sessionNewReplyIDs;
    std::optional<std::int64_t> highlightedReplyID;
    std::function<void(bool)> setExpanded;
    std::function<void()> onAdopt;
    std::function<void(const std::string&)> openURL;
    /// The reply field's text and sending flag, kept by the list across rebuilds.
    QString* replyText = nullptr;
    bool* isReplying = nullptr;
    /// Runs when a reply was sent (true) or failed; the list outlives no row,
    /// but a reply may outlive the list, which then ignores it.
    std::function<void(bool sent)> onReplyFinished;
};

class FeedbackHistoryRow : public QWidget {
public:
    FeedbackHistoryRow(std::shared_ptr<FeedbackStore> store, const FeedbackHistoryEntry& entry,
                       FeedbackHistoryRowContext context, QWidget* parent = nullptr);
    /// The badge of an entry: text, kind and symbol.
    struct Badge {
        QString text;
        OrvBadgeKind kind;
        std::string symbol;
    };
    static Badge badge(const FeedbackHistoryEntry& entry);

private:
    void buildDetails(QVBoxLayout* layout);
    void sendReply(QLineEdit* field);

    std::shared_ptr<FeedbackStore> store;
    FeedbackHistoryEntry entry;
    FeedbackHistoryRowContext context;
};

class FeedbackSendButton : public OrvButton {
public:
    explicit FeedbackSendButton(std::shared_ptr<FeedbackStore> store, QWidget* parent = nullptr);
    ~FeedbackSendButton() override;

private:
    void refresh();
    std::shared_ptr<FeedbackStore> store;
    std::uint64_t observer = 0;
};

class FeedbackFailureBanner : public QWidget {
public:
    FeedbackFailureBanner(const FeedbackError& error, const std::vector<FeedbackRecovery>& options, bool isOnline,
                          std::function<void()> onMail, std::function<void()> onResend, std::function<void()> onDismiss,
                          QWidget* parent = nullptr);
};

class FeedbackBadge : public QWidget {
public:
    explicit FeedbackBadge(std::shared_ptr<FeedbackStore> store, QWidget* parent = nullptr);
    ~FeedbackBadge() override;
    QSize sizeHint() const override;
    std::int64_t count() const { return shown; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::weak_ptr<FeedbackStore> store;
    std::uint64_t observer = 0;
    std::int64_t shown = 0;
};

class FeedbackMenuButton : public QPushButton {
public:
    explicit FeedbackMenuButton(std::shared_ptr<FeedbackStore> store, QWidget* parent = nullptr);
    ~FeedbackMenuButton() override;

private:
    std::weak_ptr<FeedbackStore> store;
    std::uint64_t observer = 0;
};

/// A 7-pixel brand dot with a ring of the window colour; not an accessible element.
class FeedbackStatusDotView : public QWidget {
    Q_OBJECT

public:
    explicit FeedbackStatusDotView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

/// Puts a FeedbackStatusDotView at the top trailing corner of a status button
/// and shows it while the store counts unread replies.
class FeedbackStatusItemBadge : public QObject {
public:
    FeedbackStatusItemBadge(const std::shared_ptr<FeedbackStore>& store, QAbstractButton* statusButton,
                            QObject* parent = nullptr);
    ~FeedbackStatusItemBadge() override;
    /// Moves the dot to `statusButton` (none: no dot).
    void attach(QAbstractButton* statusButton);
    FeedbackStatusDotView* dotView() const { return dot; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    std::weak_ptr<FeedbackStore> store;
    QPointer<QAbstractButton> button;
    QPointer<FeedbackStatusDotView> dot;
    std::uint64_t observer = 0;
};

} // namespace orv::ui
