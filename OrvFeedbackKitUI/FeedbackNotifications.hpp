#pragma once
// Reply notifications on the desktop: org.freedesktop.Notifications over the
// session bus.
//
// (1) One notification per ticket: a later batch for the ticket replaces the
//     shown one (replaces_id), so the desktop holds at most one per ticket.
// (2) Title "Reply from support", body "<product> · Ticket #<id> · <category
//     title>"; no token or reply text ever goes into a notification.
// (3) A click (the default action) opens the entry through the store's
//     openFromNotification; a click that arrives while no store is registered
//     waits until one registers (the later click wins).
// (4) A ticket's notification is closed once all its replies are read.
// (5) Nothing is posted while the form shows the replies in the active
//     window. Linux asks no permission: the status is "authorized" while a
//     notification service answers on the bus, "denied" otherwise.
//
// Main thread only; the bus calls are asynchronous, so the interface never
// waits for the notification service.

#include "OrvFeedbackKit/FeedbackStore.hpp"

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace orv::ui {

class FeedbackNotifications : public QObject {
    Q_OBJECT

public:
    enum class AuthorizationStatus { authorized, denied };

    /// Notifications on `bus` (the session bus in the application).
    explicit FeedbackNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~FeedbackNotifications() override;

    /// Installs the store's reply-notice handler, watches its history for
    /// fully read tickets and delivers a click that waited for it.
    void registerStore(const std::shared_ptr<FeedbackStore>& store);
    bool hasRegistrations() const { return registered; }
    AuthorizationStatus authorizationStatus() const;
    /// Whether the application is the active one; the form's replies only
    /// hide notifications while it is. Set by the host; true by default.
    std::function<bool()> applicationIsActive = [] { return true; };

    /// Posts one notification per notice; `done` runs when the service has answered all.
    void post(const std::vector<FeedbackReplyNotice>& notices, std::function<void()> done);

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    struct Shown {
        ula::Uuid entryID;
        std::optional<std::int64_t> replyID;
        std::int64_t ticketID = 0;
    };
    void closeReadTickets();
    void open(std::optional<ula::Uuid> entryID, std::optional<std::int64_t> replyID);

    QDBusConnection bus;
    std::weak_ptr<FeedbackStore> store;
    bool registered = false;
    std::uint64_t historyObserver = 0;
    std::map<uint, Shown> shown;                   ///< notification id → what it shows
    std::map<std::int64_t, uint> notificationOfTicket;
    std::optional<std::pair<std::optional<ula::Uuid>, std::optional<std::int64_t>>> pendingFocus;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace orv::ui
