#pragma once
// The feedback store as the views see it: its state as Qt properties whose
// change signals fire only when the value changed, its form as writable
// properties, and the application's moments handed to the store's reply
// scheduler: the application becoming active, any menu being shown (an
// application-wide event filter), and a wake from sleep (the views' D-Bus
// watcher calls systemDidWake()). The network coming back reaches the store
// through its own connectivity source.
//
// Main thread only; the store must live on the same thread (the application's
// main executor is Qt's event loop).

#include "OrvFeedbackKit/FeedbackStore.hpp"

#include <QObject>
#include <QString>

#include <memory>

namespace orv::models {

class FeedbackStoreModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 unreadCount READ unreadCount NOTIFY unreadCountChanged)
    Q_PROPERTY(bool isOnline READ isOnline NOTIFY isOnlineChanged)
    Q_PROPERTY(bool isCheckingForReplies READ isCheckingForReplies NOTIFY isCheckingForRepliesChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool sendsReadReceipts READ sendsReadReceipts WRITE setSendsReadReceipts NOTIFY sendsReadReceiptsChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY formChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(int category READ category WRITE setCategory NOTIFY formChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(int sendState READ sendState NOTIFY sendStateChanged)

public:
    explicit FeedbackStoreModel(std::shared_ptr<FeedbackStore> store, QObject* parent = nullptr);
    ~FeedbackStoreModel() override;

    FeedbackStore& store() const { return *feedbackStore; }

    qint64 unreadCount() const { return feedbackStore->unreadCount(); }
    bool isOnline() const { return feedbackStore->isOnline(); }
    bool isCheckingForReplies() const { return feedbackStore->isCheckingForReplies(); }
    bool isAuthenticated() const { return feedbackStore->isAuthenticated(); }
    bool sendsReadReceipts() const { return feedbackStore->sendsReadReceipts(); }
    void setSendsReadReceipts(bool value) { feedbackStore->setSendsReadReceipts(value); }
    QString message() const { return QString::fromStdString(feedbackStore->message()); }
    void setMessage(const QString& value) { feedbackStore->setMessage(value.toStdString()); }
    QString email() const { return QString::fromStdString(feedbackStore->email()); }
    void setEmail(const QString& value) { feedbackStore->setEmail(value.toStdString()); }
    /// FeedbackCategory as its declared index.
    int category() const { return static_cast<int>(feedbackStore->category()); }
    void setCategory(int value);
    bool canSend() const { return feedbackStore->canSend(); }
    /// FeedbackStore::SendState::Case as its declared index.
    int sendState() const { return static_cast<int>(feedbackStore->sendState().state); }

    /// Hands a wake from sleep to the reply scheduler.
    void systemDidWake() { feedbackStore->applicationEvent(FeedbackStore::AppEvent::wokeFromSleep); }

Q_SIGNALS:
    void unreadCountChanged();
    void isOnlineChanged();
    void isCheckingForRepliesChanged();
    void isAuthenticatedChanged();
    void sendsReadReceiptsChanged();
    void formChanged();
    void canSendChanged();
    void sendStateChanged();
    void entriesChanged();
    void entryStateChanged();
    void focusRequestChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void applicationStateChanged(Qt::ApplicationState state);

private:
    void propertyChanged(FeedbackStore::Property property);

    std::shared_ptr<FeedbackStore> feedbackStore;
    std::uint64_t observer = 0;
    bool lastCanSend = false;
};

} // namespace orv::models
