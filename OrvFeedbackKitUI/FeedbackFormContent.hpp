#pragma once
// The feedback window's content: the new-replies banner and the navigation
// hint, the form (type, message with its counter, e-mail), "Sent along", the
// status area, optionally its own send row, and the history of sent feedback
// with its rows, reply cards, footer, read-receipt switch and clear-history
// confirmation. The logic lives in the store and FeedbackReplyNavigation;
// this widget shows their state and rebuilds its lists on the next turn of
// the event loop after a change (never inside the click that caused it).
//
// The host tells it whether its window is really in front of the user
// (FeedbackWindowActivity) and where the visible area is, scrolls to a child
// for it and opens addresses. While it is on screen in the active window the
// store's isShowingReplies is true; leaving the screen ends the visit and
// writes the draft at once. Main thread.

#include "OrvFeedbackKit/FeedbackStore.hpp"
#include "OrvFeedbackKitUI/FeedbackReplyNavigation.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace orv::ui {

class OrvLabel;

class FeedbackFormContent : public QWidget {
public:
    struct Host {
        /// Brings a child into the middle of the visible area; empty: no scrolling.
        std::function<void(QWidget*)> scrollTo;
        /// The visible area on screen; empty or nothing: everything counts as visible.
        std::function<std::optional<FeedbackRect>()> viewport;
        /// Opens an address (the mail fallback).
        std::function<void(const std::string&)> openURL;
    };

    FeedbackFormContent(std::shared_ptr<FeedbackStore> store, bool showsSendButton, Host host,
                        QWidget* parent = nullptr);
    ~FeedbackFormContent() override;

    void setWindowIsActive(bool value);
    bool windowIsActive() const { return windowActive; }
    /// Applies the seen rule to every reply card now.
    void evaluateReplyCards();
    void stepNewReply(bool forward);
    const FeedbackReplyNavigation& navigation() const { return nav; }
    /// The last text read out to assistive technology.
    QString lastAnnouncement() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void storeChanged(FeedbackStore::Property property);
    void scheduleRebuild();
    void rebuild();
    void rebuildBanner();
    void rebuildStatus();
    void rebuildHistory();
    void syncForm();
    void handleFocusRequest();
    void scrollToAnchor(const std::string& anchor);
    void announce(const QString& text);
    void confirmClear();
    void focusMessage();

    std::shared_ptr<FeedbackStore> store;
    const bool showsSendButton;
    Host host;
    FeedbackReplyNavigation nav;
    bool windowActive = false;
    bool onScreen = false;
    bool rebuildPending = false;
    std::uint64_t observer = 0;
    std::uint64_t noticeObserver = 0;
    std::map<ula::Uuid, QString> replyTexts;
    std::map<ula::Uuid, bool> replying;

    QWidget* bannerArea = nullptr;
    OrvLabel* hintLabel = nullptr;
    QLabel* announcer = nullptr;
    QComboBox* category = nullptr;
    QPlainTextEdit* message = nullptr;
    OrvLabel* counter = nullptr;
    QWidget* emailBlock = nullptr;
    QLineEdit* email = nullptr;
    OrvLabel* emailNote = nullptr;
    QWidget* statusArea = nullptr;
    QWidget* historyArea = nullptr;
    QCheckBox* readReceipts = nullptr;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace orv::ui
